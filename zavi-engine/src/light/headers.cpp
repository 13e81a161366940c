/*
 * Checks a run of raw block headers against the headers just before them and answers with the hash
 * and work of each. Context headers are decoded, linked and given targets first, filling a window
 * with the newest at the back. Each new header is then tested against that window for parent, time
 * and difficulty, and on its own for work and Equihash solution, before it joins the window for
 * the next one. The first failure ends the call with one typed error and no partial answer.
 */
#include "zavi_engine/light_headers.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "equihash/verify.hpp"
#include "norla_chain/block/genesis.hpp"
#include "platform/sha256.hpp"
#include "platform/hex.hpp"

namespace zavi_engine::light {

using platform::U256;
using platform::err;
using platform::json::JsonValue;

namespace {

namespace lhe = light_header_error;
template <class T>
using Checked = platform::Result<T, LightHeaderError>;

template <class Kind>
platform::Err<LightHeaderError> fail(Kind kind) {
  return err(LightHeaderError(std::move(kind)));
}

std::uint32_t read_u32_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

Bytes32 read32(const std::uint8_t* p) {
  Bytes32 out;
  std::memcpy(out.data(), p, 32);
  return out;
}

// The constant is text in reversed byte order, so the hash is reversed and encoded before the
// comparison.
bool is_production_genesis(const Bytes32& hash) {
  return platform::hex_encode_reversed(hash) == norla_chain::block::BRELM_GENESIS_HASH;
}

}  // namespace

Checked<std::vector<std::uint8_t>> decode_raw_header(std::string_view hex) {
  if (hex.size() != kRawHeaderHexDigits) return fail(lhe::RawLength{hex.size()});
  auto bytes = platform::hex_decode(hex);
  if (!bytes) return fail(lhe::Hex{bytes.error()});
  return std::move(bytes).value();
}

Checked<LightHeader> parse_light_header(std::span<const std::uint8_t> b) {
  // The size test comes first so that the three indexed reads stay in bounds. The bytes FD 40 05
  // are a CompactSize length: 0x0540, or 1344 solution bytes, starting at offset 143.
  if (b.size() != kRawHeaderBytes || b[140] != 0xFD || b[141] != 0x40 || b[142] != 0x05) return fail(lhe::Framing{});
  LightHeader h;
  h.version = static_cast<std::int32_t>(read_u32_le(b.data()));
  // The version is signed, so a value with its top bit set reads as negative and fails here too.
  if (h.version < 4) return fail(lhe::Version{h.version});
  h.prev_hash = read32(b.data() + 4);
  h.merkle_root = read32(b.data() + 36);
  h.commitments = read32(b.data() + 68);
  h.time = read_u32_le(b.data() + 100);
  h.bits = read_u32_le(b.data() + 104);
  h.nonce = read32(b.data() + 108);
  h.solution.assign(b.begin() + 143, b.end());
  // The hash covers the whole header, including the length prefix and the solution.
  h.hash = platform::sha256d(b);
  return h;
}

Checked<U256> compact_to_target(std::uint32_t b) {
  const std::uint32_t e = b >> 24;
  const std::uint32_t m = b & 0x007fffff;
  // Refuses the sign bit, a zero mantissa and any exponent above 0x20.
  if ((b & 0x00800000) != 0 || b >= 0x21000000 || m == 0) return fail(lhe::CompactBits{b});
  // e is at most 0x20 here, so the shift stays inside 256 bits.
  const U256 target = e >= 3 ? U256(m) << (8 * (e - 3)) : U256(m) >> (8 * (3 - e));
  // A small exponent can shift the whole mantissa away: e = 1 with m = 0xff gives 0xff >> 16 = 0.
  // The limit is compared in its encoded form, not as a target.
  if (target.is_zero() || b > kProductionLimitBits) return fail(lhe::TargetLimit{b});
  return target;
}

// Keeps the top three significant bytes and drops the rest, so encoding rounds a target down.
// expected_bits relies on this form because header bits must match it exactly.
std::uint32_t target_to_compact(const U256& target) {
  const auto be = target.to_be_bytes();
  std::size_t first = 0;
  while (first < 31 && be[first] == 0) ++first;
  std::uint32_t n = static_cast<std::uint32_t>(32 - first);
  std::uint32_t mantissa = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    mantissa <<= 8;
    // A target shorter than three bytes is padded with zero bytes on the right.
    if (first + i < 32) mantissa |= be[first + i];
  }
  // The mantissa's top bit is the sign, so it must stay clear. Target 0x80 first gives n = 1 and
  // 0x800000, which becomes n = 2 and 0x008000, or 0x02008000.
  if (mantissa & 0x00800000) {
    mantissa >>= 8;
    ++n;
  }
  return n << 24 | mantissa;
}

U256 production_limit() { return U256(0x0fffff) << 232; }

// Takes up to kMedianSpan times going back from the newest header, after passing over skip
// headers. With an even count the upper middle wins: of four sorted times, index 2 is returned.
std::uint32_t window_median_time(const HeaderWindow& window, std::size_t skip) {
  std::vector<std::uint32_t> times;
  times.reserve(kMedianSpan);
  std::size_t seen = 0;
  for (auto it = window.rbegin(); it != window.rend() && times.size() < kMedianSpan; ++it, ++seen)
    if (seen >= skip) times.push_back(it->header.time);
  if (times.empty()) return 0;  // callers never ask for the median of an empty range
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Averages the last kMeanWindow targets and scales the mean by a damped measure of how long those
// blocks took. Without enough headers the limit stands in for the mean. The window must not be
// empty, since its front may be read.
std::uint32_t expected_bits(const HeaderWindow& window, std::uint32_t height, std::uint32_t parent_median,
                            const U256& limit) {
  U256 mean = limit;
  if (height >= kMeanWindow + 1 && window.size() >= kMeanWindow) {
    // The sum of 102 targets can pass 2^256, so quotients and remainders are summed apart:
    // floor(sum / 102) = sum of quotients + floor(sum of remainders / 102), exactly.
    U256 quotients;
    std::uint64_t remainders = 0;
    for (auto it = window.rbegin(); it != window.rbegin() + kMeanWindow; ++it) {
      U256 q, r;
      U256::divmod(it->target, U256(kMeanWindow), q, r);
      quotients = quotients + q;
      // Each remainder is below 102, so the sum stays far inside 64 bits.
      remainders += r.low_u64();
    }
    mean = quotients + U256(remainders / kMeanWindow);
  }
  const std::uint32_t first_median =
      window.size() >= kMeanWindow + 1 ? window_median_time(window, kMeanWindow) : window.front().header.time;
  // Signed arithmetic lets a parent median older than the first one give a negative span instead
  // of wrapping.
  const std::int64_t actual = static_cast<std::int64_t>(parent_median) - static_cast<std::int64_t>(first_median);
  // Only a quarter of the deviation counts: a span 400 seconds too long adds 100. The clamp then
  // bounds the result.
  std::int64_t damped = kWindowTimespan + (actual - kWindowTimespan) / 4;
  damped = std::clamp(damped, kMinDampedTimespan, kMaxDampedTimespan);
  // Dividing before multiplying is part of the rule: the other order rounds differently and could
  // yield other bits.
  U256 next = (mean / U256(static_cast<std::uint64_t>(kWindowTimespan))) * U256(static_cast<std::uint64_t>(damped));
  if (next > limit) next = limit;
  return target_to_compact(next);
}

// The hash is read as a little-endian number, so its last byte weighs most. A hash equal to the
// target passes.
bool hash_meets_target(const Bytes32& hash, const U256& target) { return U256::from_le_bytes(hash) <= target; }

// The largest target is handled apart because t + 1 would wrap to zero and become the divisor. For
// t = 2^255 - 1 the formula gives 1 + 1 = 2.
U256 header_work(const U256& target) {
  // 2^256 = (2^256 - 1 - t) + (t + 1), so floor(2^256 / (t + 1)) = floor(~t / (t + 1)) + 1.
  if (target == U256::max()) return U256(1);
  return (~target) / (target + U256(1)) + U256(1);
}

platform::Result<std::uint64_t, ClockError> wall_clock_seconds(const platform::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return err(ClockError(clock_error::BeforeEpoch{}));
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

Checked<JsonValue> check_light_headers(std::uint32_t height, const std::vector<std::string>& context,
                                       const std::vector<std::string>& headers) {
  return check_light_headers(height, context, headers, *platform::system_clock());
}

Checked<JsonValue> check_light_headers(std::uint32_t height, const std::vector<std::string>& context,
                                       const std::vector<std::string>& headers, const platform::Clock& clock) {
  const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(headers.size(), 0xFFFFFFFFu));
  // For height 0xFFFFFFFF and two headers, last wraps to 0, which is below height.
  const std::uint32_t last = height + count - 1;  // wraps on purpose: a wrapped sum fails the range test
  if (headers.empty() || headers.size() > kMaxHeadersPerCall ||
      context.size() != std::min<std::size_t>(height, kContextDepth) || last < height || last > 0x7FFFFFFFu)
    return fail(lhe::Range{});

  HeaderWindow window;
  for (const auto& hex : context) {
    auto raw = decode_raw_header(hex);
    if (!raw) return err(std::move(raw).error());
    auto parsed = parse_light_header(raw.value());
    if (!parsed) return err(std::move(parsed).error());
    if (!window.empty()) {
      if (window.back().header.hash != parsed->prev_hash) return fail(lhe::ContextLink{});
    } else if (context.size() == height && !is_production_genesis(parsed->hash)) {
      // A context as long as the height reaches back to block 0, so its first header has to be the
      // genesis block.
      return fail(lhe::ContextGenesis{});
    }
    auto target = compact_to_target(parsed->bits);
    if (!target) return err(std::move(target).error());
    window.push_back({std::move(parsed).value(), target.value()});
  }

  // Read once, so that the whole batch is judged against the same moment.
  auto now = wall_clock_seconds(clock);
  if (!now) return fail(lhe::Clock{now.error()});
  const U256 limit = production_limit();
  std::vector<JsonValue> answer;
  answer.reserve(headers.size());

  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::uint32_t h = height + static_cast<std::uint32_t>(i);
    auto raw = decode_raw_header(headers[i]);
    if (!raw) return err(std::move(raw).error());
    auto parsed = parse_light_header(raw.value());
    if (!parsed) return err(std::move(parsed).error());
    const LightHeader& header = parsed.value();
    auto target = compact_to_target(header.bits);
    if (!target) return err(std::move(target).error());

    // Block 0 has no parent, so its fixed hash replaces the link, time and difficulty rules. Work
    // and solution are still checked below.
    if (h == 0) {
      if (!is_production_genesis(header.hash)) return fail(lhe::Genesis{});
    } else {
      if (window.empty()) return fail(lhe::EmptyContext{});
      // Both times are widened to 64 bits so that adding the allowance to the median cannot wrap
      // at 32 bits.
      const std::uint64_t median = window_median_time(window, 0);
      const std::uint64_t time = header.time;
      if (window.back().header.hash != header.prev_hash || time <= median || time > median + kMaxTimeAfterMedian ||
          time > now.value() + kMaxFutureTime)
        return fail(lhe::ParentOrTime{});
      const std::uint32_t expected = expected_bits(window, h, static_cast<std::uint32_t>(median), limit);
      if (header.bits != expected) return fail(lhe::Difficulty{header.bits, expected});
    }

    if (!hash_meets_target(header.hash, target.value())) return fail(lhe::Work{});

    const std::span<const std::uint8_t> bytes(raw.value());
    // The solver input is split as the header lays it out: 108 bytes before the nonce, then the 32
    // nonce bytes.
    auto solved = equihash::check_solution(200, 9, bytes.first(108), bytes.subspan(108, 32), header.solution);
    if (!solved) return fail(lhe::Solution{solved.error()});

    answer.push_back(platform::json::json_object({
        {"hash", platform::json::json_string(platform::hex_encode_reversed(header.hash))},
        {"work", platform::json::json_string(header_work(target.value()).to_decimal())},
    }));
    // This move empties parsed, which header refers to, so the answer entry has to be built first.
    window.push_back({std::move(parsed).value(), target.value()});
    if (window.size() > kContextDepth) window.pop_front();
  }
  return platform::json::json_array(std::move(answer));
}

}  // namespace zavi_engine::light
