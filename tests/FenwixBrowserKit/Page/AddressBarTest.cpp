#include "FenwixBrowserKit/Page/AddressBar.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "FenwixBrowserKit/Page/BrowserPage.h"

namespace Fenwix {
namespace {

// The parts of an address that the table speaks of.
struct Parts {
    std::string scheme;
    std::string host;
    int port = -1;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

std::optional<Parts> partsOf(const std::optional<std::string>& url) {
    if (!url)
        return std::nullopt;
    GUri* uri = g_uri_parse(url->c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri)
        return Parts{"unparsable"};
    Parts parts{g_uri_get_scheme(uri), g_uri_get_host(uri) ? g_uri_get_host(uri) : "", g_uri_get_port(uri),
                g_uri_get_path(uri)};
    if (g_uri_get_query(uri))
        parts.query = g_uri_get_query(uri);
    if (g_uri_get_fragment(uri))
        parts.fragment = g_uri_get_fragment(uri);
    g_uri_unref(uri);
    return parts;
}

struct Case {
    const char* name;
    const char* typed;
    const char* tld;
    std::optional<std::string> url;
    std::optional<std::string> retry;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class TypedAddress : public testing::TestWithParam<Case> {};

TEST_P(TypedAddress, ResolvesAndGivesRetryAddress) {
    const Case& c = GetParam();
    auto url = AddressBar::url(c.typed, c.tld);
    ASSERT_EQ(url, c.url);
    if (!url) {
        EXPECT_EQ(c.retry, std::nullopt);
        return;
    }
    EXPECT_EQ(AddressBar::fallback(*url, c.typed, c.tld), c.retry);
}

const Case typedAddresses[] = {
    {"Empty", "", "test", std::nullopt, std::nullopt},
    {"OnlySpaces", "   \t\n ", "test", std::nullopt, std::nullopt},
    {"BareName", "myapp", "test", "https://myapp.test", std::nullopt},
    {"BareNameWithPathQueryFragmentAndSpaces", "  myapp/admin?tab=2#top \n", "test",
     "https://myapp.test/admin?tab=2#top", std::nullopt},
    {"QueryWithoutPath", "myapp?x=1", "test", "https://myapp.test?x=1", std::nullopt},
    {"FragmentWithoutPath", "myapp#intro", "test", "https://myapp.test#intro", std::nullopt},
    {"AlreadyDevSite", "myapp.test", "test", "https://myapp.test", std::nullopt},
    {"OtherDomainIsRetried", "shop.acme", "test", "https://shop.acme", "https://shop.acme.test"},
    {"RetryLowerCasesTheHost", "Shop.Acme/cart", "test", "https://Shop.Acme/cart",
     "https://shop.acme.test/cart"},
    {"RetryKeepsPort", "foo.bar:8080/x", "test", "https://foo.bar:8080/x", "https://foo.bar.test:8080/x"},
    {"PortLeavesTextUnchanged", "localhost:3000", "test", "https://localhost:3000", std::nullopt},
    {"NumericHostIsNotRetried", "192.168.1.20:8080", "test", "https://192.168.1.20:8080", std::nullopt},
    {"AboutAddress", "about:blank", "test", "about:blank", std::nullopt},
    {"TypedSchemeIsTakenAsIs", "http://myapp", "test", "http://myapp", std::nullopt},
    {"TypedSchemeIsNeverRetried", "https://shop.acme", "test", "https://shop.acme", std::nullopt},
    {"OtherTopLevelDomain", "myapp", "dev", "https://myapp.dev", std::nullopt},
    {"SubdomainUnderOtherDomain", "api.myapp", "dev", "https://api.myapp", "https://api.myapp.dev"},
    {"DomainCaseKeptWhileHostIsLowerCased", "myapp/x", "Dev", "https://myapp.Dev/x",
     "https://myapp.dev.Dev/x"},
    {"RetryAppendsDomainInItsCase", "api.myapp", "Dev", "https://api.myapp", "https://api.myapp.Dev"},
    {"SchemeTestIsCaseSensitive", "About:blank", "test", std::nullopt, std::nullopt},
    {"SpaceInHostIsNoAddress", "my app", "test", std::nullopt, std::nullopt},
    {"PortOutOfRangeIsNoAddress", "a.b:99999", "test", std::nullopt, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(AddressBar, TypedAddress, testing::ValuesIn(typedAddresses),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(AddressBar, ParsedPartsOfTypedAddress) {
    auto parts = partsOf(AddressBar::url("myapp/admin?tab=2#top", "test"));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "https");
    EXPECT_EQ(parts->host, "myapp.test");
    EXPECT_EQ(parts->path, "/admin");
    EXPECT_EQ(parts->query, "tab=2");
    EXPECT_EQ(parts->fragment, "top");

    auto retry =
        partsOf(AddressBar::fallback(*AddressBar::url("foo.bar:8080/x", "test"), "foo.bar:8080/x", "test"));
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->host, "foo.bar.test");
    EXPECT_EQ(retry->port, 8080);
    EXPECT_EQ(retry->path, "/x");
}

TEST(AddressBar, PercentEscapesKeepTheirMeaning) {
    EXPECT_EQ(AddressBar::url("myapp/a%2Fb c", "test"), "https://myapp.test/a%2Fb%20c");
}

// A page that records what it is asked to load, to check the interface's own open().
class RecordingPage final : public BrowserPage {
  public:
    std::optional<std::string> url() const override { return std::nullopt; }
    std::string title() const override { return {}; }
    bool isLoading() const override { return false; }
    bool canGoBack() const override { return false; }
    bool canGoForward() const override { return false; }
    std::string tld() const override { return "dev"; }
    std::string engine() const override { return "fake"; }
    std::optional<std::vector<uint8_t>> favicon() const override { return std::nullopt; }
    void load(const std::string& url) override { loads.push_back(url); }
    void goBack() override {}
    void goForward() override {}
    void reload() override {}
    std::vector<std::string> loads;
};

TEST(BrowserPage, OpenResolvesAgainstThePagesDomain) {
    RecordingPage page;
    page.open("myapp/x");
    page.open("   ");
    EXPECT_EQ(page.loads, std::vector<std::string>{"https://myapp.dev/x"});
}

} // namespace
} // namespace Fenwix
