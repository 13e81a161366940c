/*
 * Checks how age identity files are read, first as plain text and then sealed with a passphrase.
 * The plain tests feed in-memory text to the parser and the size-limited line reader and compare
 * entries or exact error texts. The fixture seals a small identity file with scrypt, opens it
 * again and follows it through unlocking, deriving recipients and decrypting. Opening recognises
 * the file, the passphrase is asked for at first use, and the outcome is then kept. Low work
 * factors and an injected target keep the excessive-work limit independent of the machine's speed.
 */
#include <gtest/gtest.h>

#include "age/identity_file.hpp"
#include "age/scrypt.hpp"
#include "platform/bech32.hpp"
#include "test_support.hpp"

using namespace age;

namespace {
// The optional name shows up in the error wording: with "keys.txt" the text reads "identity file
// keys.txt contains ...", without a name it reads "identity file contains ...".
age_core::IoResult<AgeIdentityFile> parse(std::string_view text, std::optional<std::string> name = std::nullopt) {
  age_core::SliceReader in(text);
  return parse_identity_file(in, std::move(name));
}
std::string lower(std::string s) {
  // The cast through unsigned char matters because tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

TEST(IdentityFile, FormatTable) {
  auto id = X25519Identity::generate();
  std::string sk(id.to_string().view());
  std::string plug = upper(platform::bech32_encode("AGE-PLUGIN-FOO--", std::vector<std::uint8_t>(8, 1)));
  // An empty error marks a row that must parse; entries is compared for those rows alone, so its 0
  // in a failing row means nothing.
  struct Case { const char* name; std::string text; std::size_t entries; std::string error; };
  const Case cases[] = {
      {"comments and one identity", "# a\n# b\n" + sk + "\n", 1, ""},
      {"crlf", "# a\r\n" + sk + "\r\n", 1, ""},
      {"no final newline", sk, 1, ""},
      {"lower case x25519", lower(sk) + "\n", 1, ""},
      {"duplicates", sk + "\n" + sk + "\n", 2, ""},
      {"plugin with dashes", plug + "\n", 1, ""},
      {"empty", "", 0, ""},
      {"only comments", "\n#x\n\n", 0, ""},
      {"blank, comment, bad", "\n# c\nbad\n", 0, "identity file contains non-identity data on line 3"},
      {"lower-case plugin", lower(plug) + "\n", 0, "identity file contains non-identity data on line 1"},
      {"trailing space", sk + " \n", 0, "identity file contains non-identity data on line 1"},
      {"space before comment", " # x\n", 0, "identity file contains non-identity data on line 1"},
      {"inner cr stays", sk + "\r\r\n", 0, "identity file contains non-identity data on line 1"},
      {"not utf-8", sk + "\n\xff\xfe\n", 0, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().to_string();
      EXPECT_EQ(r->entries.size(), c.entries) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().to_string(), c.error) << c.name;
      EXPECT_EQ(r.error().kind(), age_core::IoErrorKind::InvalidData) << c.name;
    }
  }
  // The plugin name is taken from the human-readable part, lower-cased and without its trailing
  // dashes, so "AGE-PLUGIN-FOO--" gives "foo". The identity text itself is kept exactly as
  // written.
  auto p = parse(plug + "\n");
  const auto& pe = std::get<AgePluginIdentity>(p->entries[0]);
  EXPECT_EQ(pe.plugin_name, "foo");
  EXPECT_EQ(pe.identity, plug);
  EXPECT_EQ(parse("x\n", "keys.txt").error().to_string(), "identity file keys.txt contains non-identity data on line 1");
  EXPECT_TRUE(open_input(std::nullopt).ok());
  EXPECT_TRUE(open_input(std::string("-")).ok());
  EXPECT_EQ(open_input(std::string("/nonexistent/x")).error().kind(), age_core::IoErrorKind::NotFound);
  auto missing = open_identity_file("/nonexistent/identity.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), age_core::IoErrorKind::NotFound);
}

TEST(IdentityFile, SizeLimitedLineReader) {
  auto lines = [](std::string_view text, std::uint64_t budget) {
    age_core::SliceReader in(text);
    age_core::BufferedReader buf(in, 3);  // small buffer: lines cross refills
    SizeLimitedLineReader r(buf, budget);
    std::vector<std::string> out;
    std::string err;
    // The bound keeps a reader that never reports its end from hanging the test; no sample has
    // more than two lines.
    for (int i = 0; i < 10; ++i) {
      auto l = r.next_line();
      if (!l.ok()) {
        err = l.error().to_string();
        // A failed reader must repeat its error. If it recovers or words it differently, the added
        // suffix makes the comparison with the expected text fail.
        auto again = r.next_line();
        if (again.ok() || again.error().to_string() != err) err += " (not sticky)";
        break;
      }
      // A successful result holding an empty optional is the end of the input, distinct from an
      // empty line.
      if (!*l) break;
      out.push_back(**l);
    }
    return std::make_pair(out, err);
  };
  // The newline counts against the budget: "ab\ncd" is exactly 5 bytes and passes, "ab\ncde" is 6
  // and fails, though its first line is still delivered.
  EXPECT_EQ(lines("ab\ncd", 5), std::make_pair(std::vector<std::string>{"ab", "cd"}, std::string()));
  EXPECT_EQ(lines("ab\ncde", 5), std::make_pair(std::vector<std::string>{"ab"}, std::string("reader exceeded size limit")));
  // A carriage return is stripped only as part of a line ending, so the unterminated last line
  // keeps its own.
  EXPECT_EQ(lines("a\r\nb\r", 100), std::make_pair(std::vector<std::string>{"a", "b\r"}, std::string()));
  EXPECT_EQ(lines("", 100), std::make_pair(std::vector<std::string>{}, std::string()));
}

class SealedIdentity : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> seal(const std::string& plaintext, std::uint8_t log_n, bool armor = false) {
    ScryptRecipient r(platform::SecretString("correct horse"), log_n);
    Recipient* rs[] = {&r};
    return encrypt(bytes_of(plaintext), rs, armor).value();
  }
  // The first field is an explicit maximum, the second the target. With no maximum given the
  // ceiling is the target plus four, so 10 is admitted and 15 is refused.
  ScryptSettings settings{std::nullopt, 10};  // injected target: max 14
  X25519Identity inner = X25519Identity::generate();
  // Must stay declared after inner: member initialisers run in declaration order, and this one
  // reads the key.
  std::string file_text = "# sealed\n" + std::string(inner.to_string().view()) + "\n";
};

TEST_F(SealedIdentity, UnlocksOnceThroughCallbacks) {
  for (bool armor : {false, true}) {
    auto file = seal(file_text, 10, armor);
    FixedPassphraseCallbacks cb(platform::SecretString("correct horse"));
    auto opened = open_encrypted_identity(file, std::nullopt, cb, settings);
    // Three layers are peeled off below: the result, the optional that is empty for files of
    // another kind, and the pointer to the identity.
    ASSERT_TRUE(opened.ok() && *opened);
    auto& enc = ***opened;
    auto rs = enc.recipients();
    ASSERT_TRUE(rs.ok()) << rs.error().to_string();
    ASSERT_EQ(rs->size(), 1u);
    EXPECT_EQ(dynamic_cast<X25519Recipient*>((*rs)[0].get())->to_string(), inner.to_public().to_string());
    // Without a file name, nothing stands between the two Unicode isolate marks.
    EXPECT_EQ(cb.last_description, "Type passphrase for encrypted identity '\u2068\u2069'");
    // As an identity: opens a file encrypted to the inner key, without asking again.
    auto rcpt = inner.to_public();
    Recipient* to[] = {&rcpt};
    auto ct = encrypt(bytes_of("payload"), to);
    Identity* ids[] = {&enc};
    auto pt = decrypt_to_text(*ct, ids);
    ASSERT_TRUE(pt.ok());
    EXPECT_EQ(pt->view(), "payload");
    // Deriving recipients and decrypting share one unlock, so the count stays at 1 after both.
    EXPECT_EQ(enc.passphrase_requests(), 1);
  }
}

TEST_F(SealedIdentity, FailureTable) {
  using K = AgeDecryptError::Kind;
  auto good = seal(file_text, 10);
  struct Case { const char* name; std::vector<std::uint8_t> file; const char* pass; ScryptSettings s; K kind; std::string text; };
  auto truncated = good;
  // The short text fits in one payload chunk, whose ciphertext is as long as the text plus a
  // 16-byte authentication tag. Cutting exactly that much leaves no chunk at all.
  truncated.resize(truncated.size() - (file_text.size() + 16));  // header and nonce only
  // The time estimate doubles with each step above the target: 15 against 10 is five steps, and
  // 2^5 gives the 32 seconds in the text. Rows with an empty text check the error kind alone.
  const Case cases[] = {
      {"wrong passphrase", good, "wrong", settings, K::KeyDecryptionFailed, "Failed to decrypt an encrypted key"},
      {"empty passphrase", good, "", settings, K::KeyDecryptionFailed, ""},
      {"no passphrase", good, nullptr, settings, K::KeyDecryptionFailed, ""},
      {"work factor target + 5", seal(file_text, 15), "correct horse", settings, K::ExcessiveWork,
       "Excessive work parameter for passphrase.\nDecryption would take around \u206832\u2069 seconds."},
      {"bad line", seal("# ok\nnot an identity\n", 10), "correct horse", settings, K::Io,
       "identity file contains non-identity data on line 2"},
      {"truncated", truncated, "correct horse", settings, K::Io, "age file is truncated"},
  };
  for (const auto& c : cases) {
    FixedPassphraseCallbacks fixed(platform::SecretString(c.pass ? c.pass : ""));
    NonInteractiveCallbacks none;
    // The two callback types are unrelated siblings, so one branch is cast to the base to give the
    // conditional expression a common type.
    Callbacks& cb = c.pass ? static_cast<Callbacks&>(fixed) : none;
    auto opened = open_encrypted_identity(c.file, std::nullopt, cb, c.s);
    // Opening succeeds even for the rows with a bad passphrase or a cut payload; their errors
    // appear at unlock.
    ASSERT_TRUE(opened.ok() && *opened) << c.name;
    auto r = (***opened).unlock();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().to_string(), c.text) << c.name;
    }
    // The outcome is kept: no second prompt, the same error.
    auto again = (***opened).unlock();
    EXPECT_EQ(again.error().to_string(), r.error().to_string()) << c.name;
    // The count is 1 in the no-passphrase and excessive-work rows too, so a refused request is not
    // repeated either.
    EXPECT_EQ((***opened).passphrase_requests(), 1) << c.name;
    auto rr = (***opened).recipients();
    EXPECT_EQ(rr.error().kind, AgeEncryptError::Kind::EncryptedIdentities);
  }
}

TEST_F(SealedIdentity, RecognitionAndLimits) {
  // A raised maximum admits the stanza's work factor.
  FixedPassphraseCallbacks cb(platform::SecretString("correct horse"));
  auto f15 = seal(file_text, 15);
  // The explicit maximum of 15 replaces the ceiling of 14 that the target of 10 would give.
  auto opened = open_encrypted_identity(f15, std::nullopt, cb, ScryptSettings{15, 10});
  ASSERT_TRUE((***opened).unlock().ok());
  // Empty plaintext: no identities, no error.
  auto empty = open_encrypted_identity(seal("", 10), std::nullopt, cb, settings);
  EXPECT_TRUE((***empty).unlock()->empty());
  // Not passphrase-only: nothing; not an age file: the header error.
  auto x = X25519Identity::generate().to_public();
  Recipient* rs[] = {&x};
  auto xfile = encrypt(bytes_of(file_text), rs).value();
  // A valid age file sealed to a key is no error here: the result is ok and its optional is empty,
  // which lets a caller tell it from bytes that are no age file.
  auto nothing = open_encrypted_identity(xfile, std::nullopt, cb, settings);
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(*nothing);
  auto plain = open_encrypted_identity(bytes_of(file_text), std::nullopt, cb, settings);
  ASSERT_FALSE(plain.ok());
  // The consumed form: a file name shows in the prompt.
  auto sealed = seal(file_text, 10);
  auto dec = Decryptor::open_bytes(sealed);
  ASSERT_TRUE(dec.ok());
  auto entries = unlock_encrypted_identity(std::move(dec).value(), "id.age", cb, settings);
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(entries->size(), 1u);
  EXPECT_EQ(cb.last_description, "Type passphrase for encrypted identity '\u2068id.age\u2069'");
}
