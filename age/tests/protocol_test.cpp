/*
 * Checks encryption and decryption of age files end to end: round trips, the exact output size,
 * the error kinds and messages for damaged or refused input, and how several recipients or
 * identities are combined. Most tests encrypt in memory through arrays of plain pointers, then
 * either call the one-step decrypt helpers or open a Decryptor, decrypt it into a reader and read
 * that to the end. The pointer arrays own nothing, so the recipients and identities are locals
 * that outlive them. Stub recipients and identities give fixed answers where a test needs them,
 * and the last test builds its files by hand.
 */
#include <gtest/gtest.h>

#include <random>

#include "age/protocol.hpp"
#include "age/scrypt.hpp"
#include "age/x25519.hpp"
#include "age_core/base64.hpp"
#include "age_core/primitives.hpp"
#include "test_support.hpp"

using namespace age;
using K = AgeDecryptError::Kind;

namespace {
// Repeatable test data: bytes run 5, 18, 31 and so on, wrapping modulo 256.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return v;
}

// A recipient that returns fixed stanzas and labels.
class FixedRecipient final : public Recipient {
 public:
  // The file key is ignored and copies of the same stanzas and labels go out on every call, so one
  // object can serve several encryptions.
  FixedRecipient(std::vector<AgeStanza> s, Labels l) : s_(std::move(s)), l_(std::move(l)) {}
  platform::Result<WrapOutput, AgeEncryptError> wrap_file_key(const FileKey&) override { return WrapOutput{s_, l_}; }

 private:
  std::vector<AgeStanza> s_;
  Labels l_;
};

// Header length of a file: offset after the MAC line.
std::size_t header_len(const std::vector<std::uint8_t>& f) {
  std::string s = text_of(f);
  auto p = s.find("\n--- ");
  // Skips the newline and "--- " (5 bytes), the 32-byte MAC as 43 characters of unpadded base64,
  // and the closing newline. The result is the offset of the payload nonce.
  return p + 5 + 43 + 1;
}
}  // namespace

TEST(Protocol, X25519RoundTripsAtChunkBoundaries) {
  auto id = X25519Identity::generate();
  auto rcpt = id.to_public();
  Recipient* rs[] = {&rcpt};
  Identity* ids[] = {&id};
  // The sizes sit on and beside the 65536-byte chunk limit, plus the empty file and two exactly
  // full chunks.
  for (std::size_t n : {0u, 1u, 65535u, 65536u, 65537u, 131072u}) {
    auto pt = pattern(n);
    auto ct = encrypt(pt, rs);
    ASSERT_TRUE(ct.ok()) << n;
    // Rounds up, except that empty input still takes one chunk: 65536 gives 1, 65537 gives 2, and
    // 131072 gives 2 with no empty chunk after it.
    std::size_t chunks = n == 0 ? 1 : (n + 65535) / 65536;
    // After the header come a 16-byte nonce and then the chunks, which add a 16-byte tag apiece.
    // For 65537 bytes that makes 65537 + 32.
    EXPECT_EQ(ct->size() - header_len(*ct) - 16, n + 16 * chunks) << n;
    auto back = decrypt_to_bytes(*ct, ids);
    // The streamed operands are evaluated only when the assertion fails, so error() is not called
    // on a successful result.
    ASSERT_TRUE(back.ok()) << n << " " << back.error().to_string();
    EXPECT_TRUE(std::equal(pt.begin(), pt.end(), back->data()) && back->size() == n);
    // The armored form decrypts through the buffered path.
    auto armored = encrypt(pt, rs, true);
    ASSERT_TRUE(armored.ok());
    auto dec = Decryptor::open_bytes(*armored);
    ASSERT_TRUE(dec.ok()) << dec.error().to_string();
    // decrypt() is called on an rvalue and uses up the Decryptor, so anything needed from dec must
    // be read before this.
    auto r = std::move(*dec).decrypt(ids);
    ASSERT_TRUE(r.ok());
    auto all = read_plaintext(**r);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), n);
  }
}

TEST(Protocol, TwoEncryptionsDifferAndGreaseIsPresent) {
  auto id = X25519Identity::generate();
  auto rcpt = id.to_public();
  Recipient* rs[] = {&rcpt};
  auto a = encrypt(bytes_of("same"), rs), b = encrypt(bytes_of("same"), rs);
  ASSERT_TRUE(a.ok() && b.ok());
  // Same plaintext and same recipient, so the two files can differ only through fresh random
  // values.
  EXPECT_NE(*a, *b);
  auto dec = Decryptor::open_binary_bytes(*a);
  ASSERT_TRUE(dec.ok());
  // One stanza for the single recipient and one grease stanza after it; the checks below depend on
  // that order.
  ASSERT_EQ(dec->header().stanzas.size(), 2u);
  EXPECT_EQ(dec->header().stanzas[0].tag, "X25519");
  EXPECT_NE(dec->header().stanzas[1].tag.find("-grease"), std::string::npos);
}

TEST(Protocol, HeaderTamperingAndTruncation) {
  auto id = X25519Identity::generate();
  auto rcpt = id.to_public();
  Recipient* rs[] = {&rcpt};
  Identity* ids[] = {&id};
  // 70000 bytes fill one chunk and leave 4464 bytes for a second, which the payload cut below
  // relies on.
  auto ct = encrypt(pattern(70000), rs);
  ASSERT_TRUE(ct.ok());
  std::string text = text_of(*ct);
  std::size_t hl = header_len(*ct);
  // Change one MAC character (keeping it canonical base64).
  auto bad_mac = *ct;
  std::size_t mac_pos = text.find("\n--- ") + 5;
  // The first MAC character carries six full bits, so any letter there is canonical. The 43rd
  // carries only four, and changing it could leave stray bits that fail as bad base64 instead of
  // as a bad MAC.
  bad_mac[mac_pos] = bad_mac[mac_pos] == 'A' ? 'B' : 'A';
  // Change a grease stanza byte: still parses, the key still unwraps, the MAC fails.
  auto bad_grease = *ct;
  std::size_t g = text.find("-grease");
  bad_grease[g - 1] = bad_grease[g - 1] == '!' ? '#' : '!';
  struct Case { const char* name; std::vector<std::uint8_t> file; K kind; std::string text; };
  // The cuts land in different places. "nonce cut" leaves 10 of the 16 nonce bytes; "header cut"
  // stops at byte 40, inside the first stanza line, as the version line takes 22. "payload cut"
  // keeps exactly one sealed chunk, 65536 + 16 bytes, so the loss shows only because that chunk is
  // not marked as the last. All three report Io, and the text tells them apart.
  const Case cases[] = {
      {"mac", bad_mac, K::InvalidMac, "Header MAC is invalid"},
      {"grease", bad_grease, K::InvalidMac, "Header MAC is invalid"},
      {"nonce cut", std::vector<std::uint8_t>(ct->begin(), ct->begin() + hl + 10), K::Io, "failed to fill whole buffer"},
      {"header cut", std::vector<std::uint8_t>(ct->begin(), ct->begin() + 40), K::Io, "failed to fill whole buffer"},
      {"payload cut", std::vector<std::uint8_t>(ct->begin(), ct->begin() + hl + 16 + 65552), K::Io, "age file is truncated"},
      {"v2", bytes_of("age-encryption.org/v2\nwhatever"), K::UnknownFormat,
       "Unknown age format.\nHave you tried upgrading to the latest version?"},
      {"garbage", bytes_of("this is not an age file"), K::InvalidHeader, "Header is invalid"},
  };
  for (const auto& c : cases) {
    auto r = decrypt_to_bytes(c.file, ids);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_EQ(r.error().to_string(), c.text) << c.name;
  }
}

TEST(Protocol, ScryptBesideAnotherStanzaIsRefusedBeforeIdentities) {
  age_header::V1 h;
  h.stanzas = {{"scrypt", {"x", "10"}, std::vector<std::uint8_t>(32)}, {"X25519", {"y"}, std::vector<std::uint8_t>(32)}};
  auto file = age_core::encode_header(age_core::AgeHeader(h));
  // Fills the place of the nonce, so the refusal can't come from a short read.
  file.insert(file.end(), 16, 0);
  auto id = X25519Identity::generate();
  Identity* ids[] = {&id};
  auto r = decrypt_to_bytes(file, ids);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, K::InvalidHeader);
}

TEST(Protocol, EncryptErrorsAndLabels) {
  using EK = AgeEncryptError::Kind;
  AgeStanza plain{"X25519", {"a"}, {}}, pass{"scrypt", {"s", "10"}, {}};
  // pq and pq2 are separate objects with equal labels, which shows that labels are compared by
  // value.
  FixedRecipient none({plain}, {}), pq({plain}, {"postquantum"}), pq2({plain}, {"postquantum"}),
      other({plain}, {"other"}), scr({pass}, {"uniq"}), bad({plain}, {"has space"});
  struct Case { const char* name; std::vector<Recipient*> rs; bool ok; EK kind; std::string text; };
  // The scrypt rows expect the passphrase error in either order, though the labels differ too and
  // would otherwise give IncompatibleRecipients. An empty text means that the message is not
  // compared, and the kind in the successful row is never read.
  const Case cases[] = {
      {"none", {}, false, EK::MissingRecipients, "Missing recipients."},
      {"equal labels", {&pq, &pq2}, true, EK::Io, ""},
      {"labels vs none", {&pq, &none}, false, EK::IncompatibleRecipients,
       "Cannot encrypt to a recipient with labels '\u2068postquantum\u2069' alongside a recipient with no labels"},
      {"two sets", {&pq, &other}, false, EK::IncompatibleRecipients,
       "Cannot encrypt to a recipient with labels '\u2068postquantum\u2069' alongside a recipient with labels '\u2068other\u2069'"},
      {"scrypt first", {&scr, &none}, false, EK::MixedRecipientAndPassphrase,
       "scrypt::Recipient can't be used with other recipients."},
      {"scrypt later", {&none, &scr}, false, EK::MixedRecipientAndPassphrase, ""},
      {"invalid label", {&bad}, false, EK::InvalidRecipientLabels,
       "The first recipient requires one or more invalid labels: '\u2068has space\u2069'"},
  };
  for (const auto& c : cases) {
    auto r = encrypt(bytes_of("x"), c.rs);
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    if (c.ok) continue;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().to_string(), c.text) << c.name;
    }
  }
}

TEST(Protocol, FirstAnsweringIdentityDecides) {
  auto id = X25519Identity::generate();
  auto rcpt = id.to_public();
  Recipient* rs[] = {&rcpt};
  auto ct = encrypt(bytes_of("hello"), rs);
  ASSERT_TRUE(ct.ok());
  // An identity that recognises a stanza tag but fails stops the search.
  class Failing final : public Identity {
   public:
    // nullopt means "not my stanza" and lets the search go on, while a Result, even one holding an
    // error, is an answer and ends it.
    UnwrapResult unwrap_stanza(const AgeStanza& s) override {
      if (s.tag != "X25519") return std::nullopt;
      return platform::Result<FileKey, AgeDecryptError>(platform::err(AgeDecryptError(K::KeyDecryptionFailed)));
    }
  } failing;
  auto stranger = X25519Identity::generate();
  // stranger finds nothing it can open and id is tried next. In order2 the error from failing is
  // final, although id could have opened the file.
  Identity* order1[] = {&stranger, &id};
  Identity* order2[] = {&failing, &id};
  Identity* nobody[] = {&stranger};
  EXPECT_TRUE(decrypt_to_bytes(*ct, order1).ok());
  auto r2 = decrypt_to_bytes(*ct, order2);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().kind, K::KeyDecryptionFailed);
  auto r3 = decrypt_to_bytes(*ct, nobody);
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error().to_string(), "No matching keys found");
}

TEST(Protocol, DecryptToTextRefusesNonUtf8) {
  auto id = X25519Identity::generate();
  auto rcpt = id.to_public();
  Recipient* rs[] = {&rcpt};
  Identity* ids[] = {&id};
  // 0xff can't occur anywhere in UTF-8, so encryption accepts these bytes and only the conversion
  // to text fails.
  std::vector<std::uint8_t> bad = {'a', 0xff, 'b'};
  auto ct = encrypt(bad, rs);
  ASSERT_TRUE(ct.ok());
  auto r = decrypt_to_text(*ct, ids);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "stream did not contain valid UTF-8");
  auto good = encrypt(bytes_of("héllo"), rs);
  auto t = decrypt_to_text(*good, ids);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->view(), "héllo");
}

TEST(Protocol, ScryptRoundTripAndWrongPassphrase) {
  ScryptRecipient r(platform::SecretString("correct horse"), 10);
  Recipient* rs[] = {&r};
  auto ct = encrypt(bytes_of("secret"), rs);
  ASSERT_TRUE(ct.ok());
  auto dec = Decryptor::open_binary_bytes(*ct);
  ASSERT_TRUE(dec.ok());
  EXPECT_TRUE(dec->is_scrypt_only());
  // Both identities get the same number as the recipient, so the passphrase is the only difference
  // between them.
  ScryptIdentity good(platform::SecretString("correct horse"), 10), bad(platform::SecretString("wrong"), 10);
  Identity* g[] = {&good};
  Identity* b[] = {&bad};
  auto ok = decrypt_to_text(*ct, g);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->view(), "secret");
  auto no = decrypt_to_text(*ct, b);
  ASSERT_FALSE(no.ok());
  // A wrong passphrase is reported as DecryptionFailed, unlike an unrelated X25519 identity, which
  // ends in "No matching keys found".
  EXPECT_EQ(no.error().kind, K::DecryptionFailed);
}

// Random damage to a whole file (armored and binary) is always refused with an error, never a crash.
TEST(Protocol, DamagedFilesAreRefused) {
  auto id = X25519Identity::generate();
  auto rcpt = id.to_public();
  Recipient* rs[] = {&rcpt};
  Identity* ids[] = {&id};
  auto pt = pattern(70000);
  unsigned seed = 777;
  // The fixed seed repeats the same damage on each run, so a reported position can be reproduced.
  std::mt19937 rng(seed);
  for (bool armor : {false, true}) {
    auto ct = encrypt(pt, rs, armor).value();
    for (int i = 0; i < 300; ++i) {
      auto m = ct;
      std::size_t pos = rng() % m.size();
      std::uint8_t old = m[pos];
      // XOR with a single set bit always changes the byte: 0x41 with bit 1 flipped becomes 0x43.
      m[pos] = static_cast<std::uint8_t>(old ^ (1u << (rng() % 8)));
      auto dec = Decryptor::open_bytes(m);
      // Damage may surface at any of three stages: opening, unwrapping the key, or reading the
      // payload. An error at one of them ends the round as a pass, so the assertion is reached
      // only if the first two succeed.
      if (!dec.ok()) continue;
      auto r = std::move(*dec).decrypt(ids);
      if (!r.ok()) continue;
      auto all = read_plaintext(**r);
      // A flipped bit in base64 padding-free positions always changes the data; accepted output
      // must then be impossible.
      ASSERT_FALSE(all.ok()) << "seed " << seed << " armor " << armor << " position " << pos;
    }
  }
}

// A header with an older-form stanza (empty body, no empty line) is read, and its MAC is checked over
// the bytes as received: the canonical re-encoding of the same header fails the MAC.
TEST(Protocol, OlderStanzaFormIsMacedAsRead) {
  std::array<std::uint8_t, 16> raw{};
  raw.fill(0x33);
  // Hands out a preset file key on the tag alone, without looking at the body, so the test can
  // compute a valid MAC and payload itself.
  class KeyIdentity final : public Identity {
   public:
    explicit KeyIdentity(std::array<std::uint8_t, 16> k) : k_(k) {}
    UnwrapResult unwrap_stanza(const AgeStanza& s) override {
      if (s.tag != "mine") return std::nullopt;
      return platform::Result<FileKey, AgeDecryptError>(FileKey(k_));
    }
    std::array<std::uint8_t, 16> k_;
  } id(raw);
  // Builds a complete file around the given stanza text. The MAC covers everything up to and
  // including "---", but not the space after it. finish() must run before payload.out is copied,
  // so that the writer's final output is included.
  auto build = [&](const std::string& stanzas) {
    FileKey fk(raw);
    std::string head = "age-encryption.org/v1\n" + stanzas + "---";
    auto mac = age_core::hmac_sha256(age_mac_key(fk).span(), bytes_of(head));
    std::vector<std::uint8_t> file = bytes_of(head + " " + age_core::BASE64_NOPAD.encode(mac) + "\n");
    std::array<std::uint8_t, 16> nonce{};
    file.insert(file.end(), nonce.begin(), nonce.end());
    auto key = age_core::age_hkdf(nonce, "payload", fk.bytes());
    age_core::VecWriter payload;
    age_core::PayloadWriter w(key.span_mut(), payload);
    EXPECT_TRUE(age_core::write_all(w, std::string_view("older form")).ok());
    EXPECT_TRUE(w.finish().ok());
    file.insert(file.end(), payload.out.begin(), payload.out.end());
    return file;
  };
  Identity* ids[] = {&id};
  // Neither stanza has the empty line that stands for an empty body. A reader that re-encoded the
  // header before checking the MAC would add two newlines and refuse this file.
  auto older = build("-> mine\n-> x-grease a\n");
  auto ok = decrypt_to_text(older, ids);
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  EXPECT_EQ(ok->view(), "older form");
  // Same stanzas, canonical bytes, but the MAC of the older bytes: InvalidMac.
  auto canonical = build("-> mine\n\n-> x-grease a\n\n");
  auto older_mac = std::string(older.begin(), older.end());
  // 48 is "--- " (4), the MAC (43) and the newline (1). The replacement has the same length, and
  // both files share key, nonce and payload, so only the MAC is wrong.
  std::string mac_line = older_mac.substr(older_mac.find("--- "), 48);
  std::string c(canonical.begin(), canonical.end());
  c.replace(c.find("--- "), 48, mac_line);
  auto r = decrypt_to_text(bytes_of(c), ids);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, K::InvalidMac);
}
