// The key store's error texts and debug forms, and the recipient line rule.
#include <gtest/gtest.h>

#include "kirrow_core/keystore/errors.hpp"

namespace kirrow_core::keystore {
namespace errors_test {

// Checks each error three ways: its debug form, its user text, and that same text carried as the
// source of a wallet error.
TEST(KeyStoreErrors, EveryTextAndDebugForm) {
  // Shows up in the expected missing-recipients text as the -d argument, so the two must change
  // together.
  const std::filesystem::path datadir = "/home/u/.kirrow";
  struct Case {
    KeyStoreError error;
    std::string debug;
    std::string text;
  };
  // An error's payload is not always in its debug form: recipient_indirection quotes its entry
  // there, while no_identities prints only its name and uses the payload as the whole user text.
  const std::vector<Case> cases = {
      {KeyStoreError::missing_recipients(), "MissingRecipients",
       "The wallet has not been set up to store key material securely.\n"
       "Have you run 'kirrow -d /home/u/.kirrow init-wallet-encryption'?"},
      {KeyStoreError::empty_recipients(), "EmptyRecipients",
       "No age recipients were derived from the encryption identity file."},
      {KeyStoreError::recipient_indirection("@recipients.txt"), "RecipientIndirection(\"@recipients.txt\")",
       "Refusing to store the age recipient entry '@recipients.txt': '@'-prefixed indirection is not\n"
       "supported in the wallet's recipient set."},
      {KeyStoreError::incorrect_passphrase(), "IncorrectPassphrase", "The wallet passphrase entered was incorrect."},
      {KeyStoreError::timeout_too_large(), "TimeoutTooLarge", "The requested unlock timeout is too large."},
      {KeyStoreError::no_identities("No identities found in file '/d/id.txt'."), "NoIdentities",
       "No identities found in file '/d/id.txt'."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(keystore_error_text(c.error, datadir), c.text) << c.debug;
    // As the source of a wallet error.
    const WalletError w = wallet_error_from(c.error, datadir);
    EXPECT_EQ(w.kind(), ErrorKind::Generic);
    // Ends the test when no source is attached, because the next check dereferences it.
    ASSERT_TRUE(w.source());
    EXPECT_EQ(w.source()->text, c.text);
  }
  // A quote inside the payload is escaped with a backslash, so the entry @a"b is printed with \"
  // between a and b.
  EXPECT_EQ(KeyStoreError::recipient_indirection("@a\"b").debug(), "RecipientIndirection(\"@a\\\"b\")");
}

// These messages are looked up by id rather than built from a KeyStoreError. Named arguments fill
// the text: path "/d/id.txt" and error "bad" give "Identity file at /d/id.txt is not usable: bad".
TEST(KeyStoreErrors, MessagesRaisedDirectly) {
  struct Case {
    std::string id;
    MessageArgs args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"err-keystore-already-initialized", {}, "Keystore age recipients already initialized"},
      {"err-keystore-key-material-mismatch", {},
       "Decrypted key material does not match the fingerprint it is stored under. The wallet\n"
       "database is corrupted or has been tampered with."},
      {"err-keystore-no-such-mnemonic", {{"seedfp", "drp32seedfp1abc"}},
       "The wallet holds no mnemonic phrase with seed fingerprint drp32seedfp1abc."},
      {"err-wallet-locked", {}, "Wallet is locked"},
      {"err-init-identity-not-found", {{"path", "/d/id.txt"}},
       "Encryption identity file could not be located at /d/id.txt. An identity can be generated using "
       "generate-encryption-identity."},
      {"err-init-identity-not-passphrase-encrypted", {{"path", "/d/id.txt"}}, "/d/id.txt is not encrypted with a passphrase"},
      {"err-init-path-not-utf8", {{"path", "/d/id.txt"}}, "/d/id.txt is not currently supported (not UTF-8)"},
      {"err-init-identity-not-usable", {{"path", "/d/id.txt"}, {"error", "bad"}},
       "Identity file at /d/id.txt is not usable: bad"},
  };
  for (const auto& c : cases) EXPECT_EQ(keystore_message(c.id, c.args), c.text) << c.id;
}

// Entries are taken line by line: surrounding white space is trimmed, blank and comment lines are
// skipped, an entry starting with '@' refuses the whole input, and an input that yields no entry
// is an error.
TEST(KeyStoreErrors, RecipientLineRule) {
  const std::string r1 = "age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p";
  // The comment and the blank line drop out, r1 loses its indent and carriage return, and the last
  // entry loses its trailing space, leaving two entries in input order.
  auto ok = recipient_entries("# comment\n\n  " + r1 + "\r\nage1tag1abc \n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::vector<std::string>{r1, "age1tag1abc"}));

  // A recipient ending in CR, an empty line, a comment, then "  @word  ": refused with the trimmed line.
  auto refused = recipient_entries(r1 + "\r\n\n# note\n  @word  ");
  // The valid recipient on the first line does not rescue the input; no partial list is returned.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), KeyStoreError::recipient_indirection("@word"));

  // The last input has two comments and a line of spaces, which counts as blank. All three report
  // empty_recipients instead of succeeding with an empty list.
  for (std::string_view empty : {"", "\n\n", "# a\n#b\n   \n"}) {
    auto r = recipient_entries(empty);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), KeyStoreError::empty_recipients());
  }
}

}  // namespace errors_test
}  // namespace kirrow_core::keystore
