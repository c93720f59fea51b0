#include "Platform/WebURL.h"

#include <gtest/gtest.h>

namespace {

using Platform::WebURL::parse;

TEST(WebURL, ReadsHostsAsTheEngineDoes) {
    struct Case {
        const char* text;
        const char* host; // null: the text is not a URL the engine loads
        const char* href;
    };
    const Case cases[] = {
        // A backslash ends the authority of a special scheme, so what looks
        // like user info before "@" is the host.
        {"http://example.com\\@127.0.0.1:8080/x", "example.com", "http://example.com/@127.0.0.1:8080/x"},
        {"http://[::ffff:127.0.0.1]:8080\\@127.0.0.1:8080/x", "::ffff:7f00:1",
         "http://[::ffff:7f00:1]:8080/@127.0.0.1:8080/x"},
        {"http://app.test\\@example.com/", "app.test", "http://app.test/@example.com/"},
        {"http:\\\\app.test\\a\\b?c\\d", "app.test", "http://app.test/a/b?c\\d"},
        {"http:app.test/x", "app.test", "http://app.test/x"},
        {"http:///app.test", "app.test", "http://app.test/"},
        // Real user info: the last "@" of the authority ends it.
        {"http://user:pw@app.test/", "app.test", "http://user:pw@app.test/"},
        {"http://a@b@app.test/", "app.test", "http://a%40b@app.test/"},
        {"http://user%40example.com@app.test/", "app.test", "http://user%40example.com@app.test/"},
        {"http://@app.test/", "app.test", "http://app.test/"},
        {"http://user@/", nullptr, nullptr},
        // Percent-encoding in the host is decoded, and must not make a delimiter.
        {"http://%61pp.test/", "app.test", "http://app.test/"},
        {"http://example.com%40app.test/", nullptr, nullptr},
        {"http://example.com%2fapp.test/", nullptr, nullptr},
        {"http://%31%32%37.0.0.1/", "127.0.0.1", "http://127.0.0.1/"},
        // Tabs and line breaks vanish anywhere; blanks and controls at the ends.
        {"http://exam\tple.com/", "example.com", "http://example.com/"},
        {"http://app.te\nst/", "app.test", "http://app.test/"},
        {"  \x01http://app.test/ \r\n", "app.test", "http://app.test/"},
        {"http://app test/", nullptr, nullptr},
        // IPv4 in its number forms.
        {"http://0x7f.0.0.1/", "127.0.0.1", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "127.0.0.1", "http://127.0.0.1/"},
        {"http://2130706433/", "127.0.0.1", "http://127.0.0.1/"},
        {"http://0x7f.1/", "127.0.0.1", "http://127.0.0.1/"},
        {"http://127.1/", "127.0.0.1", "http://127.0.0.1/"},
        {"http://127.0.0.1./", "127.0.0.1", "http://127.0.0.1/"},
        {"http://0x0a.0.0.1/", "10.0.0.1", "http://10.0.0.1/"},
        {"http://0x7g.0.0.1/", nullptr, nullptr},
        {"http://256.0.0.1/", nullptr, nullptr},
        {"http://1.2.3.4.5/", nullptr, nullptr},
        {"http://4294967296/", nullptr, nullptr},
        {"http://09.0.0.1/", nullptr, nullptr},
        {"http://1.2.3.test/", "1.2.3.test", "http://1.2.3.test/"},
        // IPv6, mapped IPv4 included, in its shortest form.
        {"http://[::ffff:127.0.0.1]/", "::ffff:7f00:1", "http://[::ffff:7f00:1]/"},
        {"http://[0:0:0:0:0:0:0:1]:80/", "::1", "http://[::1]/"},
        {"http://[::1]:8080/", "::1", "http://[::1]:8080/"},
        {"http://[1:0:0:2:0:0:0:3]/", "1:0:0:2::3", "http://[1:0:0:2::3]/"},
        {"http://[::1/", nullptr, nullptr},
        {"http://[::1::2]/", nullptr, nullptr},
        {"http://[::ffff:127.0.0.01]/", nullptr, nullptr},
        // Schemes and hosts in capitals, ports.
        {"HTTP://APP.TEST:80/X", "app.test", "http://app.test/X"},
        {"hTTps://App.Test:443", "app.test", "https://app.test/"},
        {"http://app.test:08080/", "app.test", "http://app.test:8080/"},
        {"http://app.test:65536/", nullptr, nullptr},
        {"http://app.test:8o/", nullptr, nullptr},
        // International names become their ASCII form.
        {"http://B\xC3\xBC"
         "cher.test/",
         "xn--bcher-kva.test", "http://xn--bcher-kva.test/"},
        {"http://\xEF\xBD\x81pp.test/", "app.test", "http://app.test/"},
        // File URLs: a host of localhost is no host.
        {"file:///etc/hostname", "", "file:///etc/hostname"},
        {"FILE://localhost/etc/hostname", "", "file:///etc/hostname"},
        {"file://127.0.0.1/etc/hostname", "127.0.0.1", "file://127.0.0.1/etc/hostname"},
        // Other schemes keep their text.
        {"about:blank", "", "about:blank"},
        {"data:text/plain,hi", "", "data:text/plain,hi"},
        {"javascript://app.test/%0aalert(1)", "app.test", "javascript://app.test/%0aalert(1)"},
        {"not a url", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"1http://app.test/", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = parse(c.text);
        if (!c.host) {
            EXPECT_FALSE(url) << url->href;
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->href, c.href);
        // What is handed on reads back the same.
        auto again = parse(url->href);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->host, url->host);
        EXPECT_EQ(again->href, url->href);
    }
}

TEST(WebURL, SchemesAndPorts) {
    auto https = parse("https://app.test:8443/x");
    ASSERT_TRUE(https);
    EXPECT_EQ(https->scheme, "https");
    EXPECT_TRUE(https->special);
    EXPECT_EQ(https->port, 8443);
    auto defaulted = parse("wss://app.test:443/");
    ASSERT_TRUE(defaulted);
    EXPECT_FALSE(defaulted->port);
    auto data = parse("DATA:text/plain,x");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->scheme, "data");
    EXPECT_FALSE(data->special);
}

// The host alone, as the page, cookie and feedback code compare it.
TEST(WebURL, HostOf) {
    struct Case {
        const char* text;
        const char* host; // null: no host
    };
    const Case cases[] = {
        {"http://app.test/x", "app.test"},
        {"https://App.Test:8443/x?y#z", "app.test"},
        {"https://127.0.0.1:49152/api/feedback", "127.0.0.1"},
        {"http://user:pw@app.test:8080/", "app.test"},
        {"http://[::1]:8080/", "::1"},
        {"http://[fe80::1]/", "fe80::1"},
        {"ws://app.test", "app.test"},
        {"file://server/share", "server"},
        {"file:///etc/hostname", nullptr},
        {"about:blank", nullptr},
        {"data:text/plain,hi", nullptr},
        {"not a url", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto host = Platform::WebURL::hostOf(c.text);
        if (!c.host) {
            EXPECT_FALSE(host) << *host;
            continue;
        }
        ASSERT_TRUE(host);
        EXPECT_EQ(*host, c.host);
    }
}

} // namespace
