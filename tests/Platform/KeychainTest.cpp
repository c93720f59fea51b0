#include "Platform/Keychain.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <iostream>

#include "Support/PrivateBus.h"

namespace {

// The whole binary's run meets the keyring first (see PrivateKeyring).
[[maybe_unused]] const bool keyringBeforeKeychainTest = TestSupport::PrivateKeyring::startBeforeTheTests();

using Platform::Keychain;

constexpr const char* kService = "FenwixBrowser.paired-mac";
constexpr const char* kOtherService = "FenwixBrowser.ssh-identity";

class KeychainTest : public testing::Test {
  protected:
    void SetUp() override { TestSupport::PrivateKeyring::shared(); }
    std::unique_ptr<Keychain> keychain = Keychain::secretService();
};

std::optional<std::string> readOrFail(Keychain& k, const std::string& service, const std::string& account) {
    auto r = k.read(service, account);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : std::nullopt;
}

TEST_F(KeychainTest, SavedSecretReadsBackAndIsReplacedByTheNextSave) {
    ASSERT_TRUE(keychain->write(kService, "device-1", "first-token", "Fenwix Browser pairing").ok());
    EXPECT_EQ(readOrFail(*keychain, kService, "device-1"), "first-token");

    ASSERT_TRUE(keychain->write(kService, "device-1", "second-token", "Fenwix Browser pairing").ok());
    EXPECT_EQ(readOrFail(*keychain, kService, "device-1"), "second-token");

    // A fresh object reaches the same items: they live in the keyring, not in memory.
    EXPECT_EQ(readOrFail(*Keychain::secretService(), kService, "device-1"), "second-token");
}

TEST_F(KeychainTest, ItemsAreKeptApartByServiceAndAccount) {
    ASSERT_TRUE(keychain->write(kService, "shared-account", "token", "pairing").ok());
    ASSERT_TRUE(keychain->write(kOtherService, "shared-account", "ssh-key", "identity").ok());
    ASSERT_TRUE(keychain->write(kService, "other-account", "other-token", "pairing").ok());

    EXPECT_EQ(readOrFail(*keychain, kService, "shared-account"), "token");
    EXPECT_EQ(readOrFail(*keychain, kOtherService, "shared-account"), "ssh-key");
    EXPECT_EQ(readOrFail(*keychain, kService, "other-account"), "other-token");

    ASSERT_TRUE(keychain->remove(kService, "shared-account").ok());
    EXPECT_EQ(readOrFail(*keychain, kService, "shared-account"), std::nullopt);
    EXPECT_EQ(readOrFail(*keychain, kOtherService, "shared-account"), "ssh-key");
    EXPECT_EQ(readOrFail(*keychain, kService, "other-account"), "other-token");
}

TEST_F(KeychainTest, MissingItemsReadAsNothingAndRemoveWithoutError) {
    EXPECT_EQ(readOrFail(*keychain, kService, "never-written"), std::nullopt);
    EXPECT_TRUE(keychain->remove(kService, "never-written").ok());
}

TEST_F(KeychainTest, SecretsKeepTheirBytes) {
    const std::string secret = "tökén with spaces, \"quotes\" and\nnewline";
    ASSERT_TRUE(keychain->write(kService, "unicode", secret, "pairing").ok());
    EXPECT_EQ(readOrFail(*keychain, kService, "unicode"), secret);
}

// Other programs (seahorse, secret-tool) find the items by the plain
// attributes "service" and "account", whatever the schema name.
TEST_F(KeychainTest, ItemsCarryTheServiceNameAsAnAttribute) {
    ASSERT_TRUE(keychain->write(kService, "visible", "token", "pairing").ok());
    GError* error = nullptr;
    SecretSchema* anySchema =
        secret_schema_new("any.schema", SECRET_SCHEMA_DONT_MATCH_NAME, "service",
                          SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    gchar* found = secret_password_lookup_sync(anySchema, nullptr, &error, "service", kService, "account",
                                               "visible", nullptr);
    secret_schema_unref(anySchema);
    ASSERT_EQ(error, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, "token");
    secret_password_free(found);
}

// Without a Secret Service on the bus there is no fallback: saving fails and
// says what is missing. libsecret keeps the first bus it opens, so this runs in
// a child process whose session bus has no keyring and no service activation.
TEST(KeychainWithoutSecretService, SavingFailsWithAClearError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int code = 1;
            {
                TestSupport::PrivateBus bare;
                ::setenv("DBUS_SESSION_BUS_ADDRESS", bare.address().c_str(), 1);
                auto keychain = Keychain::secretService();
                auto written = keychain->write(kService, "device", "token", "pairing");
                auto read = keychain->read(kService, "device");
                if (!written.ok() && !read.ok()) {
                    std::cerr << written.error().domain << ": " << written.error().message << std::endl;
                    code = 0;
                }
            }
            std::_Exit(code);
        },
        testing::ExitedWithCode(0),
        "Keychain: Couldn't save the secret: no Secret Service \\(desktop keyring\\) is running\\. Start "
        "GNOME "
        "Keyring or another Secret Service, then try again\\.");
}

} // namespace
