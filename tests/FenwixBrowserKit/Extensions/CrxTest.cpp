#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "Platform/Files.h"
#include "Platform/GLibPtr.h"
#include "Support/CrxFixture.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/MissingTool.h"
#include "Support/TempDir.h"

using namespace CrxFixture;
namespace Store = Fenwix::ChromeWebStore;
namespace Proto = Fenwix::ChromeWebStore::Proto;

namespace {

// Keys are slow to make: one of each for the whole suite.
struct Keys {
    Key rsa = Key::rsa2048();
    Key otherRSA = Key::rsa2048();
    Key ec = Key::p256();
    Key otherEC = Key::p256();
};
const Keys& keys() {
    static Keys k;
    return k;
}

std::string idOf(const Key& key) {
    return Store::extensionID(key.idBytes());
}

// The expected outcome: the archive, a failure case, or Proto.Malformed.
struct Outcome {
    std::optional<std::string> archive;
    std::optional<Store::Failure> failure;
    bool malformed = false;
};
Outcome archive(std::string a) {
    return {std::move(a), {}, false};
}
Outcome fails(Store::Failure f) {
    return {{}, f, false};
}
Outcome malformed() {
    return {{}, {}, true};
}

TEST(CrxTest, VerifyCRXAcceptsOnlyThePackageSignedForTheID) {
    const auto& k = keys();
    const std::string zipBytes = zip({{"manifest.json", R"({"name":"A","manifest_version":3})"}});
    const std::string signedData = field(1, k.rsa.idBytes());
    auto withHeader = [&](const std::string& extra) {
        return package(field(2, proof(k.rsa, signedData, zipBytes)) + field(10000, signedData) + extra,
                       zipBytes);
    };
    // An SPKI whose bit string says one trailing bit is unused; the id is
    // made from that very SPKI so only the key reading can refuse it.
    std::string unusedBits = k.rsa.spki();
    {
        auto bits = unusedBits.find(std::string("\x03\x82", 2));
        unusedBits[bits + 4] = 1;
    }
    std::string unusedBitsPackage = [&] {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(unusedBits.data()), unusedBits.size(), digest);
        std::string id(reinterpret_cast<char*>(digest), 16);
        std::string sd = field(1, id);
        std::string p = field(1, unusedBits) + field(2, k.rsa.sign(signedMessage(sd, zipBytes)));
        return package(field(2, p) + field(10000, sd), zipBytes);
    }();
    std::string unusedBitsID = [&] {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(unusedBits.data()), unusedBits.size(), digest);
        return Store::extensionID(std::string(reinterpret_cast<char*>(digest), 16));
    }();
    std::string corrupted = proof(k.rsa, signedData, zipBytes);
    corrupted[corrupted.size() - 5] ^= 0x40;
    std::string tamperedArchive = withHeader("");
    tamperedArchive[tamperedArchive.size() - 30] ^= 1;
    std::string ecData = field(1, k.ec.idBytes());

    struct Case {
        const char* name;
        std::string package;
        std::string id;
        Outcome expected;
    };
    const Case cases[] = {
        {"RSA-2048", signedPackage(k.rsa, zipBytes), idOf(k.rsa), archive(zipBytes)},
        {"P-256", signedPackage(k.ec, zipBytes), idOf(k.ec), archive(zipBytes)},
        {"12 bytes", "Cr24" + le32(3) + le32(0), idOf(k.rsa), fails(Store::Failure::NotACRX)},
        {"empty", "", idOf(k.rsa), fails(Store::Failure::NotACRX)},
        {"magic", "Cr25" + withHeader("").substr(4), idOf(k.rsa), fails(Store::Failure::NotACRX)},
        {"version 2",
         package(field(2, proof(k.rsa, signedData, zipBytes)) + field(10000, signedData), zipBytes, 2),
         idOf(k.rsa), fails(Store::Failure::NotACRX)},
        {"header one past the end", "Cr24" + le32(3) + le32(2) + "x", idOf(k.rsa),
         fails(Store::Failure::NotACRX)},
        {"header ends exactly at the end",
         package(field(2, proof(k.rsa, signedData, "")) + field(10000, signedData), ""), idOf(k.rsa),
         archive("")},
        {"wire type 3", package(varint(1 << 3 | 3), zipBytes), idOf(k.rsa), malformed()},
        {"header ends inside a fixed64", withHeader(varint(7 << 3 | 1) + "abc"), idOf(k.rsa),
         archive(zipBytes)},
        {"header ends inside a fixed32", withHeader(varint(7 << 3 | 5) + "ab"), idOf(k.rsa),
         archive(zipBytes)},
        {"malformed proof", package(field(2, varint(1 << 3 | 4)) + field(10000, signedData), zipBytes),
         idOf(k.rsa), malformed()},
        {"malformed signed data", package(field(10000, varint(8 | 2) + varint(40)), zipBytes), idOf(k.rsa),
         malformed()},
        {"no signed data", package(field(2, proof(k.rsa, signedData, zipBytes)), zipBytes), idOf(k.rsa),
         fails(Store::Failure::NotACRX)},
        {"signed data without an id", package(field(10000, field(2, k.rsa.idBytes())), zipBytes), idOf(k.rsa),
         fails(Store::Failure::NotACRX)},
        {"20-byte signed id", package(field(10000, field(1, std::string(20, 'a'))), zipBytes), idOf(k.rsa),
         fails(Store::Failure::NotACRX)},
        {"signed for another id, valid signature", signedPackage(k.otherRSA, zipBytes), idOf(k.rsa),
         fails(Store::Failure::WrongID)},
        {"unmatched ECDSA proof before the matching RSA proof",
         package(field(3, proof(k.ec, signedData, zipBytes)) + field(2, proof(k.rsa, signedData, zipBytes)) +
                     field(10000, signedData),
                 zipBytes),
         idOf(k.rsa), archive(zipBytes)},
        {"corrupted matching proof beside a valid other one",
         package(field(2, corrupted) + field(3, proof(k.ec, ecData, zipBytes)) +
                     field(2, proof(k.otherRSA, signedData, zipBytes)) + field(10000, signedData),
                 zipBytes),
         idOf(k.rsa), fails(Store::Failure::BadSignature)},
        {"no proof at all", package(field(10000, signedData), zipBytes), idOf(k.rsa),
         fails(Store::Failure::BadSignature)},
        {"archive changed after signing", tamperedArchive, idOf(k.rsa), fails(Store::Failure::BadSignature)},
        {"RSA key under the ECDSA field",
         package(field(3, proof(k.rsa, signedData, zipBytes)) + field(10000, signedData), zipBytes),
         idOf(k.rsa), fails(Store::Failure::BadSignature)},
        {"SPKI with unused bits", unusedBitsPackage, unusedBitsID, fails(Store::Failure::BadSignature)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = Store::verifyCRX(c.package, c.id);
        if (c.expected.archive) {
            ASSERT_TRUE(result.ok()) << result.error().message;
            EXPECT_EQ(*result, *c.expected.archive);
        } else if (c.expected.malformed) {
            ASSERT_FALSE(result.ok());
            EXPECT_TRUE(Platform::errorIs(result.error(), Proto::Error::Malformed)) << result.error().domain;
            EXPECT_EQ(result.error().message, "The download isn't a Chrome extension package.");
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), Platform::errorOf(*c.expected.failure)) << result.error().message;
        }
    }
}

TEST(CrxTest, ProtoFieldsFollowTheToleranceRules) {
    using Fields = std::vector<Proto::Field>;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Fields> expected; // nothing: Malformed
    };
    const Case cases[] = {
        {"empty", "", Fields{}},
        {"one field", field(1, "ab"), Fields{{1, "ab"}}},
        {"varint skipped", varint(3 << 3 | 0) + varint(300) + field(2, "x"), Fields{{2, "x"}}},
        {"big field number", field(10000, "s"), Fields{{10000, "s"}}},
        {"fixed64 skipped", varint(3 << 3 | 1) + "12345678" + field(4, ""), Fields{{4, ""}}},
        {"fixed32 cut off", field(1, "a") + varint(3 << 3 | 5) + "12", Fields{{1, "a"}}},
        {"fixed32 to the end", field(1, "a") + varint(3 << 3 | 5) + "1234", Fields{{1, "a"}}},
        {"varint tag with nothing after", varint(1 << 3 | 0), std::nullopt},
        {"length tag with nothing after", varint(1 << 3 | 2), std::nullopt},
        {"length past the end", varint(1 << 3 | 2) + varint(5) + "abc", std::nullopt},
        {"huge length", varint(1 << 3 | 2) + varint(UINT64_MAX) + "abc", std::nullopt},
        {"tag cut off", "\x80", std::nullopt},
        {"eleven-byte varint", std::string(10, '\x80') + "\x01", std::nullopt},
        {"ten-byte tag", std::string("\x8a\x80\x80\x80\x80\x80\x80\x80\x80\x00", 10) + varint(1) + "z",
         Fields{{1, "z"}}},
        {"wire type 3", varint(1 << 3 | 3), std::nullopt},
        {"wire type 4", varint(1 << 3 | 4), std::nullopt},
        {"wire type 6", varint(1 << 3 | 6), std::nullopt},
        {"wire type 7", varint(1 << 3 | 7), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = Proto::fields(c.bytes);
        if (!c.expected) {
            ASSERT_FALSE(result.ok());
            EXPECT_TRUE(Platform::errorIs(result.error(), Proto::Error::Malformed));
            continue;
        }
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(*result, *c.expected);
    }
}

TEST(CrxTest, KeyFromSPKIReadsOnlyAWholeBitStringWithoutUnusedBits) {
    std::string spki = keys().ec.spki(); // 30 59 30 13 ... 03 42 00 04 ...
    struct Case {
        const char* name;
        std::string der;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"P-256", spki, spki.substr(spki.size() - 65)},
        {"minimal", std::string("\x30\x06\x30\x00\x03\x02\x00\x7f", 8), std::string("\x7f")},
        {"long-form lengths", std::string("\x30\x81\x06\x30\x81\x00\x03\x81\x02\x00\x7f", 11),
         std::string("\x7f")},
        {"unused bits", std::string("\x30\x06\x30\x00\x03\x02\x01\x7f", 8), std::nullopt},
        {"bit string of one byte", std::string("\x30\x05\x30\x00\x03\x01\x00", 7), std::nullopt},
        {"not a sequence", std::string("\x31\x06\x30\x00\x03\x02\x00\x7f", 8), std::nullopt},
        {"no algorithm sequence", std::string("\x30\x06\x31\x00\x03\x02\x00\x7f", 8), std::nullopt},
        {"no bit string", std::string("\x30\x06\x30\x00\x04\x02\x00\x7f", 8), std::nullopt},
        {"bit string past the end", std::string("\x30\x06\x30\x00\x03\x05\x00\x7f", 8), std::nullopt},
        {"five length bytes", std::string("\x30\x85\x00\x00\x00\x00\x06", 7), std::nullopt},
        {"zero length bytes", std::string("\x30\x80", 2), std::nullopt},
        {"one byte", std::string("\x30", 1), std::nullopt},
        {"empty", "", std::nullopt},
        {"algorithm past the end", std::string("\x30\x02\x30\x05", 4), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = Store::keyFromSPKI(c.der);
        ASSERT_EQ(key.has_value(), c.key.has_value());
        if (key) {
            EXPECT_EQ(std::string(*key), *c.key);
        }
    }
}

TEST(CrxTest, IDsAreMadeOfTheLettersAToP) {
    std::string ascending;
    for (int i = 0; i < 16; ++i)
        ascending += static_cast<char>(i);
    EXPECT_EQ(Store::extensionID(ascending), "aaabacadaeafagahaiajakalamanaoap");
    EXPECT_EQ(Store::extensionID(std::string(16, '\xff')), std::string(32, 'p'));
    EXPECT_EQ(Store::extensionID("\x12"), "bc");
    struct Case {
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        {std::string(32, 'a'), true},        {std::string(31, 'a'), false},
        {std::string(33, 'a'), false},       {std::string(31, 'a') + "A", false},
        {std::string(31, 'a') + "q", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Store::isValidID(c.id), c.valid);
    }
}

// Packages made by a producer that is not ours: the crx3 npm tool, pinned as a
// development dependency and installed by the build's npm step. Its packages,
// signed with a key made here, must pass for that key's id and only for it.
TEST(CrxTest, PackagesOfTheCrx3ToolPassForTheirKeysIDOnly) {
#if !defined(FENWIX_CRX3_TOOL)
    GTEST_SKIP() << "this build fetches no npm packages (FENWIX_GUI or FENWIX_DEVTOOLS_FRONTEND is off)";
#else
    const std::string tool = FENWIX_CRX3_TOOL;
    if (!std::filesystem::exists(tool))
        SKIP_WITHOUT_TOOL("the crx3 tool is missing from the build's node_modules: " + tool);
    Platform::GOwnedString node(g_find_program_in_path("node"));
    if (!node)
        SKIP_WITHOUT_TOOL("node is not installed");

    TestSupport::TempDir dir;
    const Key key = Key::rsa2048();
    {
        std::FILE* pem = std::fopen((dir / "key.pem").c_str(), "w");
        ASSERT_NE(pem, nullptr);
        ASSERT_EQ(PEM_write_PrivateKey(pem, key.pkey.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
        std::fclose(pem);
    }
    std::filesystem::create_directories(dir / "extension" / "scripts");
    const std::string manifest = R"({"manifest_version":3,"name":"Made elsewhere","version":"1.2"})";
    ASSERT_TRUE(Platform::Files::writeAtomically(dir / "extension" / "manifest.json", manifest).ok());
    ASSERT_TRUE(
        Platform::Files::writeAtomically(dir / "extension" / "scripts" / "main.js", "console.log('hi');\n")
            .ok());
    const std::string ownZip = zip({{"manifest.json", manifest}, {"background.js", std::string(5000, 'b')}});
    ASSERT_TRUE(Platform::Files::writeAtomically(dir / "own.zip", ownZip).ok());

    // The tool packs a folder itself (and writes the same ZIP beside it on
    // request) or wraps a ZIP read from its standard input. It reads relative
    // paths against $PWD, so every path it is given is absolute.
    const std::string keyFile = dir / "key.pem", crxFile = dir / "out.crx", packedZip = dir / "packed.zip";
    const std::string extension = dir / "extension", ownZipFile = dir / "own.zip";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string standardInput;
        std::string archiveFile; // the archive the package must carry
    };
    const Case cases[] = {
        {"a folder", {"-z", packedZip, "--", extension}, "/dev/null", packedZip},
        {"a ZIP on standard input", {}, ownZipFile, ownZipFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(crxFile);
        std::vector<const char*> argv = {node.get(),      tool.c_str(), "-p",
                                         keyFile.c_str(), "-o",         crxFile.c_str()};
        for (const auto& a : c.arguments)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        auto launcher = Platform::adoptGRef(g_subprocess_launcher_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE)));
        g_subprocess_launcher_set_cwd(launcher.get(), dir.path().c_str());
        g_subprocess_launcher_setenv(launcher.get(), "PWD", dir.path().c_str(), TRUE);
        g_subprocess_launcher_set_stdin_file_path(launcher.get(), c.standardInput.c_str());
        Platform::GErrorOut error;
        auto process =
            Platform::adoptGRef(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), error.out()));
        ASSERT_TRUE(process) << error.toError().message;
        Platform::GOwnedString output;
        ASSERT_TRUE(g_subprocess_communicate_utf8(process.get(), nullptr, nullptr, output.out(), nullptr,
                                                  error.out()))
            << error.toError().message;
        ASSERT_TRUE(g_subprocess_get_if_exited(process.get()) &&
                    g_subprocess_get_exit_status(process.get()) == 0)
            << (output ? output.get() : "");

        auto package = Platform::Files::read(crxFile);
        ASSERT_TRUE(package.ok()) << package.error().message;
        auto expectedArchive = Platform::Files::read(c.archiveFile);
        ASSERT_TRUE(expectedArchive.ok()) << expectedArchive.error().message;

        auto result = Store::verifyCRX(*package, idOf(key));
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(*result, *expectedArchive);

        auto other = Store::verifyCRX(*package, idOf(keys().rsa));
        ASSERT_FALSE(other.ok());
        EXPECT_EQ(other.error(), Platform::errorOf(Store::Failure::WrongID)) << other.error().message;

        std::string tampered = *package;
        tampered[tampered.size() - 10] ^= 1;
        auto changed = Store::verifyCRX(tampered, idOf(key));
        ASSERT_FALSE(changed.ok());
        EXPECT_EQ(changed.error(), Platform::errorOf(Store::Failure::BadSignature))
            << changed.error().message;
    }
#endif
}

class CrxDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = Store::endpoints();
        Store::Endpoints endpoints = saved;
        endpoints.updateService = "http://127.0.0.1:" + std::to_string(server.port());
        Store::setEndpoints(endpoints);
    }
    void TearDown() override { Store::setEndpoints(saved); }

    Platform::Result<std::string> download(const std::string& id) {
        return TestSupport::syncWait(Store::download(id));
    }

    TestSupport::LoopbackServer server;
    Store::Endpoints saved;
    const std::string id = std::string(16, 'a') + std::string(16, 'p');
};

TEST_F(CrxDownloadTest, AsksForThePackageWithTheExactQuery) {
    server.addHttpRoute("/service/update2/crx", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse::of(200, "Cr24package", "application/x-chrome-extension");
    });
    auto result = download(id);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, "Cr24package");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].query, "response=redirect&os=mac&arch=arm64&prod=chromecrx&prodchannel=stable&"
                                 "prodversion=143.0.0.0&acceptformat=crx3&x=id%3D" +
                                     id + "%26installsource%3Dondemand%26uc");
}

TEST_F(CrxDownloadTest, FailuresCarryTheirTexts) {
    server.addHttpRoute("/service/update2/crx", [](const TestSupport::HttpRequest& r) {
        if (r.query.find("x=id%3Daaaa") != std::string::npos)
            return TestSupport::HttpResponse{404, {}, "gone"};
        if (r.query.find("x=id%3Dbbbb") != std::string::npos)
            return TestSupport::HttpResponse{200, {}, ""};
        if (r.query.find("x=id%3Dcccc") != std::string::npos)
            return TestSupport::HttpResponse{302, {{"Location", "/final.crx"}}, ""};
        return TestSupport::HttpResponse{500, {}, ""};
    });
    server.addHttpRoute("/final.crx", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{200, {}, "redirected package"};
    });

    auto notFound = download(std::string(32, 'a'));
    ASSERT_FALSE(notFound.ok());
    EXPECT_EQ(notFound.error(), Store::failure(Store::Failure::Download, "HTTP 404"));
    EXPECT_EQ(notFound.error().message, "Couldn't download the extension: HTTP 404");

    auto empty = download(std::string(32, 'b'));
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message, "Couldn't download the extension: The store sent nothing.");

    auto redirected = download(std::string(32, 'c'));
    ASSERT_TRUE(redirected.ok()) << redirected.error().message;
    EXPECT_EQ(*redirected, "redirected package");
}

TEST_F(CrxDownloadTest, RefusesAPackagePastTheCap) {
    // Sent without a length, so only the counting of what arrives can stop it.
    server.addSoupRoute("/service/update2/crx", [](SoupServerMessage* message) {
        static const std::string chunk(1 << 20, 'x');
        soup_server_message_set_status(message, 200, nullptr);
        soup_message_headers_set_encoding(soup_server_message_get_response_headers(message),
                                          SOUP_ENCODING_CHUNKED);
        SoupMessageBody* body = soup_server_message_get_response_body(message);
        for (uint64_t sent = 0; sent <= Store::MaxPackageSize; sent += chunk.size())
            soup_message_body_append(body, SOUP_MEMORY_STATIC, chunk.data(), chunk.size());
        soup_message_body_complete(body);
    });
    // 256 MB through loopback takes about 6 s under the sanitizers on an idle
    // machine and went past the usual 20 s beside seven other tests.
    auto result = TestSupport::syncWait(Store::download(id), std::chrono::seconds(90));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Couldn't download the extension: the package is larger than 256 MB");
}

TEST_F(CrxDownloadTest, AnInvalidIDSendsNothing) {
    for (const std::string& bad : {std::string(31, 'a'), std::string(31, 'a') + "q", std::string("")}) {
        SCOPED_TRACE(bad);
        auto result = download(bad);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), Platform::errorOf(Store::Failure::BadID));
    }
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
