/*
 * Multiplies a point by a 256-bit scalar in signed-digit form: the scalar is read limb by limb and
 * recoded into odd digits and zeros, least significant first, a table of odd multiples of the
 * point is built, and the evaluation combines the two from the top digit down.
 */
#include "corvantile/util.hpp"

#include <cstring>

#include "platform/panic.hpp"

namespace corvantile {

namespace {
std::uint64_t load_padded(std::span<const std::uint8_t> b) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < b.size() && i < 8; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return v;
}
}  // namespace

std::uint64_t LimbReader::take() noexcept {
  if (rest_.empty()) return 0;
  const std::size_t n = rest_.size() < 8 ? rest_.size() : 8;
  const std::uint64_t v = load_padded(rest_.first(n));
  rest_ = rest_.subspan(n);
  return v;
}

LimbReader::LimbReader(std::span<const std::uint8_t> bytes) noexcept : rest_(bytes) {
  cur_ = take();
  next_ = take();
}

// Moves forward only, one limb at a time; past the end take gives 0, so next is 0 once cur is the
// last limb.
LimbReader::Pair LimbReader::get(std::size_t idx) {
  if (idx == cur_idx_) return {cur_, next_};
  if (idx != cur_idx_ + 1) ::platform::panic("assertion failed: [self.cur_idx, self.cur_idx + 1].contains(&idx)");
  ++cur_idx_;
  cur_ = next_;
  next_ = take();
  return {cur_, next_};
}

// An odd window value v below 8 is the digit itself; a larger one becomes v - 16 with a carry of
// 1, so digits lie in -7 to 7. The scalar 15 gives -1, three zeros, then 1: -1 + 16. The scalar
// must be below 2^255 for the last carry to be absorbed.
void wnaf_recode(std::vector<std::int64_t>& digits, std::span<const std::uint8_t, 32> scalar) {
  constexpr unsigned kW = 4;
  constexpr std::uint64_t kWidth = 1ULL << kW, kWindowMask = kWidth - 1;
  digits.clear();
  digits.reserve(256);
  LimbReader reader(scalar);
  std::uint64_t carry = 0;
  std::size_t pos = 0;
  while (pos < 256) {
    const auto [cur, next] = reader.get(pos / 64);
    const unsigned b = pos % 64;
    std::uint64_t bits = cur >> b;
    if (b + kW > 64) bits |= next << (64 - b);
    const std::uint64_t v = carry + (bits & kWindowMask);
    // An even v leaves the carry as it is: with carry 1 the bit here is 1, and 1 + 1 is 0 with
    // carry 1.
    if ((v & 1) == 0) {
      digits.push_back(0);
      pos += 1;
      continue;
    }
    if (v < kWidth / 2) {
      digits.push_back(static_cast<std::int64_t>(v));
      carry = 0;
    } else {
      digits.push_back(static_cast<std::int64_t>(v) - static_cast<std::int64_t>(kWidth));
      carry = 1;
    }
    digits.insert(digits.end(), kW - 1, 0);
    pos += kW;
  }
}

// table[i] is (2i + 1) p: for w = 4, eight entries from p to 15p.
void wnaf_odd_multiples_vartime(std::vector<MoraviPoint>& table, MoraviPoint p, unsigned w) {
  table.clear();
  table.reserve(std::size_t{1} << (w - 1));
  const MoraviPoint two_p = marso_curves::moravi_point_double(p);
  for (std::size_t i = 0; i < (std::size_t{1} << (w - 1)); ++i) {
    table.push_back(p);
    p = marso_curves::moravi_point_add(p, two_p);
  }
}

MoraviPoint wnaf_evaluate_vartime(std::span<const MoraviPoint> table, std::span<const std::int64_t> digits) {
  MoraviPoint acc{};
  bool started = false;
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (started) acc = marso_curves::moravi_point_double(acc);
    const std::int64_t d = digits[i];
    if (d == 0) continue;
    // Halving an odd magnitude gives its index: -5 gives 2, the entry 5p, which is then negated.
    const std::size_t idx = static_cast<std::size_t>(d > 0 ? d : -d) / 2;
    if (idx >= table.size()) ::platform::panic("index out of bounds: the wNAF table is too short");
    acc = marso_curves::moravi_point_add(acc, d > 0 ? table[idx] : -table[idx]);
    started = true;
  }
  return acc;
}

}  // namespace corvantile
