/*
 * Keeps a tree of Bitcoin headers that grows from one bootstrap header and follows the branch with
 * the most work. bootstrap_header_chain must create the chain first; add_bitcoin_header then
 * checks each new header against its stored parent and moves best_hash when the new branch wins.
 * Lookups by height start at best_hash and go back through skip and parent links, so their answers
 * can change when the best branch does. Hashes are held in display order, which lets them be read
 * as big-endian numbers and compared with targets.
 */
#include "brelm_zavi/bitcoin_headers.hpp"

#include <algorithm>
#include <cstring>

#include "platform/hex.hpp"
#include "platform/panic.hpp"
#include "platform/sha256.hpp"
#include "le_read.hpp"

namespace brelm_zavi {
namespace {

using E = BitcoinHeaderError;

Hash32 reversed(const std::uint8_t* p) {
  Hash32 h;
  for (int i = 0; i < 32; ++i) h[i] = p[31 - i];
  return h;
}

// A version is refused from the listed height on: version 3 passes at 388,380 and fails at
// 388,381. The version is signed, so negative ones count as obsolete after the first limit.
bool version_obsolete(std::int32_t version, std::uint32_t height) {
  return (version < 2 && height >= 227'931) || (version < 3 && height >= 363'725) || (version < 4 && height >= 388'381);
}

// For hashes the chain itself recorded. A miss means broken internal state rather than bad input,
// hence the panic instead of an error.
const BitcoinHeaderEntry& entry_of(const BitcoinHeaderChain& chain, const Hash32& hash) {
  const BitcoinHeaderEntry* e = chain.headers.find(hash);
  if (!e) platform::panic("header chain entry is stored");
  return *e;
}

}  // namespace

const BitcoinChainParams& bitcoin_mainnet_params() {
  static const BitcoinChainParams params = [] {
    BitcoinChainParams p;
    // The limit is 2^224 - 1. Its compact form is 0x1D00FFFF, which loses the low bits.
    p.pow_limit = U256::from_limbs(~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, 0x0000'0000'FFFF'FFFFull);
    return p;
  }();
  return params;
}

const HeaderBytes& bitcoin_genesis_header() {
  static const HeaderBytes header = [] {
    auto bytes = platform::hex_decode(
        "0100000000000000000000000000000000000000000000000000000000000000000000003ba3edfd7a7b12b27ac72c3e67768f617fc81"
        "bc3888a51323a9fb8aa4b1e5e4a29ab5f49ffff001d1dac2b7c");
    if (!bytes.ok() || bytes->size() != 80) platform::panic("built-in Bitcoin genesis header decodes");
    HeaderBytes h;
    std::copy(bytes->begin(), bytes->end(), h.begin());
    return h;
  }();
  return header;
}

// Only splits the fields and checks nothing. The last four bytes, the nonce, are not kept but do
// count towards the hash.
BitcoinHeader parse_bitcoin_header(const HeaderBytes& b) {
  BitcoinHeader h;
  h.hash = reversed(platform::sha256d(b).data());
  h.version = static_cast<std::int32_t>(rd32(b.data()));
  h.prev_hash = reversed(b.data() + 4);
  h.merkle_root = reversed(b.data() + 36);
  h.time = rd32(b.data() + 68);
  h.bits = rd32(b.data() + 72);
  return h;
}

// Packs a target into a size byte and a 23-bit mantissa, rounding down by cutting off low bytes.
std::uint32_t compact_from_target(const U256& target) {
  std::uint32_t size = (target.bits() + 7) / 8;
  std::uint64_t mantissa;
  if (size <= 3) {
    mantissa = target.low_u64() << (8 * (3 - size));
  } else {
    mantissa = (target >> (8 * (size - 3))).low_u64();
  }
  // Bit 23 is the sign in this format, so a mantissa that sets it moves down one byte and the size
  // grows by one. For 2^224 - 1 the size is 28 and the mantissa 0xFFFFFF; they become 29 and
  // 0xFFFF.
  if (mantissa & 0x0080'0000) {
    mantissa >>= 8;
    ++size;
  }
  return (size << 24) | static_cast<std::uint32_t>(mantissa & 0x007F'FFFF);
}

// Expands compact bits and refuses negative, zero, oversized and above-limit targets.
HeaderResult<U256> target_from_bits(const U256& pow_limit, std::uint32_t bits) {
  const std::uint32_t mantissa = bits & 0x007F'FFFF;
  if ((bits & 0x0080'0000) || mantissa == 0) return platform::err(E::InvalidTarget);
  const std::uint32_t e = bits >> 24;
  U256 target;
  if (e <= 3) {
    target = U256(mantissa >> (8 * (3 - e)));
  } else {
    auto t = U256(mantissa).checked_shl(8 * (e - 3));
    if (!t) return platform::err(E::InvalidTarget);
    target = *t;
  }
  if (target.is_zero() || target > pow_limit) return platform::err(E::InvalidTarget);
  // The round trip admits only the canonical form. 0x04000001 expands to 256, which packs to
  // 0x02010000, so it is refused.
  if (compact_from_target(target) != bits) return platform::err(E::InvalidTarget);
  return target;
}

// The expected number of hashes is 2^256 / (target + 1), but 2^256 does not fit the type. ~target
// / (target + 1) + 1 gives the same result: in 8 bits, target 15 gives 240 / 16 + 1 = 16, which is
// 256 / 16.
HeaderResult<U256> block_work(const U256& target) {
  auto t1 = target.checked_add(U256(1));
  if (!t1) return platform::err(E::WorkOverflow);
  auto work = (~target / *t1).checked_add(U256(1));
  if (!work) return platform::err(E::WorkOverflow);
  return *work;
}

// Scales the old target by the time the last period took, held between a quarter and four times
// the planned span. A period done in half the span halves the target. The result goes through the
// compact form, so it is rounded as header bits are.
HeaderResult<std::uint32_t> next_work_required(const BitcoinChainParams& params, std::uint32_t parent_bits,
                                               std::uint32_t parent_period_start_time, std::uint32_t parent_time) {
  auto old = target_from_bits(params.pow_limit, parent_bits);
  if (!old.ok()) return platform::err(old.error());
  // Signed 64-bit arithmetic, because the parent's time may be earlier than the period's start;
  // the clamp then lifts a negative span to the minimum.
  std::int64_t actual = std::int64_t{parent_time} - std::int64_t{parent_period_start_time};
  const std::int64_t span = params.target_timespan;
  actual = std::clamp<std::int64_t>(actual, span / 4, span * 4);
  auto product = old->checked_mul(U256(static_cast<std::uint64_t>(actual)));
  if (!product) return platform::err(E::WorkOverflow);
  U256 next = *product / U256(static_cast<std::uint64_t>(span));
  if (next.is_zero()) return platform::err(E::InvalidTarget);
  if (next > params.pow_limit) next = params.pow_limit;
  return compact_from_target(next);
}

// Picks the height a header's skip link points to. n & (n - 1) clears the lowest set bit, so 12
// goes to 8, while odd 13 goes 12, 8, 0 and then plus one to 1. The result is below h for any h
// above 0, so following links makes progress.
std::uint32_t skip_height(std::uint32_t h) {
  auto f = [](std::uint32_t n) { return n & (n - 1); };
  if (h < 2) return 0;
  if (h % 2 == 0) return f(h);
  return f(f(h - 1)) + 1;
}

// Empty if the height lies below the bootstrap header, above start, or if start is unknown.
std::optional<Hash32> bitcoin_ancestor_hash(const BitcoinHeaderChain& chain, const Hash32& start, std::uint32_t height) {
  if (height < chain.bootstrap_height) return std::nullopt;
  const BitcoinHeaderEntry* cur = chain.headers.find(start);
  if (!cur || height > cur->point.height) return std::nullopt;
  while (cur->point.height != height) {
    if (cur->skip_hash) {
      const BitcoinHeaderEntry* skip = chain.headers.find(*cur->skip_hash);
      // A skip that would land below the wanted height is passed over in favour of the parent, so
      // the walk cannot overshoot.
      if (skip && skip->point.height >= height) {
        cur = skip;
        continue;
      }
    }
    const BitcoinHeaderEntry* parent = chain.headers.find(cur->prev_hash);
    if (!parent) return std::nullopt;
    cur = parent;
  }
  return cur->point.hash;
}

HeaderPoint best_bitcoin_header(const BitcoinHeaderChain& chain) { return entry_of(chain, chain.best_hash).point; }

std::optional<HeaderPoint> active_bitcoin_header_at(const BitcoinHeaderChain& chain, std::uint32_t height) {
  auto h = bitcoin_ancestor_hash(chain, chain.best_hash, height);
  if (!h) return std::nullopt;
  return entry_of(chain, *h).point;
}

// Empty unless hash is the best chain's block at that height. The tip itself counts as one: with
// the tip at 105, height 100 has 6.
std::optional<std::uint32_t> bitcoin_confirmations(const BitcoinHeaderChain& chain, std::uint32_t height,
                                                   const Hash32& hash) {
  auto point = active_bitcoin_header_at(chain, height);
  if (!point || point->hash != hash) return std::nullopt;
  return best_bitcoin_header(chain).height - height + 1;
}

// Median of up to 11 timestamps ending with entry's own; with 11 it is the sixth in sorted order.
std::uint32_t median_time_past(const BitcoinHeaderChain& chain, const BitcoinHeaderEntry& entry) {
  std::vector<std::uint32_t> times;
  const BitcoinHeaderEntry* cur = &entry;
  bool reached_bootstrap = false;
  while (times.size() < 11) {
    times.push_back(cur->point.time);
    if (cur->point.height == chain.bootstrap_height) {
      reached_bootstrap = true;
      break;
    }
    cur = &entry_of(chain, cur->prev_hash);
  }
  if (reached_bootstrap && times.size() < 11 && chain.bootstrap_times.size() >= 2) {
    // Near the bootstrap, earlier times come from its saved list, newest first. The list's last
    // element is the bootstrap header's own time, already taken by the loop above, so it is
    // skipped.
    for (std::size_t i = chain.bootstrap_times.size() - 1; i-- > 0 && times.size() < 11;)
      times.push_back(chain.bootstrap_times[i]);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

namespace {

// Is (work, hash) a better tip than the current best?
bool better_tip(const Hash32& work, const Hash32& hash, const BitcoinHeaderEntry& best) {
  // Equal work is settled by the lower hash, so the same set of headers yields the same tip in
  // whatever order they arrive.
  const U256 a = U256::from_be_bytes(work), b = U256::from_be_bytes(best.point.chainwork);
  return a > b || (a == b && hash < best.point.hash);
}

}  // namespace

// Every check comes before the first write, so an error leaves the chain unchanged.
HeaderResult<HeaderPoint> add_bitcoin_header(BitcoinHeaderChain& chain, const HeaderBytes& bytes, bool check_time,
                                            std::uint32_t now) {
  const BitcoinHeader h = parse_bitcoin_header(bytes);
  if (check_time) {
    // Adding in 64 bits keeps a clock near the 32-bit end from wrapping to a tiny limit.
    const std::uint64_t limit = std::min<std::uint64_t>(std::uint64_t{now} + 7'200, 0xFFFF'FFFFu);
    if (h.time > limit) return platform::err(E::TimeTooNew);
  }
  if (chain.headers.empty()) return platform::err(E::UnknownParent);
  // A header already stored returns its existing point and changes nothing.
  if (const BitcoinHeaderEntry* known = chain.headers.find(h.hash)) return known->point;
  const BitcoinHeaderEntry* parent = chain.headers.find(h.prev_hash);
  if (!parent) return platform::err(E::UnknownParent);
  if (parent->point.height == 0xFFFF'FFFFu) return platform::err(E::HeightOverflow);
  const std::uint32_t height = parent->point.height + 1;
  if (version_obsolete(h.version, height)) return platform::err(E::ObsoleteVersion);

  // Between retargets a header must repeat its parent's bits exactly; at a multiple of the
  // interval they are recomputed from the period the parent closes.
  std::uint32_t required = parent->point.bits;
  if (height % chain.retarget_interval == 0) {
    BitcoinChainParams params{chain.pow_limit, chain.retarget_interval, chain.target_timespan};
    auto r = next_work_required(params, parent->point.bits, parent->period_start_time, parent->point.time);
    if (!r.ok()) return platform::err(r.error());
    required = *r;
  }
  if (h.bits != required) return platform::err(E::UnexpectedBits);
  // The time must be later than the median, not equal to it.
  if (median_time_past(chain, *parent) >= h.time) return platform::err(E::TimeTooOld);
  auto target = target_from_bits(chain.pow_limit, h.bits);
  if (!target.ok()) return platform::err(target.error());
  if (U256::from_be_bytes(h.hash) > *target) return platform::err(E::HighHash);

  U256 work;
  // Work depends only on the bits, so one division serves every header that shares them.
  if (const U256* cached = chain.work_by_bits.find(h.bits)) {
    work = *cached;
  } else {
    auto w = block_work(*target);
    if (!w.ok()) return platform::err(w.error());
    work = *w;
  }
  auto chainwork = U256::from_be_bytes(parent->point.chainwork).checked_add(work);
  if (!chainwork) return platform::err(E::WorkOverflow);

  BitcoinHeaderEntry entry;
  entry.point = HeaderPoint{height, h.hash, h.merkle_root, h.time, h.bits, chainwork->to_be_bytes()};
  entry.prev_hash = h.prev_hash;
  entry.period_start_time = height % chain.retarget_interval == 0 ? h.time : parent->period_start_time;
  // Searched from the parent because the new entry is not stored yet. It stays empty when the skip
  // height lies below the bootstrap.
  entry.skip_hash = bitcoin_ancestor_hash(chain, parent->point.hash, skip_height(height));

  if (better_tip(entry.point.chainwork, entry.point.hash, entry_of(chain, chain.best_hash))) chain.best_hash = h.hash;
  // Copied first, because the entry is moved into the map on the next line.
  const HeaderPoint point = entry.point;
  chain.headers.insert(h.hash, std::move(entry));
  if (!chain.work_by_bits.contains(h.bits)) chain.work_by_bits.insert(h.bits, work);
  return point;
}

// All or nothing: headers go into a copy that replaces the chain only if every one passes. Later
// headers may build on earlier ones in the batch. The returned point is the best tip, which need
// not be the last header added.
HeaderResult<HeaderPoint> add_bitcoin_headers(BitcoinHeaderChain& chain, std::span<const std::uint8_t> bytes,
                                             std::size_t count, bool check_time, std::uint32_t now) {
  if (count < 1 || count > 2000) return platform::err(E::BatchSize);
  if (bytes.size() != count * 80) return platform::err(E::BatchSize);
  BitcoinHeaderChain copy = chain;
  for (std::size_t i = 0; i < count; ++i) {
    HeaderBytes h;
    std::memcpy(h.data(), bytes.data() + i * 80, 80);
    auto r = add_bitcoin_header(copy, h, check_time, now);
    if (!r.ok()) return platform::err(r.error());
  }
  chain = std::move(copy);
  return best_bitcoin_header(chain);
}

// Starts a chain from a header whose ancestors are not held, so its total work, earlier times and
// period start come from the caller and can only be checked for consistency.
HeaderResult<BitcoinHeaderChain> bootstrap_header_chain(const BitcoinHeaderBootstrap& b) {
  const BitcoinChainParams& params = bitcoin_mainnet_params();
  if (b.height == 0 && b.header != bitcoin_genesis_header()) return platform::err(E::InvalidBootstrap);
  const BitcoinHeader h = parse_bitcoin_header(b.header);
  auto target = target_from_bits(params.pow_limit, h.bits);
  if (!target.ok()) return platform::err(target.error());
  auto work = block_work(*target);
  if (!work.ok()) return platform::err(work.error());
  if (version_obsolete(h.version, b.height)) return platform::err(E::InvalidBootstrap);
  const U256 chainwork = U256::from_be_bytes(b.chainwork);
  if (U256::from_be_bytes(h.hash) > *target) return platform::err(E::InvalidBootstrap);
  // The total must cover at least this header's own work, and at height 0 it must equal it.
  if (chainwork < *work || (b.height == 0 && chainwork != *work)) return platform::err(E::InvalidBootstrap);
  // Times run up to the header's own, one for each block back to genesis but at most 11: height 4
  // needs 5.
  if (b.times.size() != std::min<std::uint32_t>(b.height, 10) + 1u || b.times.back() != h.time)
    return platform::err(E::InvalidBootstrap);
  if (b.height % params.retarget_interval == 0 && b.period_start_time != h.time) return platform::err(E::InvalidBootstrap);
  if (b.height == 0 && h.prev_hash != Hash32{}) return platform::err(E::InvalidBootstrap);

  // The commitment covers every bootstrap input and the chain parameters, so a change to a field,
  // its byte order or its position gives a different value.
  const auto height_le = le32(b.height);
  std::vector<std::uint8_t> times;
  for (auto t : b.times) {
    const auto le = le32(t);
    times.insert(times.end(), le.begin(), le.end());
  }
  const auto period_le = le32(b.period_start_time);
  const auto limit_be = params.pow_limit.to_be_bytes();
  const auto interval_le = le32(params.retarget_interval);
  const auto span_le = le32(params.target_timespan);

  BitcoinHeaderChain chain;
  chain.bootstrap_commitment = zavi_tagged_hash(
      "bitcoin-header-bootstrap-v1", {height_le, b.header, b.chainwork, times, period_le, limit_be, interval_le, span_le});
  BitcoinHeaderEntry entry;
  entry.point = HeaderPoint{b.height, h.hash, h.merkle_root, h.time, h.bits, b.chainwork};
  entry.prev_hash = h.prev_hash;
  entry.period_start_time = b.period_start_time;
  chain.headers.insert(h.hash, entry);
  chain.work_by_bits.insert(h.bits, *work);
  chain.bootstrap_times = b.times;
  chain.pow_limit = params.pow_limit;
  chain.retarget_interval = params.retarget_interval;
  chain.target_timespan = params.target_timespan;
  chain.best_hash = h.hash;
  chain.bootstrap_height = b.height;
  return chain;
}

}  // namespace brelm_zavi
