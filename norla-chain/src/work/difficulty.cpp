/*
 * Converts difficulty targets between the compact 32-bit form and full 256-bit values, and turns
 * targets into work that can be added up. A lower target is harder to meet and stands for more
 * work. Compact values expand to a target or to nothing if invalid, and work is computed from the
 * expanded form. Going back to compact drops low bits, so a round trip may give a smaller target.
 */
#include "norla_chain/work/difficulty.hpp"

#include <cstdio>
#include <ostream>

#include "platform/panic.hpp"

namespace norla_chain::work {

// The top byte is an exponent and the low bits a mantissa, giving mantissa * 256^(exponent -
// OFFSET). For 0x1f07ffff the exponent is 31, so the target is 0x07ffff shifted left by 224 bits.
std::optional<ExpandedDifficulty> CompactDifficulty::to_expanded() const {
  if (bits_ & SIGN_BIT) return std::nullopt;
  if (bits_ >= 0x23000000u) return std::nullopt;  // exponent 35 or more
  const std::int32_t exponent = static_cast<std::int32_t>(bits_ >> PRECISION);
  std::int32_t shift = exponent - OFFSET;
  std::uint64_t mantissa = bits_ & UNSIGNED_MANTISSA_MASK;
  // Shifted by 30 bytes, only two mantissa bytes fit in 256 bits, and at 31 only one. A mantissa
  // that fits is rewritten as the same value at shift 29; a larger one is rejected instead of
  // losing its high bits.
  if (shift == 30) {
    if (mantissa > 0xffff) return std::nullopt;
    mantissa *= 256;
    shift = 29;
  } else if (shift == 31) {
    if (mantissa > 0xff) return std::nullopt;
    mantissa *= 65536;
    shift = 29;
  } else if (exponent < OFFSET) {
    // Small exponents drop low mantissa bytes.
    mantissa >>= 8 * (OFFSET - exponent);
    // shift was negative on this path and must be zero before the unsigned cast below.
    shift = 0;
  }
  const U256 value = U256(mantissa) << static_cast<unsigned>(8 * shift);
  // Small exponents can push out the whole mantissa, as with 0x01001234, where 0x1234 is shifted
  // right by 16 bits.
  if (value.is_zero()) return std::nullopt;
  return ExpandedDifficulty(value);
}

std::optional<Work> CompactDifficulty::to_work() const {
  auto e = to_expanded();
  if (!e) return std::nullopt;
  return e->to_work();
}

// Returns limit divided by this target, so harder targets give larger numbers. Shifting left by 8
// drops the exponent byte, and the factor of 256 cancels in the division. Each exponent step is
// then worth 256: limit 0x1f07ffff against 0x1e07ffff gives 256.
double CompactDifficulty::relative_to(const ExpandedDifficulty& limit) const {
  const std::uint32_t l = limit.to_compact().bits();
  const std::uint32_t c = bits_;
  double d = static_cast<double>(static_cast<std::uint32_t>(l << 8)) / static_cast<double>(static_cast<std::uint32_t>(c << 8));
  int ce = static_cast<int>(c >> 24);
  const int le = static_cast<int>(l >> 24);
  for (; ce < le; ++ce) d *= 256.0;
  for (; ce > le; --ce) d /= 256.0;
  return d;
}

Result<CompactDifficulty, SerializationError> CompactDifficulty::dravo_deserialize(Reader& r) {
  NORLA_TRY(const std::uint32_t v, r.read_u32_le());
  return CompactDifficulty(v);
}

std::string CompactDifficulty::debug() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", bits_);
  auto e = to_expanded();
  return std::string("CompactDifficulty(") + buf + ", " + (e ? "Some(" + e->debug() + ")" : "None") + ")";
}

ExpandedDifficulty ExpandedDifficulty::from_hash(const block::Hash& hash) {
  return ExpandedDifficulty(U256::from_le_bytes(hash.bytes));
}

CompactDifficulty ExpandedDifficulty::to_compact() const {
  if (v_.is_zero()) platform::panic("Zero difficulty values are invalid");
  // One more byte than the bit length strictly needs keeps the 24-bit mantissa's sign bit clear.
  const unsigned size = v_.bits() / 8 + 1;
  U256 m;
  // At most 23 bits here means size is at most 3, so the subtraction cannot wrap; in the other
  // branch size is at least 4. For 0x80, size is 8 / 8 + 1 = 2 and the mantissa 0x8000, giving
  // 0x02008000.
  if (v_ <= U256(CompactDifficulty::UNSIGNED_MANTISSA_MASK)) m = v_ << (8 * (3 - size));
  else m = v_ >> (8 * (size - 3));
  if (m > U256(CompactDifficulty::UNSIGNED_MANTISSA_MASK)) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "mantissa 0x%llx must fit in its compact field",
                  static_cast<unsigned long long>(m.low_u64()));
    platform::panic(buf);
  }
  const std::uint32_t mantissa = static_cast<std::uint32_t>(m.low_u64());
  if (mantissa == 0) platform::panic("internal error: entered unreachable code: converted CompactDifficulty values must be valid");
  return CompactDifficulty(mantissa + (size << 24));
}

std::optional<Work> ExpandedDifficulty::to_work() const {
  // 2^256 / (T + 1) without representing 2^256; T + 1 itself would overflow only for the largest value.
  if (v_ == U256::max()) return Work(1);
  // ~T equals 2^256 - 1 - T, so dividing by T + 1 and adding 1 gives the wanted quotient. For T =
  // 2^255 - 1 that is 1 + 1 = 2.
  const U256 w = (~v_) / (v_ + U256(1)) + U256(1);
  auto small = w.to_u128();
  // Easy to reach with tiny targets: T = 2^128 - 1 would need work of 2^128, one more than 128
  // bits hold.
  if (!small) return std::nullopt;
  return Work(*small);
}

bool ExpandedDifficulty::is_met_by(const block::Hash& hash) const { return from_hash(hash) <= *this; }

std::ostream& operator<<(std::ostream& os, const ExpandedDifficulty& d) {
  const std::string hex = d.to_string();
  // write() ignores the field width, so it is cleared by hand to keep it from affecting the next
  // output.
  os.width(0);
  return os.write(hex.data(), static_cast<std::streamsize>(hex.size()));
}

std::string ExpandedDifficulty::debug() const { return "ExpandedDifficulty(\"" + v_.to_hex64() + "\")"; }

ExpandedDifficulty mainnet_target_difficulty_limit() {
  const U256 limit = (U256(1) << 243) - U256(1);
  // The round trip reduces the limit to what the compact form can express: 2^243 - 1 becomes
  // 0x1f07ffff, which expands to 0x07ffff followed by 224 zero bits.
  auto back = ExpandedDifficulty(limit).to_compact().to_expanded();
  if (!back) platform::panic("difficulty limits are valid expanded values");
  return *back;
}

PartialCumulativeWork PartialCumulativeWork::operator+(Work w) const {
  const u128 s = v_ + w.as_u128();
  // An unsigned sum smaller than one of its terms has wrapped.
  if (s < v_) platform::panic("Work values do not overflow");
  return PartialCumulativeWork(s);
}

PartialCumulativeWork PartialCumulativeWork::operator-(Work w) const {
  if (w.as_u128() > v_)
    platform::panic(
        "PartialCumulativeWork values do not underflow: all subtracted Work values must have been previously added to "
        "the PartialCumulativeWork");
  return PartialCumulativeWork(v_ - w.as_u128());
}

// Digits come out lowest first, so each goes in at the front. Zero is handled apart because the
// loop would produce an empty string.
std::string u128_to_string(u128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

}  // namespace norla_chain::work
