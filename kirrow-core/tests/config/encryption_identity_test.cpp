// Loading the encryption identity file: plaintext, passphrase-encrypted, encrypted to another
// recipient, missing and malformed files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "age/scrypt.hpp"
#include "age/x25519.hpp"
#include "kirrow_core/config/encryption_identity.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace kirrow_core::config {
namespace encryption_identity_test {

namespace fs = std::filesystem;

// Fixture that gives each test its own temporary data directory and a default configuration
// pointing at it. A test writes an identity file with write(), adjusts config_ if needed, and then
// calls load_encryption_identity(config_), which finds the file through datadir and the keystore
// settings.
class IdentityDir : public ::testing::Test {
 protected:
  // The datadir has to be set before anything is loaded, because the identity path is resolved
  // against it and default_config() leaves it unset.
  void SetUp() override {
    dir_ = tmp_.path();
    config_ = KirrowConfig::default_config();
    config_.datadir = dir_;
  }
  // The default name is the one the loader looks for when no path is configured. Opening the
  // stream truncates, so a second write replaces the earlier file, and binary mode keeps encrypted
  // bytes unchanged. The temporary stream closes at the end of the statement, before the loader
  // reads the file.
  void write(std::span<const std::uint8_t> bytes, const std::string& name = "encryption-identity.txt") {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void write(std::string_view text) {
    write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  static std::string identity_file(const age::X25519Identity& id) {
    return "# created: now\n# public key: " + id.to_public().to_string() + "\n" + std::string(id.to_string().view()) +
           "\n";
  }
  // Declared before the other members, so it is destroyed after them, and the directory lasts for
  // the whole test.
  platform::test_support::TempDir tmp_{"kirrow-identity"};
  fs::path dir_;
  KirrowConfig config_;
};

TEST_F(IdentityDir, PlaintextFileGivesItsIdentities) {
  const auto a = age::X25519Identity::generate();
  const auto b = age::X25519Identity::generate();
  // The second key is appended without comment lines of its own, so the file has four lines but
  // yields two identities.
  write(identity_file(a) + std::string(b.to_string().view()) + "\n");
  auto r = load_encryption_identity(config_);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_FALSE(r.value().encrypted_identity);
  ASSERT_EQ(r.value().identities.size(), 2u);
  // The identities are the file's: they open what was encrypted to the first key.
  auto recipient = a.to_public();
  // Encrypting to the first key alone means decryption succeeds only if that very key was loaded.
  // Checking the count of identities would not show this.
  age::Recipient* to[] = {&recipient};
  const std::vector<std::uint8_t> msg = {1, 2, 3};
  auto sealed = age::encrypt(msg, to);
  ASSERT_TRUE(sealed.ok());
  auto dec = age::Decryptor::open_bytes(sealed.value());
  ASSERT_TRUE(dec.ok());
  // The decryptor takes raw pointers. The loaded result keeps ownership, so it has to stay alive
  // until decrypt() returns.
  std::vector<age::Identity*> ids;
  for (const auto& i : r.value().identities) ids.push_back(i.get());
  EXPECT_TRUE(std::move(dec.value()).decrypt(ids).ok());
}

TEST_F(IdentityDir, PassphraseEncryptedFileIsKeptAsRead) {
  const auto a = age::X25519Identity::generate();
  const std::string plain = identity_file(a);
  age::ScryptRecipient pass(platform::SecretString("correct horse"), 2);
  age::Recipient* to[] = {&pass};
  // Both the binary and the armored text form must be recognized as passphrase-encrypted. The
  // second pass overwrites the file of the first.
  for (bool armor : {false, true}) {
    auto sealed = age::encrypt(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plain.data()),
                                                             plain.size()),
                               to, armor);
    ASSERT_TRUE(sealed.ok());
    write(sealed.value());
    auto r = load_encryption_identity(config_);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    ASSERT_TRUE(r.value().encrypted_identity);
    // The stored value is the file's exact bytes, with armor left in place, not a decoded or
    // decrypted form. Loading needs no passphrase, which is why the identities list stays empty.
    EXPECT_TRUE(r.value().encrypted_identity->ct_equal(sealed.value())) << "armor " << armor;
    EXPECT_TRUE(r.value().identities.empty());
  }
}

TEST_F(IdentityDir, RefusalsCarryTheirMessages) {
  const std::string path = (dir_ / "encryption-identity.txt").string();
  {
    // This block has to come first: nothing has been written yet, and the later blocks create the
    // file.
    auto r = load_encryption_identity(config_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message_id, "err-init-identity-not-found");
    EXPECT_EQ(r.error().text, "Encryption identity file could not be located at " + path +
                                  ". An identity can be generated using generate-encryption-identity.");
  }
  {
    // The file is a well-formed age file, but it is encrypted to an X25519 key instead of a
    // passphrase. That gets its own message, separate from the one for a missing file.
    const auto other = age::X25519Identity::generate();
    auto recipient = other.to_public();
    age::Recipient* to[] = {&recipient};
    const std::string plain = identity_file(age::X25519Identity::generate());
    auto sealed = age::encrypt(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), to);
    ASSERT_TRUE(sealed.ok());
    write(sealed.value());
    auto r = load_encryption_identity(config_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message_id, "err-init-identity-not-passphrase-encrypted");
    EXPECT_EQ(r.error().text, path + " is not encrypted with a passphrase");
  }
  {
    write("# a comment\nnot an identity\n");
    auto r = load_encryption_identity(config_);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message_id.empty());
    EXPECT_NE(r.error().source.find("line 2"), std::string::npos) << r.error().source;
    EXPECT_EQ(r.error().to_string().rfind("Failed to initialize kirrow", 0), 0u);
  }
  {
    write("age-encryption.org/v1\n-> X25519 broken\n");  // a malformed header is read as a plaintext file
    auto r = load_encryption_identity(config_);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().source.empty());
  }
  // Root ignores directory permissions, so the case would not fail as expected there and is left
  // out.
  if (geteuid() != 0) {
    write(identity_file(age::X25519Identity::generate()));
    fs::permissions(dir_, fs::perms::owner_write);  // the directory can no longer be searched
    auto r = load_encryption_identity(config_);
    // Access is restored before the assertions, because a failing ASSERT returns at once and would
    // leave a directory that cannot be cleaned up.
    fs::permissions(dir_, fs::perms::owner_all);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message_id, "err-init-identity-not-found");
  }
  // Builds the error directly, since none of the files above lead to this message.
  const auto e = identity_not_usable_error("/x/id.txt", "missing plugin");
  EXPECT_EQ(e.message_id, "err-init-identity-not-usable");
  EXPECT_EQ(e.text, "Identity file at /x/id.txt is not usable: missing plugin");
}

TEST_F(IdentityDir, RequireBackupFollowsTheNetwork) {
  write(identity_file(age::X25519Identity::generate()));
  struct Case {
    NetworkType network;
    bool brelm_pow;
    std::optional<bool> configured;
    bool want;
  };
  // With nothing configured, the network decides: main and test require a backup and regtest does
  // not. A configured value overrides this in both directions, as the last two rows show.
  for (const auto& c : std::vector<Case>{{NetworkType::Main, false, std::nullopt, true},
                                         {NetworkType::Test, true, std::nullopt, true},
                                         {NetworkType::Regtest, false, std::nullopt, false},
                                         {NetworkType::Regtest, false, true, true},
                                         {NetworkType::Main, false, false, false}}) {
    config_.consensus.network = c.network;
    config_.consensus.brelm_pow = c.brelm_pow;
    config_.keystore.require_backup = c.configured;
    auto r = load_encryption_identity(config_);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().require_backup, c.want);
  }
}

TEST_F(IdentityDir, PlaintextFileAtAPathThatIsNotUtf8) {
  // The byte 0xff cannot occur in valid UTF-8. The file exists and its contents are good, so the
  // path alone causes the refusal.
  const std::string name = "id-\xff.txt";
  const std::string text = identity_file(age::X25519Identity::generate());
  write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), name);
  config_.keystore.encryption_identity = name;
  auto r = load_encryption_identity(config_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message_id, "err-init-path-not-utf8");
}

TEST_F(IdentityDir, ConfiguredPathIsUsed) {
  const auto a = age::X25519Identity::generate();
  const std::string text = identity_file(a);
  write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "keys.txt");
  // A relative name is taken from the datadir, where write() put the file. No file with the
  // default name exists here, so falling back to it would fail.
  config_.keystore.encryption_identity = "keys.txt";
  auto r = load_encryption_identity(config_);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r.value().identities.size(), 1u);
}

}  // namespace encryption_identity_test
}  // namespace kirrow_core::config
