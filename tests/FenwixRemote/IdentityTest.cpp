#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "FenwixRemote/KeyStore.h"
#include "FenwixRemote/KnownHosts.h"
#include "Support/FakeKeychain.h"
#include "Support/LoopbackPeers.h"
#include "Support/PrivateBus.h"
#include "Support/SSHServer.h"
#include "Support/TempDir.h"

using namespace Fenwix;

namespace {

const std::pair<std::string, std::string> IdentityItem{KeyStore::Service, KeyStore::Account};

TEST(KeyStore, MakesTheIdentityOnceAndKeepsIt) {
    TestSupport::FakeKeychain keychain;
    KeyStore keys(keychain);
    auto line = keys.publicKeyLine();
    ASSERT_TRUE(line) << line.error().message;
    EXPECT_TRUE(line.value().starts_with("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI"));
    EXPECT_TRUE(line.value().ends_with(" fenwix-browser"));
    ASSERT_TRUE(keychain.items.contains(IdentityItem));
    EXPECT_EQ(base64Decode(keychain.items[IdentityItem])->size(), 32u);

    auto again = keys.publicKeyLine();
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value(), line.value());
    EXPECT_EQ(keychain.writes, 1);
    EXPECT_EQ(KeyStore(keychain).publicKeyLine().value(), line.value());
}

TEST(KeyStore, NeverReplacesAStoredItemThatIsNotAKey) {
    TestSupport::FakeKeychain keychain;
    keychain.items[IdentityItem] = base64Encode("too short");
    KeyStore keys(keychain);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto key = keys.privateKey();
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().message, "The SSH identity isn't a valid Ed25519 key.");
    }
    EXPECT_EQ(keychain.writes, 0);
    EXPECT_EQ(keychain.items[IdentityItem], base64Encode("too short"));
}

TEST(KeyStore, AKeyThatCannotBeStoredIsNotUsed) {
    TestSupport::FakeKeychain keychain;
    keychain.failWrites = true;
    KeyStore keys(keychain);
    auto key = keys.privateKey();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message, "The keyring is locked.");
    EXPECT_TRUE(keychain.items.empty());
}

// OpenSSH's own tool reads the key we hand to the SSH library and derives the
// same public-key line from it.
TEST(SSHIdentity, PublicKeyLineMatchesOpenSSH) {
    TestSupport::FakeKeychain keychain;
    KeyStore keys(keychain);
    auto identity = keys.privateKey();
    ASSERT_TRUE(identity);
    TestSupport::TempDir dir;
    auto file = dir / "id_ed25519";
    {
        std::ofstream out(file);
        out << identity.value().openSSHPrivateKey().bytes();
    }
    chmod(file.c_str(), 0600);
    int status = -1;
    std::string derived = TestSupport::runCommand("ssh-keygen -y -f '" + file.string() + "'", &status);
    ASSERT_EQ(status, 0);
    auto fields = derived.substr(0, derived.find(' ', derived.find(' ') + 1));
    while (!fields.empty() && (fields.back() == '\n' || fields.back() == ' '))
        fields.pop_back();
    EXPECT_EQ(fields + " fenwix-browser", keys.publicKeyLine().value());
}

TEST(SSHIdentity, Base64RoundTrips) {
    for (const std::string& bytes :
         std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    }
    EXPECT_EQ(base64Encode("foob"), "Zm9vYg==");
    EXPECT_FALSE(base64Decode("Zm9"));
    EXPECT_FALSE(base64Decode("Zm9v!A=="));
}

class KnownHostsTest : public testing::Test {
  protected:
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    KnownHosts knownHosts{*settings};
};

TEST_F(KnownHostsTest, PinsOnFirstUseAndRefusesAnotherKeyUntilForgotten) {
    HostKeyPinner pinner(knownHosts, KnownHosts::pinName("mac.local", 22));
    ASSERT_TRUE(pinner.validate("ssh-ed25519 AAAAfirst"));
    EXPECT_EQ(knownHosts.pinnedKey("mac.local:22"), "ssh-ed25519 AAAAfirst");
    EXPECT_TRUE(pinner.validate("ssh-ed25519 AAAAfirst"));

    auto changed = pinner.validate("ssh-ed25519 AAAAsecond");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, "mac.local:22's SSH host key has changed since you last connected. If "
                                       "you expected that (a reinstalled "
                                       "Mac), forget the old key in the Mac's settings and connect again.");
    EXPECT_EQ(knownHosts.key("mac.local:22"), "ssh-ed25519 AAAAfirst");

    // The same Mac under another name or port is another pin.
    EXPECT_TRUE(HostKeyPinner(knownHosts, "mac.local:2222").validate("ssh-ed25519 AAAAsecond"));
    EXPECT_TRUE(HostKeyPinner(knownHosts, "192.168.1.5:22").validate("ssh-ed25519 AAAAsecond"));

    ASSERT_TRUE(knownHosts.forget("mac.local:22"));
    EXPECT_TRUE(pinner.validate("ssh-ed25519 AAAAsecond"));
    EXPECT_EQ(knownHosts.key("mac.local:22"), "ssh-ed25519 AAAAsecond");
}

TEST_F(KnownHostsTest, ADamagedSettingCountsAsEmpty) {
    ASSERT_TRUE(settings->setValue(KnownHosts::SettingsKey, Platform::Json::Value::array()));
    EXPECT_FALSE(knownHosts.key("mac.local:22"));
    ASSERT_TRUE(knownHosts.forget("never-pinned:22"));
    EXPECT_EQ(settings->value(KnownHosts::SettingsKey), Platform::Json::Value::object());
    ASSERT_TRUE(knownHosts.pin("ssh-rsa AAAA", "mac.local:22"));
    EXPECT_EQ(settings->value(KnownHosts::SettingsKey)->dump(), R"({"mac.local:22":"ssh-rsa AAAA"})");
}

} // namespace

namespace {

// The identity in the desktop's real keyring (gnome-keyring on a private bus).
TEST(KeyStore, KeepsTheIdentityInTheSecretService) {
    TestSupport::PrivateKeyring::shared();
    auto keychain = Platform::Keychain::secretService();
    ASSERT_TRUE(keychain->remove(KeyStore::Service, KeyStore::Account));
    auto line = KeyStore(*keychain).publicKeyLine();
    ASSERT_TRUE(line) << line.error().message;
    EXPECT_EQ(KeyStore(*keychain).publicKeyLine().value(), line.value());
    auto stored = keychain->read(KeyStore::Service, KeyStore::Account);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored.value());
    EXPECT_EQ(base64Decode(*stored.value())->size(), 32u);
}

} // namespace
