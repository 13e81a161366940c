#pragma once
// FF1 format-preserving encryption (NIST SP 800-38G) over AES-256. OpenSSL's AES runs on the processor's
// AES instructions when it has them and on its constant-time vector code otherwise.
//
// The rounds' work depends only on the lengths of the inputs; for power-of-two radices the numeral
// arithmetic uses shifts and masks, so no division instruction meets the data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

struct ff1_detail_access;

enum class Ff1Error : std::uint8_t {
  InvalidRadix,    // radix outside 2..=65536
  InvalidLength,   // numeral string shorter than the minimum for the radix, or longer than 2^32 - 1
  InvalidNumeral,  // a numeral not below the radix
  TweakTooLong,    // tweak of 2^32 bytes or more
};
std::string_view ff1_error_text(Ff1Error e);

class Ff1 {
 public:
  // radix^minlen >= 1,000,000 (20 numerals for radix 2).
  [[nodiscard]] static Result<Ff1, Ff1Error> create(std::span<const std::uint8_t, 32> key, std::uint32_t radix);
  Ff1(Ff1&&) noexcept;
  Ff1& operator=(Ff1&&) noexcept;
  ~Ff1();

  std::uint32_t radix() const { return radix_; }
  std::size_t min_length() const { return min_len_; }

  // One cipher object serves one thread at a time (the AES context is reused between blocks).
  // Numerals are most significant first within each half, as the standard writes them.
  [[nodiscard]] Result<std::vector<std::uint16_t>, Ff1Error> encrypt(std::span<const std::uint16_t> x,
                                                                      std::span<const std::uint8_t> tweak = {});
  [[nodiscard]] Result<std::vector<std::uint16_t>, Ff1Error> decrypt(std::span<const std::uint16_t> x,
                                                                      std::span<const std::uint8_t> tweak = {});

  // Radix 2 over a byte string read as bits: numeral k is bit (k mod 8) of byte (k div 8). `out` has the
  // length of `in`; the string has 8 * in.size() numerals.
  [[nodiscard]] Status<Ff1Error> encrypt_le_bits(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                                 std::span<const std::uint8_t> tweak = {});
  [[nodiscard]] Status<Ff1Error> decrypt_le_bits(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                                 std::span<const std::uint8_t> tweak = {});

  struct Impl;

 private:
  friend struct ff1_detail_access;
  Ff1(std::unique_ptr<Impl> impl, std::uint32_t radix, std::size_t min_len);
  Result<std::vector<std::uint16_t>, Ff1Error> run(std::span<const std::uint16_t> x, std::span<const std::uint8_t> tweak,
                                                   bool encrypt);
  // The ten rounds over the whole-string arithmetic, for any radix and length.
  Result<std::vector<std::uint16_t>, Ff1Error> run_generic(std::span<const std::uint16_t> x,
                                                           std::span<const std::uint8_t> tweak, bool encrypt);
  // Radix 2 with halves of at most 64 numerals, as integers (a, b); the checks are the caller's.
  Status<Ff1Error> le_bits(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                           std::span<const std::uint8_t> tweak, bool encrypt);
  void run_radix2(std::uint64_t& a, std::uint64_t& b, std::size_t n, std::span<const std::uint8_t> tweak,
                  bool encrypt);
  std::unique_ptr<Impl> impl_;
  std::uint32_t radix_;
  std::size_t min_len_;
};

}  // namespace platform
