/*
 * Checks the two tag recipients by wrapping a file key and then opening the stanza by hand with
 * the HPKE and ML-KEM primitives. The opening tests encode a public key as Bech32, parse it into a
 * recipient, wrap, and repeat the receiver's steps: recover the shared secret, run the key
 * schedule under the label, open the body. Another test feeds malformed texts to both parsers. The
 * last uses whole-file encryption to check which recipients may be mixed.
 */
#include <gtest/gtest.h>

#include "age/tag.hpp"
#include "age/x25519.hpp"
#include "age_core/base64.hpp"
#include "platform/bech32.hpp"
#include "platform/hpke.hpp"
#include "platform/mlkem.hpp"
#include "test_support.hpp"

using namespace age;
namespace hpke = platform::hpke;

namespace {
struct P256Key {
  // pk is computed from sk, and members are initialized in declaration order, so sk must stay
  // first.
  std::array<std::uint8_t, 32> sk = hpke::p256_random_scalar();
  hpke::P256Point pk = *hpke::p256_public_key(sk);
  std::vector<std::uint8_t> compressed() const {
    std::vector<std::uint8_t> c(33);
    // The last byte of pk is the low byte of Y, so its lowest bit picks the prefix: 2 for even Y,
    // 3 for odd. The 32 bytes copied after it are X.
    c[0] = static_cast<std::uint8_t>(2 + (pk[64] & 1));
    std::copy(pk.begin() + 1, pk.begin() + 33, c.begin() + 1);
    return c;
  }
};
FileKey stepped_key16() {
  std::array<std::uint8_t, 16> b{};
  for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(i * 3);
  return FileKey(b);
}
std::span<const std::uint8_t> lbl(std::string_view l) { return {reinterpret_cast<const std::uint8_t*>(l.data()), l.size()}; }
}  // namespace

TEST(TagRecipients, P256StanzaOpensWithTheRecipientKey) {
  P256Key k;
  auto text = platform::bech32_encode("age1tag", k.compressed());
  auto r = P256TagRecipient::parse(text);
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto fk = stepped_key16();
  auto w = r->wrap_file_key(fk);
  ASSERT_TRUE(w.ok());
  ASSERT_EQ(w->stanzas.size(), 1u);
  const auto& st = w->stanzas[0];
  EXPECT_EQ(st.tag, "p256tag");
  ASSERT_EQ(st.args.size(), 2u);
  // Unpadded Base64 turns 4 hint bytes into 6 characters and a 65-byte point into 87; the body is
  // the 16-byte file key plus a 16-byte authentication tag.
  EXPECT_EQ(st.args[0].size(), 6u);
  EXPECT_EQ(st.args[1].size(), 87u);
  EXPECT_EQ(st.body.size(), 32u);
  EXPECT_TRUE(w->labels.empty());
  auto enc = *age_core::BASE64_NOPAD.decode(st.args[1]);
  auto hint = *age_core::BASE64_NOPAD.decode(st.args[0]);
  auto want_hint = tag_hint(kP256TagLabel, enc, k.pk);
  EXPECT_TRUE(std::equal(hint.begin(), hint.end(), want_hint.begin()));
  auto ss = hpke::dhkem_p256_decap(enc, k.sk);
  ASSERT_TRUE(ss);
  auto ctx = hpke::key_schedule_base(hpke::kKemP256HkdfSha256, *ss, lbl(kP256TagLabel));
  auto pt = hpke::open_first(ctx, {}, st.body);
  ASSERT_TRUE(pt);
  EXPECT_TRUE(std::equal(pt->begin(), pt->end(), fk.bytes().begin()));
  auto w2 = r->wrap_file_key(fk);
  // Each wrap makes a fresh encapsulation, so wrapping the same key twice must not repeat the
  // encapsulated point.
  EXPECT_NE(w2->stanzas[0].args[1], st.args[1]);
}

TEST(TagRecipients, HybridStanzaOpensWithTheRecipientKeys) {
  P256Key k;
  auto kem = platform::mlkem768::keygen();
  std::vector<std::uint8_t> payload = kem.ek;
  payload.insert(payload.end(), k.pk.begin(), k.pk.end());
  auto text = platform::bech32_encode("age1tagpq", payload);
  EXPECT_GT(text.size(), 1900u);
  auto r = HybridTagRecipient::parse(text);
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto fk = stepped_key16();
  auto w = r->wrap_file_key(fk);
  ASSERT_TRUE(w.ok());
  const auto& st = w->stanzas[0];
  EXPECT_EQ(st.tag, "mlkem768p256tag");
  EXPECT_EQ(st.args[0].size(), 6u);
  // 1153 bytes, a 1088-byte ML-KEM ciphertext followed by a 65-byte point, take 1538 unpadded
  // Base64 characters.
  EXPECT_EQ(st.args[1].size(), 1538u);
  EXPECT_EQ(st.body.size(), 32u);
  EXPECT_EQ(w->labels, Labels{"postquantum"});
  auto enc = *age_core::BASE64_NOPAD.decode(st.args[1]);
  ASSERT_EQ(enc.size(), 1153u);
  auto ss_m = platform::mlkem768::decaps(kem.dk, std::span(enc).first(1088));
  hpke::P256Point epk{};
  std::copy(enc.begin() + 1088, enc.end(), epk.begin());
  auto x = hpke::p256_ecdh_x(k.sk, epk);
  ASSERT_TRUE(ss_m && x);
  auto ss = hybrid_kem_combine(*ss_m, *x, epk, k.pk);
  auto ctx = hpke::key_schedule_base(kHybridKemId, ss, lbl(kHybridTagLabel));
  auto pt = hpke::open_first(ctx, {}, st.body);
  ASSERT_TRUE(pt);
  EXPECT_TRUE(std::equal(pt->begin(), pt->end(), fk.bytes().begin()));
  auto hint = *age_core::BASE64_NOPAD.decode(st.args[0]);
  auto want = tag_hint(kHybridTagLabel, enc, k.pk);
  EXPECT_TRUE(std::equal(hint.begin(), hint.end(), want.begin()));
}

TEST(TagRecipients, ParseErrorTable) {
  P256Key k;
  auto kem = platform::mlkem768::keygen();
  // Cuts or zero-pads the ML-KEM key to ek_len and appends the point. A length of 1216 with a
  // 33-byte compressed point gives 1249 bytes, the same total as a valid 1184 + 65, so that row
  // cannot be refused on total length alone.
  auto hybrid = [&](std::vector<std::uint8_t> point, std::size_t ek_len) {
    std::vector<std::uint8_t> p(kem.ek.begin(), kem.ek.begin() + static_cast<std::ptrdiff_t>(std::min(ek_len, kem.ek.size())));
    p.resize(ek_len, 0);
    p.insert(p.end(), point.begin(), point.end());
    return platform::bech32_encode("age1tagpq", p);
  };
  std::vector<std::uint8_t> uncompressed(k.pk.begin(), k.pk.end());
  std::vector<std::uint8_t> off_curve;
  // Tries small X values until one has no point on the curve, which gives a well-formed 33-byte
  // encoding that still fails to decompress.
  for (int x = 1; x < 50 && off_curve.empty(); ++x) {
    std::array<std::uint8_t, 33> c{};
    c[0] = 2;
    c[32] = static_cast<std::uint8_t>(x);
    if (!hpke::p256_decompress(c)) off_curve.assign(c.begin(), c.end());
  }
  // p256 picks the parser for the row. The short literal row has four characters after its last
  // '1', fewer than the six a Bech32 checksum needs.
  struct Case { std::string text; bool p256; std::string error; };
  const Case cases[] = {
      {platform::bech32_encode("age1tag", uncompressed), true, "not a compressed SEC-1 encoding"},
      {platform::bech32_encode("age1tag", off_curve), true, "invalid P-256 point"},
      {platform::bech32_encode("age1tag", std::vector<std::uint8_t>(10, 2)), true, "invalid SEC-1 encoding"},
      {platform::bech32_encode("age1tagx", k.compressed()), true, "incorrect HRP"},
      {"age1tag1qqqq", true, "invalid Bech32 encoding"},
      {hybrid(uncompressed, 1183), false, "invalid recipient"},
      {hybrid([&] { auto u = uncompressed; u.push_back(0); return u; }(), 1184), false, "invalid recipient"},
      {hybrid(k.compressed(), 1184 + 32), false, "invalid recipient"},
      {platform::bech32_encode("age1tag", k.compressed()), false, "incorrect HRP"},
  };
  for (const auto& c : cases) {
    std::string err = c.p256 ? P256TagRecipient::parse(c.text).error().message()
                             : HybridTagRecipient::parse(c.text).error().message();
    EXPECT_EQ(err, c.error) << c.text.substr(0, 40);
  }
  std::string upper = platform::bech32_encode("age1tag", k.compressed());
  // Bech32 allows all upper case but not mixed case, so the whole text is raised. The cast keeps
  // negative char values out of toupper, where they would be undefined.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(P256TagRecipient::parse(upper).ok());
}

TEST(TagRecipients, LabelsRuleAndNoNativeIdentity) {
  P256Key k;
  auto kem = platform::mlkem768::keygen();
  std::vector<std::uint8_t> payload = kem.ek;
  payload.insert(payload.end(), k.pk.begin(), k.pk.end());
  auto h1 = HybridTagRecipient::parse(platform::bech32_encode("age1tagpq", payload)).value();
  auto h2 = h1;
  auto x = X25519Identity::generate();
  auto xr = x.to_public();
  Recipient* mixed[] = {&h1, &xr};
  Recipient* two[] = {&h1, &h2};
  // The hybrid recipient carries the "postquantum" label and the X25519 one does not, so
  // encryption refuses the pair; two hybrid recipients agree on their labels.
  auto m = encrypt(bytes_of("x"), mixed);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().kind, AgeEncryptError::Kind::IncompatibleRecipients);
  EXPECT_TRUE(encrypt(bytes_of("x"), two).ok());
  auto p = P256TagRecipient::parse(platform::bech32_encode("age1tag", k.compressed())).value();
  Recipient* only_tag[] = {&p};
  auto ct = encrypt(bytes_of("x"), only_tag);
  ASSERT_TRUE(ct.ok());
  Identity* ids[] = {&x};
  // The file was wrapped only for the P-256 tag recipient, so the X25519 identity finds no stanza
  // it can open.
  EXPECT_EQ(decrypt_to_bytes(*ct, ids).error().kind, AgeDecryptError::Kind::NoMatchingKeys);
}
