#pragma once
// Windowed NAF scalar multiplication for any group whose points offer the identity (value
// initialisation), dbl(), + and -, and whose scalars have a little-endian byte encoding
// (to_bytes()). Variable time: it skips zero digits and branches on digit signs, so it is for
// public scalars; secret scalars take the constant-time multiplication of marso_curves.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/panic.hpp"

namespace group {

// Reads bytes as 64-bit little-endian limbs, moving forward one limb at a time.
class LimbCursor {
 public:
  static LimbCursor open(std::span<const std::uint8_t> bytes);
  // idx must be the current limb or the next one; returns (limb idx, limb idx + 1).
  std::pair<std::uint64_t, std::uint64_t> limbs_at(std::uint64_t idx);

 private:
  static std::uint64_t take(std::span<const std::uint8_t>& rest);
  std::span<const std::uint8_t> rest_;
  std::uint64_t cur_idx_ = 0, cur_ = 0, next_ = 0;
};

// Window-4 digits of the encoded integer, least significant first (8n to 8n + 3 entries).
void recode_window_naf(std::vector<std::int64_t>& digits, std::span<const std::uint8_t> encoding);

// table[i] = (2i + 1) * base for i < 2^(w-1); the buffer is cleared and refilled.
template <class G>
void build_odd_multiple_table(std::vector<G>& table, G base, unsigned w) {
  table.clear();
  const std::size_t n = std::size_t{1} << (w - 1);
  table.reserve(n);
  const G d = base.dbl();
  for (std::size_t i = 0; i < n; ++i) {
    table.push_back(base);
    base = base + d;
  }
}

template <class G>
G evaluate_window_naf(const std::vector<G>& table, const std::vector<std::int64_t>& digits) {
  G r{};
  bool started = false;
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (started) r = r.dbl();
    const std::int64_t d = digits[i];
    if (d == 0) continue;
    const std::uint64_t idx = static_cast<std::uint64_t>(d > 0 ? d : -d) / 2;
    if (idx >= table.size())
      ::platform::panic("index out of bounds: the len is " + std::to_string(table.size()) + " but the index is " +
                        std::to_string(idx));
    r = d > 0 ? r + table[idx] : r - table[idx];
    started = true;
  }
  return r;
}

template <class G>
class PreparedBase {
 public:
  explicit PreparedBase(const G& base) { build_odd_multiple_table(table_, base, 4); }
  const std::vector<G>& table() const { return table_; }

 private:
  std::vector<G> table_;
};

class PreparedScalar {
 public:
  template <class S>
  explicit PreparedScalar(const S& scalar) {
    const auto enc = scalar.to_bytes();
    recode_window_naf(digits_, enc);
  }
  const std::vector<std::int64_t>& digits() const { return digits_; }

 private:
  std::vector<std::int64_t> digits_;
};

template <class G>
G operator*(const PreparedBase<G>& b, const PreparedScalar& s) {
  return evaluate_window_naf(b.table(), s.digits());
}
template <class G>
G multiply_prepared_scalar(const G& p, const PreparedScalar& s) {
  std::vector<G> table;
  build_odd_multiple_table(table, p, 4);
  return evaluate_window_naf(table, s.digits());
}
template <class G, class S>
G multiply_window_naf(const G& p, const S& scalar) {
  std::vector<std::int64_t> digits;
  const auto enc = scalar.to_bytes();
  recode_window_naf(digits, enc);
  std::vector<G> table;
  build_odd_multiple_table(table, p, 4);
  return evaluate_window_naf(table, digits);
}

}  // namespace group
