// Constant-time with respect to secrets: no branch or index depends on secret coefficients; the
// re-encryption check and the key selection of decapsulation use full-width masks.
#include "platform/mlkem.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string>
#include <string_view>

#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "reduce.hpp"

namespace platform::mlkem768 {
namespace {

constexpr int kN = 256;
using detail::kQ;
constexpr int kK = 3;
// A polynomial packs to 32 * d bytes, which gives the offsets used below: 384 at 12 bits, 320 at
// kDu and 128 at kDv. A ciphertext is therefore 3 * 320 + 128 = 1088 bytes.
constexpr int kEta1 = 2, kEta2 = 2, kDu = 10, kDv = 4;

using Poly = std::array<std::uint16_t, kN>;
using Vec = std::array<Poly, kK>;

// Hashes.
// Fetched once per process: fetching is costly and these are used dozens of times per operation.
const EVP_MD* fetch(const char* name) {
  // Static initialisation runs once even if threads race on the first call, and the handles are
  // kept until the process ends. A failed fetch stays null from then on, and digest turns it into
  // a panic.
  static EVP_MD* sha3_256 = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
  static EVP_MD* sha3_512 = EVP_MD_fetch(nullptr, "SHA3-512", nullptr);
  static EVP_MD* shake128 = EVP_MD_fetch(nullptr, "SHAKE128", nullptr);
  static EVP_MD* shake256 = EVP_MD_fetch(nullptr, "SHAKE256", nullptr);
  std::string_view n(name);
  if (n == "SHA3-256") return sha3_256;
  if (n == "SHA3-512") return sha3_512;
  if (n == "SHAKE128") return shake128;
  // An unknown name also ends up here, so callers must spell one of the four names exactly.
  return shake256;
}

void digest(const char* name, std::span<const std::uint8_t> in, std::uint8_t* out, std::size_t out_len, bool xof) {
  const EVP_MD* md = fetch(name);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = md && ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, in.data(), in.size()) == 1;
  if (xof) {
    ok = ok && EVP_DigestFinalXOF(ctx, out, out_len) == 1;
  } else {
    // A fixed-length digest writes its own full size whatever out_len says, so out must have room
    // for it; a mismatch is then treated as a failure.
    unsigned int len = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, out, &len) == 1 && len == out_len;
  }
  // Freed before ok is tested, so the failure path releases the context too; a null context is
  // accepted.
  EVP_MD_CTX_free(ctx);
  if (!ok) panic(std::string("ML-KEM hash unavailable: ") + name);
}

std::array<std::uint8_t, 32> H(std::span<const std::uint8_t> in) {
  std::array<std::uint8_t, 32> o{};
  digest("SHA3-256", in, o.data(), 32, false);
  return o;
}
std::array<std::uint8_t, 64> G(std::span<const std::uint8_t> in) {
  std::array<std::uint8_t, 64> o{};
  digest("SHA3-512", in, o.data(), 64, false);
  return o;
}
std::array<std::uint8_t, 32> J(std::span<const std::uint8_t> in) {
  std::array<std::uint8_t, 32> o{};
  digest("SHAKE256", in, o.data(), 32, true);
  return o;
}

// Operands are below q, so every argument of barrett_reduce is below q^2 < 2^24.
constexpr std::uint32_t mulmod(std::uint32_t a, std::uint32_t b) { return detail::barrett_reduce(a * b); }
constexpr std::uint16_t addq(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint16_t>(detail::barrett_reduce(a + b));
}
// Adding q first keeps the unsigned difference from wrapping when b exceeds a: subq(1, 3) reduces
// 3327, which stands for -2.
constexpr std::uint16_t subq(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint16_t>(detail::barrett_reduce(a + kQ - b));
}

// Reverses the low seven bits, so 1 becomes 64 and 3 becomes 96.
constexpr std::uint32_t bitrev7(std::uint32_t x) {
  std::uint32_t r = 0;
  for (int i = 0; i < 7; ++i) r |= ((x >> i) & 1) << (6 - i);
  return r;
}
constexpr std::uint32_t powmod(std::uint32_t b, std::uint32_t e) {
  std::uint32_t r = 1;
  for (std::uint32_t i = 0; i < e; ++i) r = mulmod(r, b);
  return r;
}
// Powers of 17, a 256th root of unity modulo q, built at compile time. The zetas are stored in the
// bit-reversed order in which ntt consumes them, for example zetas[1] = 17^64 = 1729; the gammas
// are the odd powers that mul_acc needs.
struct Tables {
  std::array<std::uint16_t, 128> zetas{};
  std::array<std::uint16_t, 128> gammas{};
  constexpr Tables() {
    for (std::uint32_t i = 0; i < 128; ++i) {
      zetas[i] = static_cast<std::uint16_t>(powmod(17, bitrev7(i)));
      gammas[i] = static_cast<std::uint16_t>(powmod(17, 2 * bitrev7(i) + 1));
    }
  }
};
constexpr Tables kTables;

// Transforms in place through seven layers, using zetas 1 to 127 once each (1 + 2 + 4 + ... + 64
// blocks). It stops at len 2, so the result is 128 pairs rather than 256 independent values, and
// products must go through mul_acc.
void ntt(Poly& f) {
  int i = 1;
  for (int len = 128; len >= 2; len /= 2)
    for (int start = 0; start < kN; start += 2 * len) {
      std::uint32_t zeta = kTables.zetas[i++];
      for (int j = start; j < start + len; ++j) {
        std::uint32_t t = mulmod(zeta, f[j + len]);
        // The upper half is written first because both results need the old f[j].
        f[j + len] = subq(f[j], t);
        f[j] = addq(f[j], t);
      }
    }
}

// Undoes ntt layer by layer, reading the same zetas backwards. The subtraction below is upper
// minus lower, and that reversed sign is what lets the forward table serve without a second table
// of inverses.
void ntt_inverse(Poly& f) {
  int i = 127;
  for (int len = 2; len <= 128; len *= 2)
    for (int start = 0; start < kN; start += 2 * len) {
      std::uint32_t zeta = kTables.zetas[i--];
      for (int j = start; j < start + len; ++j) {
        std::uint16_t t = f[j];
        f[j] = addq(t, f[j + len]);
        f[j + len] = static_cast<std::uint16_t>(mulmod(zeta, subq(f[j + len], t)));
      }
    }
  // Each of the seven layers doubles the values, so the result is divided by 128: 128 * 3303 = 127
  // * 3329 + 1, making 3303 the inverse of 128.
  for (auto& c : f) c = static_cast<std::uint16_t>(mulmod(c, 3303));
}

// f * g in the NTT domain, added to acc.
void mul_acc(Poly& acc, const Poly& f, const Poly& g) {
  // Each pair is a polynomial a0 + a1 * X, multiplied modulo X^2 - gammas[i]; the a1 * b1 term
  // therefore wraps into c0 with a factor of gamma. Since acc is added to, callers start it at
  // zero or at a term they want included.
  for (int i = 0; i < 128; ++i) {
    std::uint32_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    std::uint32_t c0 = detail::barrett_reduce(mulmod(a0, b0) + mulmod(mulmod(a1, b1), kTables.gammas[i]));
    std::uint32_t c1 = detail::barrett_reduce(mulmod(a0, b1) + mulmod(a1, b0));
    acc[2 * i] = addq(acc[2 * i], c0);
    acc[2 * i + 1] = addq(acc[2 * i + 1], c1);
  }
}

// Packs d bits per coefficient, lowest bits first: at d = 4 the values 3 and 10 become the byte
// 0xa3. Each value must be below 2^d or it would spill into its neighbour. 256 * d is a multiple
// of 8, so no bits are left over at the end.
void byte_encode(const Poly& f, int d, std::uint8_t* out) {
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t o = 0;
  for (int i = 0; i < kN; ++i) {
    acc |= static_cast<std::uint32_t>(f[i]) << bits;
    bits += d;
    while (bits >= 8) {
      out[o++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

// Inverse of byte_encode. It reads exactly 32 * d bytes with no bounds check, so callers must have
// verified the length.
Poly byte_decode(const std::uint8_t* in, int d) {
  Poly f{};
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t p = 0;
  const std::uint32_t mask = (1u << d) - 1;
  for (int i = 0; i < kN; ++i) {
    while (bits < d) {
      acc |= static_cast<std::uint32_t>(in[p++]) << bits;
      bits += 8;
    }
    std::uint32_t v = acc & mask;
    acc >>= d;
    bits -= d;
    // Twelve bits can hold up to 4095, so values from q upwards are reduced, 4095 becoming 766.
    // That keeps the operands of later arithmetic below q and is what encapsulation_key_valid
    // relies on to spot them.
    f[i] = static_cast<std::uint16_t>(d == 12 ? detail::barrett_reduce(v) : v);
  }
  return f;
}

using detail::compress;
// Rounds y * q / 2^d to the nearest integer, with a shift as the divisor is a power of two. A
// message bit of 1 at d = 1 becomes (3329 + 1) / 2 = 1665, about half of q.
std::uint16_t decompress(std::uint32_t y, int d) {
  return static_cast<std::uint16_t>((y * kQ + (1u << (d - 1))) >> d);
}

Poly sample_ntt(std::span<const std::uint8_t, 32> rho, std::uint8_t j, std::uint8_t i) {
  std::array<std::uint8_t, 34> seed{};
  std::copy(rho.begin(), rho.end(), seed.begin());
  seed[32] = j;
  seed[33] = i;
  // 840 bytes give 560 candidates, of which about 455 are expected to fall below q, so 256 are
  // nearly always found on the first pass. Otherwise the hash is rerun from the start with twice
  // the output.
  for (std::size_t len = 168 * 5;; len *= 2) {
    std::vector<std::uint8_t> stream(len);
    digest("SHAKE128", seed, stream.data(), len, true);
    Poly a{};
    int n = 0;
    for (std::size_t p = 0; p + 3 <= len && n < kN; p += 3) {
      // Three bytes hold two 12-bit candidates: 0x12 0x34 0x56 yields 0x412 and 0x563. The
      // rejection branches below depend on rho, which is published in ek, and not on a secret.
      std::uint32_t d1 = stream[p] | ((stream[p + 1] & 0x0fu) << 8);
      std::uint32_t d2 = (stream[p + 1] >> 4) | (static_cast<std::uint32_t>(stream[p + 2]) << 4);
      if (d1 < kQ) a[n++] = static_cast<std::uint16_t>(d1);
      // The second bound check matters when d1 has just filled the last slot.
      if (d2 < kQ && n < kN) a[n++] = static_cast<std::uint16_t>(d2);
    }
    if (n == kN) return a;  // a longer stream extends the same one
  }
}

// Each coefficient takes 2 * eta bits of the stream and is the sum of the first eta minus the sum
// of the rest, giving small noise in -eta..eta. With eta 2, bits 1,0 and 1,1 give 1 - 2 = -1,
// stored as 3328.
Poly sample_cbd(std::span<const std::uint8_t, 32> s, std::uint8_t nonce, int eta) {
  std::array<std::uint8_t, 33> in{};
  std::copy(s.begin(), s.end(), in.begin());
  in[32] = nonce;
  std::vector<std::uint8_t> b(64 * static_cast<std::size_t>(eta));
  digest("SHAKE256", in, b.data(), b.size(), true);
  Poly f{};
  auto bit = [&](int k) { return static_cast<std::uint32_t>((b[k / 8] >> (k % 8)) & 1); };
  for (int i = 0; i < kN; ++i) {
    std::uint32_t x = 0, y = 0;
    for (int j = 0; j < eta; ++j) {
      x += bit(2 * i * eta + j);
      y += bit(2 * i * eta + eta + j);
    }
    f[i] = subq(x, y);
  }
  secure_wipe(b.data(), b.size());
  secure_wipe(in.data(), in.size());
  return f;
}

using Matrix = std::array<Vec, kK>;
Matrix expand_a(std::span<const std::uint8_t, 32> rho) {
  Matrix a{};
  for (int i = 0; i < kK; ++i)
    for (int j = 0; j < kK; ++j) a[i][j] = sample_ntt(rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i));
  return a;
}

template <class T>
void wipe(T& t) {
  secure_wipe(&t, sizeof t);
}

// K-PKE.Encrypt into c (1088 bytes).
void pke_encrypt(std::span<const std::uint8_t> ek, std::span<const std::uint8_t, 32> m, std::span<const std::uint8_t, 32> r,
                 std::uint8_t* c) {
  Vec t{};
  for (int i = 0; i < kK; ++i) t[i] = byte_decode(ek.data() + 384 * i, 12);
  std::span<const std::uint8_t, 32> rho(ek.data() + 384 * kK, 32);
  Matrix a = expand_a(rho);
  // The nonce separates the noise streams drawn from one r: y takes 0 to 2, e1 3 to 5 and e2 6.
  // Decapsulation repeats this encryption and compares bytes, so the order must not change.
  std::uint8_t n = 0;
  Vec y{}, e1{};
  for (int i = 0; i < kK; ++i) y[i] = sample_cbd(r, n++, kEta1);
  for (int i = 0; i < kK; ++i) e1[i] = sample_cbd(r, n++, kEta2);
  Poly e2 = sample_cbd(r, n, kEta2);
  for (auto& p : y) ntt(p);
  Vec u{};
  for (int i = 0; i < kK; ++i) {
    // The indices are swapped to use the transpose of the matrix that keygen_internal multiplies
    // by; decryption cancels the large terms only if the two sides differ this way.
    for (int j = 0; j < kK; ++j) mul_acc(u[i], a[j][i], y[j]);
    ntt_inverse(u[i]);
    for (int x = 0; x < kN; ++x) u[i][x] = addq(u[i][x], e1[i][x]);
  }
  Poly v{};
  for (int j = 0; j < kK; ++j) mul_acc(v, t[j], y[j]);
  ntt_inverse(v);
  Poly mu = byte_decode(m.data(), 1);
  for (int x = 0; x < kN; ++x) v[x] = addq(addq(v[x], e2[x]), decompress(mu[x], 1));
  for (int i = 0; i < kK; ++i) {
    Poly cu{};
    for (int x = 0; x < kN; ++x) cu[x] = compress(u[i][x], kDu);
    byte_encode(cu, kDu, c + 320 * i);
  }
  Poly cv{};
  for (int x = 0; x < kN; ++x) cv[x] = compress(v[x], kDv);
  byte_encode(cv, kDv, c + 320 * kK);
  // With y, anyone holding the public t could strip t * y from v and read the message, so the
  // noise is wiped along with the intermediates.
  wipe(y);
  wipe(e1);
  wipe(e2);
  wipe(mu);
  wipe(v);
  wipe(u);
}

std::array<std::uint8_t, 32> pke_decrypt(std::span<const std::uint8_t> dk_pke, std::span<const std::uint8_t> c) {
  Vec u{};
  for (int i = 0; i < kK; ++i) {
    u[i] = byte_decode(c.data() + 320 * i, kDu);
    for (auto& x : u[i]) x = decompress(x, kDu);
    // The secret vector is stored in transformed form, so u is transformed to match, while v stays
    // as it is and meets the product after the inverse.
    ntt(u[i]);
  }
  Poly v = byte_decode(c.data() + 320 * kK, kDv);
  for (auto& x : v) x = decompress(x, kDv);
  Vec s{};
  for (int i = 0; i < kK; ++i) s[i] = byte_decode(dk_pke.data() + 384 * i, 12);
  Poly w{};
  for (int i = 0; i < kK; ++i) mul_acc(w, s[i], u[i]);
  ntt_inverse(w);
  Poly mp{};
  // What remains is the message bit times about q / 2 plus small noise. Rounding to one bit gives
  // 1 for values from 833 to 2496 and 0 for those nearer to 0 or q.
  for (int x = 0; x < kN; ++x) mp[x] = compress(subq(v[x], w[x]), 1);
  std::array<std::uint8_t, 32> m{};
  byte_encode(mp, 1, m.data());
  wipe(s);
  wipe(w);
  wipe(mp);
  return m;
}

}  // namespace

// Only dk is wiped, as ek is public. The declared destructor suppresses the implicit move
// operations, so passing a pair on may copy it, and each copy wipes its own dk.
KeyPair::~KeyPair() { secure_wipe(dk.data(), dk.size()); }
Encapsulated::~Encapsulated() { secure_wipe(shared_secret.data(), shared_secret.size()); }

bool encapsulation_key_valid(std::span<const std::uint8_t> ek) {
  // The length test comes first because the decoding below reads without bounds checks. The final
  // 32 bytes, rho, are not examined further, since any value is valid there.
  if (ek.size() != kEncapsulationKeySize) return false;
  for (int i = 0; i < kK; ++i) {
    Poly f = byte_decode(ek.data() + 384 * i, 12);
    std::array<std::uint8_t, 384> re{};
    byte_encode(f, 12, re.data());
    if (!std::equal(re.begin(), re.end(), ek.data() + 384 * i)) return false;
  }
  return true;
}

KeyPair keygen_internal(std::span<const std::uint8_t, 32> d, std::span<const std::uint8_t, 32> z) {
  std::array<std::uint8_t, 33> seed{};
  std::copy(d.begin(), d.end(), seed.begin());
  // Appending the module rank keeps the same d from expanding to related keys under another
  // parameter set.
  seed[32] = kK;
  auto g = G(seed);
  std::span<const std::uint8_t, 32> rho(g.data(), 32), sigma(g.data() + 32, 32);
  Matrix a = expand_a(rho);
  std::uint8_t n = 0;
  Vec s{}, e{};
  for (int i = 0; i < kK; ++i) s[i] = sample_cbd(sigma, n++, kEta1);
  for (int i = 0; i < kK; ++i) e[i] = sample_cbd(sigma, n++, kEta1);
  for (auto& p : s) ntt(p);
  for (auto& p : e) ntt(p);
  KeyPair kp;
  kp.ek.resize(kEncapsulationKeySize);
  kp.dk.resize(kDecapsulationKeySize);
  for (int i = 0; i < kK; ++i) {
    // Starting from the error term makes the accumulation yield A * s + e, all in the transformed
    // domain.
    Poly t = e[i];
    for (int j = 0; j < kK; ++j) mul_acc(t, a[i][j], s[j]);
    byte_encode(t, 12, kp.ek.data() + 384 * i);
    byte_encode(s[i], 12, kp.dk.data() + 384 * i);
  }
  std::copy(rho.begin(), rho.end(), kp.ek.begin() + 384 * kK);
  // The order matters here: ek must already hold rho before it is copied to offset 1152, and the
  // hash at 2336 is taken over the finished ek. z fills the last 32 bytes from 2368.
  std::copy(kp.ek.begin(), kp.ek.end(), kp.dk.begin() + 384 * kK);
  auto h = H(kp.ek);
  std::copy(h.begin(), h.end(), kp.dk.begin() + 768 * kK + 32);
  std::copy(z.begin(), z.end(), kp.dk.begin() + 768 * kK + 64);
  wipe(s);
  wipe(e);
  // The second half of g is sigma, from which s and e could be regenerated.
  wipe(g);
  wipe(seed);
  return kp;
}

KeyPair keygen() {
  std::array<std::uint8_t, 64> r{};
  // One draw supplies both d and z as separate halves. Failure stops the process rather than
  // making a key from the zeroed buffer.
  if (RAND_priv_bytes(r.data(), 64) != 1) panic("random source failed");
  auto kp = keygen_internal(std::span<const std::uint8_t, 32>(r.data(), 32), std::span<const std::uint8_t, 32>(r.data() + 32, 32));
  wipe(r);
  return kp;
}

std::optional<Encapsulated> encaps_internal(std::span<const std::uint8_t> ek, std::span<const std::uint8_t, 32> m) {
  if (!encapsulation_key_valid(ek)) return std::nullopt;
  std::array<std::uint8_t, 64> in{};
  std::copy(m.begin(), m.end(), in.begin());
  auto h = H(ek);
  std::copy(h.begin(), h.end(), in.begin() + 32);
  // The first half of kr becomes the shared secret and the second half the encryption randomness.
  // Deriving both from m and H(ek) is what lets decaps recompute them from the recovered message.
  auto kr = G(in);
  Encapsulated out;
  out.ciphertext.resize(kCiphertextSize);
  pke_encrypt(ek, m, std::span<const std::uint8_t, 32>(kr.data() + 32, 32), out.ciphertext.data());
  std::copy(kr.begin(), kr.begin() + 32, out.shared_secret.begin());
  wipe(kr);
  wipe(in);
  return out;
}

std::optional<Encapsulated> encaps(std::span<const std::uint8_t> ek) {
  std::array<std::uint8_t, 32> m{};
  if (RAND_priv_bytes(m.data(), 32) != 1) panic("random source failed");
  auto r = encaps_internal(ek, m);
  wipe(m);
  return r;
}

bool decapsulation_key_valid(std::span<const std::uint8_t> dk) {
  if (dk.size() != kDecapsulationKeySize) return false;
  const auto h = H(dk.subspan(384 * kK, kEncapsulationKeySize));
  // Differences are gathered with OR, so diff is zero only if all 32 bytes match.
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < 32; ++i) diff |= static_cast<std::uint8_t>(h[i] ^ dk[768 * kK + 32 + i]);
  return diff == 0;
}

std::optional<SharedSecret> decaps(std::span<const std::uint8_t> dk, std::span<const std::uint8_t> c) {
  // Both lengths are settled before the subspans and unchecked reads below.
  if (c.size() != kCiphertextSize || !decapsulation_key_valid(dk)) return std::nullopt;
  auto dk_pke = dk.subspan(0, 384 * kK);
  auto ek = dk.subspan(384 * kK, kEncapsulationKeySize);
  auto h = dk.subspan(768 * kK + 32, 32);
  auto z = dk.subspan(768 * kK + 64, 32);
  // Decryption has no failure result: an altered ciphertext simply yields some m, and the
  // comparison further down detects it.
  auto m = pke_decrypt(dk_pke, c);
  std::array<std::uint8_t, 64> in{};
  std::copy(m.begin(), m.end(), in.begin());
  std::copy(h.begin(), h.end(), in.begin() + 32);
  auto kr = G(in);
  std::vector<std::uint8_t> zc(z.begin(), z.end());
  zc.insert(zc.end(), c.begin(), c.end());
  // The rejection secret is computed for valid ciphertexts too, so the work done does not reveal
  // which case applies.
  auto k_bar = J(zc);
  std::vector<std::uint8_t> c2(kCiphertextSize);
  pke_encrypt(ek, m, std::span<const std::uint8_t, 32>(kr.data() + 32, 32), c2.data());
  // The loop has no early exit, so its time does not show where a mismatch lies. Adding 0xff then
  // carries into bit 8 for every non-zero diff: 0 gives 0xff >> 8 = 0, while 1 gives 0x100 >> 8 =
  // 1, which negates to 0xff.
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < kCiphertextSize; ++i) diff |= static_cast<std::uint8_t>(c[i] ^ c2[i]);
  // mask = 0xff when the ciphertexts differ.
  std::uint8_t mask = static_cast<std::uint8_t>(-static_cast<int>((static_cast<unsigned>(diff) + 0xffu) >> 8));
  SharedSecret out{};
  for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>((kr[i] & ~mask) | (k_bar[i] & mask));
  wipe(m);
  wipe(in);
  wipe(kr);
  wipe(k_bar);
  secure_wipe(zc.data(), zc.size());
  return out;
}

}  // namespace platform::mlkem768
