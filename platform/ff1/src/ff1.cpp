/*
 * Encrypts a string of base-radix numerals into another of the same length with ten Feistel rounds
 * built on AES-256. create sets up one AES context, and both round functions reach it through
 * ciph. encrypt and decrypt go through run, the byte-string calls through le_bits; radix 2 strings
 * of up to 128 numerals end in run_radix2, which holds the halves in two integers, and the rest in
 * run_generic, which holds them as digit vectors. The two must agree on every input both can take,
 * so a change to one round function belongs in the other too.
 */
#include "platform/ff1.hpp"

#include "ff1_detail.hpp"

#include <openssl/evp.h>

#include <cstring>

#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace platform {

std::string_view ff1_error_text(Ff1Error e) {
  switch (e) {
    case Ff1Error::InvalidRadix: return "FF1 radix must be between 2 and 65536";
    case Ff1Error::InvalidLength: return "FF1 numeral string length is out of range for the radix";
    case Ff1Error::InvalidNumeral: return "FF1 numeral is not below the radix";
    case Ff1Error::TweakTooLong: return "FF1 tweak is too long";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

struct Ff1::Impl {
  EVP_CIPHER_CTX* ctx = nullptr;
  ~Impl() { EVP_CIPHER_CTX_free(ctx); }  // frees the key schedule with OPENSSL_cleanse

  // Encrypts one block. The round functions pass the same buffer as in and out to chain in place.
  // A failure panics, so callers have no error to handle.
  void ciph(const std::uint8_t in[16], std::uint8_t out[16]) {
    int len = 0;
    if (EVP_EncryptUpdate(ctx, out, &len, in, 16) != 1 || len != 16) panic("AES block encryption failed");
  }
};

namespace {
using Block = std::array<std::uint8_t, 16>;
using ff1_detail::Big;
using ff1_detail::big_divmod;
using ff1_detail::big_mul_add;
using ff1_detail::log2_exact;
using ff1_detail::num_bytes;
}  // namespace

Ff1::Ff1(std::unique_ptr<Impl> impl, std::uint32_t radix, std::size_t min_len)
    : impl_(std::move(impl)), radix_(radix), min_len_(min_len) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete Impl to
// delete it. A moved-from Ff1 has no Impl left and must not encrypt or decrypt.
Ff1::Ff1(Ff1&&) noexcept = default;
Ff1& Ff1::operator=(Ff1&&) noexcept = default;
Ff1::~Ff1() = default;

Result<Ff1, Ff1Error> Ff1::create(std::span<const std::uint8_t, 32> key, std::uint32_t radix) {
  if (radix < 2 || radix > 65536) return err(Ff1Error::InvalidRadix);
  std::size_t min_len = 0;
  // Counts the numerals needed to reach a million: radix 10 gives 6, radix 2 gives 20 (2^20 =
  // 1,048,576), radix 65536 gives 2. p stays below 10^6 * 65536, so it cannot overflow.
  for (std::uint64_t p = 1; p < 1000000; p *= radix) ++min_len;
  if (min_len < 2) min_len = 2;
  auto impl = std::make_unique<Impl>();
  impl->ctx = EVP_CIPHER_CTX_new();
  // ECB keeps no chaining state between calls, so one context serves as the bare block cipher; the
  // round functions do the chaining themselves.
  if (impl->ctx == nullptr || EVP_EncryptInit_ex(impl->ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(impl->ctx, 0) != 1)
    panic("AES-256 key setup failed");
  return Ff1(std::move(impl), radix, min_len);
}

Result<std::vector<std::uint16_t>, Ff1Error> Ff1::encrypt(std::span<const std::uint16_t> x,
                                                          std::span<const std::uint8_t> tweak) {
  return run(x, tweak, true);
}
Result<std::vector<std::uint16_t>, Ff1Error> Ff1::decrypt(std::span<const std::uint16_t> x,
                                                          std::span<const std::uint8_t> tweak) {
  return run(x, tweak, false);
}

namespace {
constexpr std::size_t kRadix2Max = 128;  // halves fit in 64-bit integers
}  // namespace

Result<std::vector<std::uint16_t>, Ff1Error> Ff1::run(std::span<const std::uint16_t> x,
                                                      std::span<const std::uint8_t> tweak, bool enc) {
  // Strings that are too short also go to run_generic, which holds the length check and returns
  // InvalidLength.
  if (radix_ != 2 || x.size() > kRadix2Max || x.size() < min_len_) return run_generic(x, tweak, enc);
  if (tweak.size() > 0xffffffffULL) return err(Ff1Error::TweakTooLong);
  std::uint16_t bad = 0;
  // The whole string is scanned without an early exit, so the time does not tell which numeral was
  // bad.
  for (auto d : x) bad |= static_cast<std::uint16_t>(d >= 2);
  if (bad) return err(Ff1Error::InvalidNumeral);
  const std::size_t n = x.size(), u = n / 2;
  std::uint64_t a = 0, b = 0;
  // The first numeral of a half becomes its highest bit: 1, 0, 1 gives 5. For odd n the second
  // half is one bit longer.
  for (std::size_t k = 0; k < u; ++k) a = (a << 1) | x[k];
  for (std::size_t k = u; k < n; ++k) b = (b << 1) | x[k];
  run_radix2(a, b, n, tweak, enc);
  std::vector<std::uint16_t> out(n);
  for (std::size_t k = 0; k < u; ++k) out[k] = static_cast<std::uint16_t>((a >> (u - 1 - k)) & 1);
  for (std::size_t k = u; k < n; ++k) out[k] = static_cast<std::uint16_t>((b >> (n - 1 - k)) & 1);
  return out;
}

// Runs the rounds in place on a (the first u bits) and b (the other v). The caller has checked
// that n is at most 128 and that the tweak length fits the four bytes it gets in P.
void Ff1::run_radix2(std::uint64_t& a, std::uint64_t& b, std::size_t n, std::span<const std::uint8_t> tweak,
                     bool enc) {
  const std::size_t u = n / 2, v = n - u, t = tweak.size();
  const std::size_t nb = (v + 7) / 8;  // b of the standard: at most 8
  // d = 4 ceil(b/4) + 4 is 8 or 12, so S is the first d bytes of R and y mod 2^m the low bits of
  // S[d-8..d] read big-endian.
  const std::size_t d = 4 * ((nb + 3) / 4) + 4;
  // Makes the whole input a multiple of 16 bytes. With n = 88 and no tweak, nb is 6 and pad 9, so
  // pq has 16 + 0 + 9 + 1 + 6 = 32 bytes.
  const std::size_t pad = (16 - (t + nb + 1) % 16) % 16;
  std::vector<std::uint8_t> pq(16 + t + pad + 1 + nb, 0);
  const std::uint8_t P[16] = {1, 2, 1, 0, 0, 2, 10, static_cast<std::uint8_t>(u),
                              static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                              static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n),
                              static_cast<std::uint8_t>(t >> 24), static_cast<std::uint8_t>(t >> 16),
                              static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t)};
  std::memcpy(pq.data(), P, 16);
  if (t) std::memcpy(pq.data() + 16, tweak.data(), t);
  // Every block but the last (which holds the round number and NUM(B)) is the same in all rounds.
  Block prefix{};
  const std::size_t last = pq.size() - 16;
  for (std::size_t off = 0; off < last; off += 16) {
    for (int k = 0; k < 16; ++k) prefix[k] ^= pq[off + k];
    impl_->ciph(prefix.data(), prefix.data());
  }
  // Shifting a 64-bit value by 64 is undefined, so a full half gets its mask separately.
  const std::uint64_t mask_u = u == 64 ? ~0ULL : (1ULL << u) - 1, mask_v = v == 64 ? ~0ULL : (1ULL << v) - 1;
  for (int step = 0; step < 10; ++step) {
    const int i = enc ? step : 9 - step;
    // The half that feeds the round function. An encryption round moves b into a unchanged, so
    // decryption finds that same number in a.
    const std::uint64_t src = enc ? b : a;
    Block r;
    for (int k = 0; k < 16; ++k) r[k] = prefix[k] ^ pq[last + k];
    // These bytes of pq were left zero, so XOR puts the values in place. With nb = 6 the round
    // number lands in byte 9 and the half, big-endian, in bytes 10 to 15.
    r[15 - nb] ^= static_cast<std::uint8_t>(i);
    for (std::size_t k = 0; k < nb; ++k) r[16 - nb + k] ^= static_cast<std::uint8_t>(src >> (8 * (nb - 1 - k)));
    impl_->ciph(r.data(), r.data());
    std::uint64_t y = 0;
    for (std::size_t k = d - 8; k < d; ++k) y = (y << 8) | r[k];
    // Even rounds replace a half of u bits, odd rounds one of v bits, because the halves swap
    // places every round.
    const std::uint64_t mask = (i % 2 == 0) ? mask_u : mask_v;
    if (enc) {
      const std::uint64_t c = (a + y) & mask;
      a = b;
      b = c;
    } else {
      // Unsigned wraparound followed by the mask is subtraction mod 2^m: with m = 4, 3 - 5 gives
      // 14.
      const std::uint64_t c = (b - y) & mask;
      b = a;
      a = c;
    }
    // r now holds the cipher output that y was taken from, so it is wiped in every round.
    secure_wipe(r.data(), r.size());
  }
}

// Works for any radix and length that create and the checks below admit. The halves stay digit
// vectors, and only the round function's input and output become big numbers.
Result<std::vector<std::uint16_t>, Ff1Error> Ff1::run_generic(std::span<const std::uint16_t> x,
                                                              std::span<const std::uint8_t> tweak, bool enc) {
  const std::size_t n = x.size();
  if (n < min_len_ || n > 0xffffffffULL) return err(Ff1Error::InvalidLength);
  if (tweak.size() > 0xffffffffULL) return err(Ff1Error::TweakTooLong);
  std::uint16_t bad = 0;
  for (auto d : x) bad |= static_cast<std::uint16_t>(d >= radix_);
  if (bad) return err(Ff1Error::InvalidNumeral);

  const int lg = log2_exact(radix_);
  const std::size_t u = n / 2, v = n - u, t = tweak.size();
  // Sized for v, the longer half, so one layout of pq fits whichever half feeds the round.
  const std::size_t b = num_bytes(radix_, v);
  const std::size_t d = 4 * ((b + 3) / 4) + 4;

  std::vector<std::uint16_t> A(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(u));
  std::vector<std::uint16_t> B(x.begin() + static_cast<std::ptrdiff_t>(u), x.end());

  // P || Q, Q = T || 0^((-t-b-1) mod 16) || i || NUM(B or A) as b bytes.
  const std::size_t pad = (16 - (t + b + 1) % 16) % 16;
  std::vector<std::uint8_t> pq(16 + t + pad + 1 + b, 0);
  const std::uint8_t P[16] = {1,
                              2,
                              1,
                              static_cast<std::uint8_t>(radix_ >> 16),
                              static_cast<std::uint8_t>(radix_ >> 8),
                              static_cast<std::uint8_t>(radix_),
                              10,
                              static_cast<std::uint8_t>(u),
                              static_cast<std::uint8_t>(n >> 24),
                              static_cast<std::uint8_t>(n >> 16),
                              static_cast<std::uint8_t>(n >> 8),
                              static_cast<std::uint8_t>(n),
                              static_cast<std::uint8_t>(t >> 24),
                              static_cast<std::uint8_t>(t >> 16),
                              static_cast<std::uint8_t>(t >> 8),
                              static_cast<std::uint8_t>(t)};
  std::memcpy(pq.data(), P, 16);
  if (t) std::memcpy(pq.data() + 16, tweak.data(), t);
  const std::size_t round_at = 16 + t + pad, num_at = round_at + 1;

  Big num(b), y(d);
  // Rounded up to whole blocks because ciph writes 16 bytes at a time. With b = 20, d is 24 and s
  // has 32 bytes, so one extra block is made after R.
  std::vector<std::uint8_t> s(((d + 15) / 16) * 16);
  std::vector<std::uint16_t> ydig(v);
  for (int step = 0; step < 10; ++step) {
    const int i = enc ? step : 9 - step;
    const std::vector<std::uint16_t>& src = enc ? B : A;
    // num accumulates digit by digit, so it must restart from zero: in radix 10 the digits 1, 2, 3
    // build 1, 12, 123.
    std::fill(num.begin(), num.end(), 0);
    for (auto dg : src) big_mul_add(num, radix_, dg);
    pq[round_at] = static_cast<std::uint8_t>(i);
    std::memcpy(pq.data() + num_at, num.data(), b);

    // R = CBC-MAC of P || Q under AES with a zero IV; S = R || CIPH(R ^ 1) || CIPH(R ^ 2) || ...
    Block r{};
    // The half can span several blocks here, so the full chain is computed again in each round,
    // with no saved prefix as in run_radix2.
    for (std::size_t off = 0; off < pq.size(); off += 16) {
      for (int k = 0; k < 16; ++k) r[k] ^= pq[off + k];
      impl_->ciph(r.data(), r.data());
    }
    std::memcpy(s.data(), r.data(), 16);
    for (std::size_t j = 1; j * 16 < d; ++j) {
      Block in = r;
      for (int k = 0; k < 8; ++k) in[15 - k] ^= static_cast<std::uint8_t>(static_cast<std::uint64_t>(j) >> (8 * k));
      impl_->ciph(in.data(), s.data() + 16 * j);
    }
    // Refilled every round, since taking digits off with big_divmod uses y up.
    std::memcpy(y.data(), s.data(), d);

    // c = (NUM(A) + y) mod radix^m when encrypting, (NUM(B) - y) mod radix^m when decrypting, digit by
    // digit from the least significant, with the m lowest base-radix digits of y.
    const std::size_t m = (i % 2 == 0) ? u : v;
    for (std::size_t k = 0; k < m; ++k) ydig[k] = static_cast<std::uint16_t>(big_divmod(y, radix_, lg));
    std::vector<std::uint16_t> c(m);
    // The half being replaced. It has exactly m digits in round i, in both directions.
    const std::vector<std::uint16_t>& z = enc ? A : B;
    std::int64_t carry = 0;
    for (std::size_t k = 0; k < m; ++k) {
      std::int64_t zk = z[m - 1 - k];
      // In radix 10, adding 7 + 5 gives 12, so digit 2 and carry 1; subtracting 2 - 5 gives -3, so
      // digit 7 and carry -1. The sum stays within -radix and 2 * radix - 1, which is why one
      // correction is enough. The carry left after the top digit is dropped, and that is the
      // reduction mod radix^m.
      std::int64_t sum = enc ? zk + ydig[k] + carry : zk - ydig[k] + carry;
      // carry is 0/1 when adding, 0/-1 when subtracting; one conditional correction either way.
      std::int64_t over = enc ? static_cast<std::int64_t>(sum >= static_cast<std::int64_t>(radix_))
                              : -static_cast<std::int64_t>(sum < 0);
      sum -= over * static_cast<std::int64_t>(radix_);
      carry = over;
      c[m - 1 - k] = static_cast<std::uint16_t>(sum);
    }
    if (enc) {
      // The old half has been used up in c, so it can be overwritten. src and z refer to A and B
      // and must not be read after these moves.
      A = std::move(B);
      B = std::move(c);
    } else {
      B = std::move(A);
      A = std::move(c);
    }
  }
  secure_wipe(s.data(), s.size());
  secure_wipe(y.data(), y.size());
  // Ten swaps are an even number, so A has u digits and B has v again, in the order of the input.
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

namespace {
// Lowest bit of each byte first: 0x05 becomes 1, 0, 1, 0, 0, 0, 0, 0.
std::vector<std::uint16_t> bits_of(std::span<const std::uint8_t> in) {
  std::vector<std::uint16_t> x(in.size() * 8);
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = (in[k / 8] >> (k % 8)) & 1;
  return x;
}
// Inverse of bits_of. The bits are OR-ed in, so out is cleared first; it needs room for x.size()
// bits.
void bytes_of(const std::vector<std::uint16_t>& x, std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), 0);
  for (std::size_t k = 0; k < x.size(); ++k) out[k / 8] |= static_cast<std::uint8_t>(x[k] << (k % 8));
}
}  // namespace

// On an error out is left untouched. Both paths read all of in before they write, so in and out
// may be the same buffer.
Status<Ff1Error> Ff1::le_bits(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                              std::span<const std::uint8_t> tweak, bool enc) {
  if (radix_ != 2) return err(Ff1Error::InvalidRadix);
  BRELM_ASSERT(in.size() == out.size(), "FF1 bit strings keep their length");
  const std::size_t n = in.size() * 8;
  // run handles what the integer path cannot: 2 bytes (16 numerals) come back as InvalidLength, 17
  // bytes (136 numerals) take the generic rounds, and an oversized tweak is refused there.
  if (n < min_len_ || n > kRadix2Max || tweak.size() > 0xffffffffULL) {
    auto r = run(bits_of(in), tweak, enc);
    if (!r.ok()) return err(r.error());
    bytes_of(r.value(), out);
    return {};
  }
  const std::size_t u = n / 2;
  auto bit = [&](std::size_t k) -> std::uint64_t { return (in[k / 8] >> (k % 8)) & 1; };
  std::uint64_t a = 0, b = 0;
  for (std::size_t k = 0; k < u; ++k) a = (a << 1) | bit(k);
  for (std::size_t k = u; k < n; ++k) b = (b << 1) | bit(k);
  run_radix2(a, b, n, tweak, enc);
  std::fill(out.begin(), out.end(), 0);
  // The highest bit of a goes back to numeral 0, undoing the packing above.
  for (std::size_t k = 0; k < u; ++k) out[k / 8] |= static_cast<std::uint8_t>(((a >> (u - 1 - k)) & 1) << (k % 8));
  for (std::size_t k = u; k < n; ++k) out[k / 8] |= static_cast<std::uint8_t>(((b >> (n - 1 - k)) & 1) << (k % 8));
  return {};
}

Status<Ff1Error> Ff1::encrypt_le_bits(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                      std::span<const std::uint8_t> tweak) {
  return le_bits(in, out, tweak, true);
}

Status<Ff1Error> Ff1::decrypt_le_bits(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                      std::span<const std::uint8_t> tweak) {
  return le_bits(in, out, tweak, false);
}

}  // namespace platform
