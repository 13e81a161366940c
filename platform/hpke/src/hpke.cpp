/*
 * Implements HPKE base mode for a single message, plus the P-256 operations beneath it. The sender
 * runs dhkem_p256_encap to get enc and a shared secret, turns the secret into a key and nonce with
 * key_schedule_base, and encrypts with seal_first. The receiver recovers the same secret with
 * dhkem_p256_decap, repeats the key schedule with equal kem_id and info, and calls open_first. All
 * derivations pass through labeled_extract and labeled_expand, whose suite bytes separate the
 * KEM's outputs from those of the key schedule. Bad peer input on the receiving side yields
 * nullopt, while failures of the crypto library mostly panic.
 */
#include "platform/hpke.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <string_view>

#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace platform::hpke {
namespace {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& b, std::string_view s) {
  for (char c : s) b.push_back(static_cast<std::uint8_t>(c));
}
void append(Bytes& b, std::span<const std::uint8_t> s) { b.insert(b.end(), s.begin(), s.end()); }
// Big-endian, as the HPKE encodings require: 0x0010 becomes the bytes 00 10.
void append_u16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

std::array<std::uint8_t, 32> hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out{};
  std::size_t len = 0;
  // An empty key, which is what an empty salt becomes, still needs a non-null pointer; its length
  // is passed as 0, so this byte is not read.
  static const std::uint8_t empty = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.empty() ? &empty : key.data(), key.size(),
                 data.data(), data.size(), out.data(), out.size(), &len) || len != 32)
    panic("HMAC-SHA-256 failed");
  return out;
}

// HKDF-Extract is one HMAC with the salt as key and the input as message. The message copy
// contains the secret input, so it is wiped before returning.
std::array<std::uint8_t, 32> labeled_extract(std::span<const std::uint8_t> suite, std::span<const std::uint8_t> salt,
                                             std::string_view label, std::span<const std::uint8_t> ikm) {
  Bytes m;
  append(m, "HPKE-v1");
  append(m, suite);
  append(m, label);
  append(m, ikm);
  auto out = hmac(salt, m);
  secure_wipe(m.data(), m.size());
  return out;
}

// HKDF-Expand: each round MACs the previous block, the labelled info and a round number starting
// at 1. For len 12, one round yields 32 bytes and the resize keeps the first 12. The round number
// is a single byte, so len must not exceed 255 * 32 = 8160; callers here ask for 12 or 32. The
// length is also part of the MAC input, so outputs of different lengths are unrelated.
Bytes labeled_expand(std::span<const std::uint8_t> suite, std::span<const std::uint8_t> prk, std::string_view label,
                     std::span<const std::uint8_t> info, std::size_t len) {
  Bytes labeled;
  append_u16(labeled, static_cast<std::uint16_t>(len));
  append(labeled, "HPKE-v1");
  append(labeled, suite);
  append(labeled, label);
  append(labeled, info);
  Bytes out;
  std::array<std::uint8_t, 32> t{};
  std::size_t tlen = 0;
  for (std::uint8_t i = 1; out.size() < len; ++i) {
    // In the first round tlen is 0, so no previous block is included.
    Bytes m(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(tlen));
    append(m, labeled);
    m.push_back(i);
    t = hmac(prk, m);
    tlen = 32;
    secure_wipe(m.data(), m.size());
    out.insert(out.end(), t.begin(), t.end());
  }
  secure_wipe(t.data(), t.size());
  out.resize(len);
  return out;
}

Bytes kem_suite(std::uint16_t kem_id) {
  Bytes s;
  append(s, "KEM");
  append_u16(s, kem_id);
  return s;
}

// Owns the curve and a scratch context. Each function that needs one builds its own, so no BN_CTX
// is shared between threads.
struct Group {
  EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BN_CTX* ctx = BN_CTX_new();
  ~Group() {
    EC_GROUP_free(g);
    BN_CTX_free(ctx);
  }
};

struct Point {
  EC_POINT* p;
  explicit Point(const Group& g) : p(EC_POINT_new(g.g)) {}
  ~Point() { EC_POINT_free(p); }
};

// Holds secret scalars, hence the allocation from OpenSSL's secure heap where that is set up, and
// the clearing free.
struct Bn {
  BIGNUM* b = BN_secure_new();
  ~Bn() { BN_clear_free(b); }
};

// The result is the byte 04, then 32 bytes of X and 32 of Y. The point at infinity encodes to a
// single byte and therefore panics.
P256Point encode(const Group& g, const EC_POINT* p) {
  P256Point out{};
  if (EC_POINT_point2oct(g.g, p, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), g.ctx) != 65)
    panic("P-256 point encoding");
  return out;
}

// On success the parsed scalar stays in out for the caller to multiply with. Zero and values from
// the group order upwards are refused.
bool scalar_in_range(const Group& g, std::span<const std::uint8_t, 32> s, Bn& out) {
  if (!BN_bin2bn(s.data(), 32, out.b)) return false;
  return !BN_is_zero(out.b) && BN_cmp(out.b, EC_GROUP_get0_order(g.g)) < 0;
}

}  // namespace

Encapsulation::~Encapsulation() { secure_wipe(shared_secret.data(), shared_secret.size()); }
Context::~Context() {
  secure_wipe(key.data(), key.size());
  secure_wipe(base_nonce.data(), base_nonce.size());
}

std::optional<P256Point> p256_decompress(std::span<const std::uint8_t, 33> c) {
  Group g;
  Point p(g);
  if (EC_POINT_oct2point(g.g, p.p, c.data(), c.size(), g.ctx) != 1) return std::nullopt;
  return encode(g, p.p);
}

bool p256_is_valid_uncompressed(std::span<const std::uint8_t> point) {
  // Length and format byte are checked first because OpenSSL would also accept other encodings,
  // such as the compressed and hybrid forms.
  if (point.size() != 65 || point[0] != 4) return false;
  Group g;
  Point p(g);
  return EC_POINT_oct2point(g.g, p.p, point.data(), point.size(), g.ctx) == 1 &&
         EC_POINT_is_on_curve(g.g, p.p, g.ctx) == 1;
}

std::optional<P256Point> p256_public_key(std::span<const std::uint8_t, 32> scalar) {
  Group g;
  Bn k;
  if (!scalar_in_range(g, scalar, k)) return std::nullopt;
  // The scalar is secret, so OpenSSL is asked for its constant-time code paths.
  BN_set_flags(k.b, BN_FLG_CONSTTIME);
  Point p(g);
  if (EC_POINT_mul(g.g, p.p, k.b, nullptr, nullptr, g.ctx) != 1) panic("P-256 multiplication");
  return encode(g, p.p);
}

std::optional<std::array<std::uint8_t, 32>> p256_ecdh_x(std::span<const std::uint8_t, 32> scalar, const P256Point& point) {
  Group g;
  Bn k;
  if (!scalar_in_range(g, scalar, k)) return std::nullopt;
  BN_set_flags(k.b, BN_FLG_CONSTTIME);
  Point peer(g), out(g);
  // Decoding fails for coordinates that are not on the curve, so the secret scalar is never
  // multiplied with such a point.
  if (EC_POINT_oct2point(g.g, peer.p, point.data(), point.size(), g.ctx) != 1) return std::nullopt;
  if (EC_POINT_mul(g.g, out.p, nullptr, peer.p, k.b, g.ctx) != 1) panic("P-256 multiplication");
  auto enc = encode(g, out.p);
  std::array<std::uint8_t, 32> x{};
  // Skips the format byte and takes bytes 1 to 32, the X coordinate; Y is dropped.
  std::copy(enc.begin() + 1, enc.begin() + 33, x.begin());
  secure_wipe(enc.data(), enc.size());
  return x;
}

std::array<std::uint8_t, 32> p256_random_scalar() {
  Group g;
  std::array<std::uint8_t, 32> s{};
  // Draws again instead of reducing modulo the order, which would favour some scalars. The order
  // is close to 2^256, so a second draw is very rare.
  while (true) {
    if (RAND_priv_bytes(s.data(), 32) != 1) panic("random source failed");
    Bn k;
    if (scalar_in_range(g, s, k)) return s;
  }
}

// Deterministic: the same ikm gives the same scalar. The counter enters the derivation as info, so
// a candidate out of range is followed by an unrelated one, up to 256 attempts.
std::array<std::uint8_t, 32> dhkem_p256_derive_scalar(std::span<const std::uint8_t> ikm) {
  Group g;
  Bytes suite = kem_suite(kKemP256HkdfSha256);
  auto prk = labeled_extract(suite, {}, "dkp_prk", ikm);
  for (unsigned counter = 0; counter < 256; ++counter) {
    std::uint8_t c = static_cast<std::uint8_t>(counter);
    Bytes cand = labeled_expand(suite, prk, "candidate", std::span<const std::uint8_t>(&c, 1), 32);
    std::array<std::uint8_t, 32> s{};
    std::copy(cand.begin(), cand.end(), s.begin());
    secure_wipe(cand.data(), cand.size());
    Bn k;
    if (scalar_in_range(g, s, k)) {
      secure_wipe(prk.data(), prk.size());
      return s;
    }
  }
  panic("DeriveKeyPair found no scalar");
}

namespace {
std::array<std::uint8_t, 32> extract_and_expand(std::span<const std::uint8_t, 32> dh, std::span<const std::uint8_t> pk_e,
                                                std::span<const std::uint8_t> pk_r) {
  Bytes suite = kem_suite(kKemP256HkdfSha256);
  // The ephemeral key comes first and the recipient's second. Encap and decap must keep this
  // order, or their secrets differ.
  Bytes kem_context(pk_e.begin(), pk_e.end());
  append(kem_context, pk_r);
  auto eae_prk = labeled_extract(suite, {}, "eae_prk", dh);
  Bytes ss = labeled_expand(suite, eae_prk, "shared_secret", kem_context, 32);
  secure_wipe(eae_prk.data(), eae_prk.size());
  std::array<std::uint8_t, 32> out{};
  std::copy(ss.begin(), ss.end(), out.begin());
  secure_wipe(ss.data(), ss.size());
  return out;
}
}  // namespace

std::optional<std::array<std::uint8_t, 32>> dhkem_p256_decap(std::span<const std::uint8_t> enc,
                                                             std::span<const std::uint8_t, 32> sk_r) {
  // This also guarantees the 65 bytes that the copy into pk_e relies on.
  if (!p256_is_valid_uncompressed(enc)) return std::nullopt;
  P256Point pk_e{};
  std::copy(enc.begin(), enc.end(), pk_e.begin());
  // The recipient's public key is part of the KEM context, so it is recomputed from the secret
  // scalar.
  auto pk_r = p256_public_key(sk_r);
  auto dh = p256_ecdh_x(sk_r, pk_e);
  if (!pk_r || !dh) return std::nullopt;
  auto out = extract_and_expand(*dh, pk_e, *pk_r);
  secure_wipe(dh->data(), dh->size());
  return out;
}

std::optional<std::vector<std::uint8_t>> open_first(const Context& ctx, std::span<const std::uint8_t> aad,
                                                    std::span<const std::uint8_t> ct) {
  if (ct.size() < 16) return std::nullopt;
  // The last 16 bytes are the tag: a 20-byte input holds 4 bytes of ciphertext. An input of
  // exactly 16 bytes is a valid empty message.
  std::size_t n = ct.size() - 16;
  std::vector<std::uint8_t> out(n);
  std::uint8_t tag[16];
  std::copy(ct.end() - 16, ct.end(), tag);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0;
  // Once a step fails, ok skips the rest, so the context is freed in one place. The base nonce is
  // used as it stands because XOR with sequence number 0 leaves it unchanged.
  bool ok = c && EVP_DecryptInit_ex(c, EVP_chacha20_poly1305(), nullptr, ctx.key.data(), ctx.base_nonce.data()) == 1;
  ok = ok && (aad.empty() || EVP_DecryptUpdate(c, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1);
  ok = ok && (n == 0 || EVP_DecryptUpdate(c, out.data(), &len, ct.data(), static_cast<int>(n)) == 1);
  // The expected tag must be set before the final call, which does the comparison. Until that
  // succeeds, the bytes in out are unauthenticated, and on failure they are not returned.
  ok = ok && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, 16, tag) == 1;
  ok = ok && EVP_DecryptFinal_ex(c, out.data() + n, &len) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return std::nullopt;
  return out;
}

// A pk_r that is not a curve point ends in a panic, not an empty result, so callers must validate
// the key first, for example with p256_is_valid_uncompressed.
Encapsulation dhkem_p256_encap(const P256Point& pk_r, std::optional<std::span<const std::uint8_t>> ikm_e) {
  std::array<std::uint8_t, 32> sk = ikm_e ? dhkem_p256_derive_scalar(*ikm_e) : p256_random_scalar();
  auto pk_e = p256_public_key(sk);
  auto dh = p256_ecdh_x(sk, pk_r);
  secure_wipe(sk.data(), sk.size());
  if (!pk_e || !dh) panic("DHKEM(P-256) encapsulation");
  Encapsulation out;
  out.shared_secret = extract_and_expand(*dh, *pk_e, pk_r);
  secure_wipe(dh->data(), dh->size());
  out.enc.assign(pk_e->begin(), pk_e->end());
  return out;
}

// The suite here is 10 bytes, "HPKE" plus three 16-bit ids, unlike the KEM's own suite. Base mode
// has no pre-shared key, so psk_id and the input of the "secret" step are empty, and the shared
// secret serves as the salt.
Context key_schedule_base(std::uint16_t kem_id, std::span<const std::uint8_t> shared_secret, std::span<const std::uint8_t> info) {
  Bytes suite;
  append(suite, "HPKE");
  append_u16(suite, kem_id);
  append_u16(suite, kKdfHkdfSha256);
  append_u16(suite, kAeadChaCha20Poly1305);
  auto psk_id_hash = labeled_extract(suite, {}, "psk_id_hash", {});
  auto info_hash = labeled_extract(suite, {}, "info_hash", info);
  Bytes ksc;
  ksc.push_back(0x00);  // mode_base
  append(ksc, psk_id_hash);
  append(ksc, info_hash);
  auto secret = labeled_extract(suite, shared_secret, "secret", {});
  Bytes key = labeled_expand(suite, secret, "key", ksc, 32);
  Bytes nonce = labeled_expand(suite, secret, "base_nonce", ksc, 12);
  secure_wipe(secret.data(), secret.size());
  Context c;
  std::copy(key.begin(), key.end(), c.key.begin());
  std::copy(nonce.begin(), nonce.end(), c.base_nonce.begin());
  secure_wipe(key.data(), key.size());
  return c;
}

// The nonce is the same on every call, so a context must seal no more than one message: a second
// one would reuse the key stream.
std::vector<std::uint8_t> seal_first(const Context& ctx, std::span<const std::uint8_t> aad,
                                     std::span<const std::uint8_t> pt) {
  std::vector<std::uint8_t> out(pt.size() + 16);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = c && EVP_EncryptInit_ex(c, EVP_chacha20_poly1305(), nullptr, ctx.key.data(), ctx.base_nonce.data()) == 1;
  ok = ok && (aad.empty() || EVP_EncryptUpdate(c, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1);
  ok = ok && (pt.empty() || EVP_EncryptUpdate(c, out.data(), &len, pt.data(), static_cast<int>(pt.size())) == 1);
  ok = ok && EVP_EncryptFinal_ex(c, out.data() + pt.size(), &len) == 1;
  // The tag exists only after the final call; it goes right behind the ciphertext, in the 16 extra
  // bytes of out.
  ok = ok && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + pt.size()) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) panic("no errors should occur with these HPKE parameters");
  return out;
}

}  // namespace platform::hpke
