/*
 * Drives header parsing, compact targets, retargeting, bootstrapping and chain extension, plus
 * skip heights and error codes. Real main-network blocks 0 to 2 serve where proof of work has to
 * pass. Headers from synthetic() have no solved proof of work, so an expected HighHash means that
 * the checks made before the hash comparison were passed. Tests that extend from block 0 start
 * with genesis_chain(), while others bootstrap block 1's header at a made-up height to reach rules
 * that depend on height.
 */
#include <gtest/gtest.h>

#include "brelm_zavi/bitcoin_headers.hpp"
#include "brelm_zavi/errors.hpp"
#include "platform/hex.hpp"

using namespace brelm_zavi;
using E = BitcoinHeaderError;

namespace {

// Bitcoin main-network blocks 0, 1 and 2.
constexpr const char* kBlock1 =
    "010000006fe28c0ab6f1b372c1a6a246ae63f74f931e8365e15a089c68d6190000000000982051fd1e4ba744bbbe680e1fee14677ba1a3"
    "c3540bf7b1cdb606e857233e0e61bc6649ffff001d01e36299";
constexpr const char* kBlock2 =
    "010000004860eb18bf1b1620e37e9490fc8a427514416fd75159ab86688e9a8300000000d5fdcc541e25de1c7a5addedf24858b8bb665c"
    "9f36ef744ee42c316022c90f9bb0bc6649ffff001d08d2bd61";

// Turns a hex literal into a raw header. The copy writes as many bytes as were decoded, so the
// literal must not exceed the 80 bytes of a Bitcoin header.
HeaderBytes header(const char* hex) {
  auto b = platform::hex_decode(hex).value();
  HeaderBytes h;
  std::copy(b.begin(), b.end(), h.begin());
  return h;
}

std::string hex(const Hash32& h) { return platform::hex_encode(h); }

// Work of a single block at these compact bits, as the big-endian bytes that a bootstrap's
// chainwork field takes. The bits must be valid, since value() is taken without a check.
Hash32 work_of(std::uint32_t bits) {
  return block_work(target_from_bits(bitcoin_mainnet_params().pow_limit, bits).value()).value().to_be_bytes();
}

// Smallest chain the bootstrap accepts: one time, which is the header's own, a period starting at
// that time, and exactly one block's work.
BitcoinHeaderChain genesis_chain() {
  BitcoinHeaderBootstrap b;
  b.header = bitcoin_genesis_header();
  b.height = 0;
  b.times = {1231006505};
  b.period_start_time = 1231006505;
  b.chainwork = work_of(0x1d00ffff);
  return bootstrap_header_chain(b).value();
}

// A header with chosen fields over a given parent (its proof of work is not solved).
HeaderBytes synthetic(const Hash32& prev_display, std::int32_t version, std::uint32_t time, std::uint32_t bits) {
  // Zero-filling matters: the Merkle root (bytes 36 to 67) and the nonce (bytes 76 to 79) are
  // never set below.
  HeaderBytes h{};
  for (int i = 0; i < 4; ++i) h[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(version) >> (8 * i));
  // Hashes are held in display order but a raw header stores them reversed, so display byte 31
  // lands at offset 4.
  for (int i = 0; i < 32; ++i) h[4 + i] = prev_display[31 - i];
  for (int i = 0; i < 4; ++i) h[68 + i] = static_cast<std::uint8_t>(time >> (8 * i));
  // Little-endian like the other integers: 0x1d00ffff is stored as ff ff 00 1d.
  for (int i = 0; i < 4; ++i) h[72 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return h;
}

}  // namespace

TEST(ZaviBitcoinHeaders, ParsesTheGenesisHeader) {
  const BitcoinHeader g = parse_bitcoin_header(bitcoin_genesis_header());
  // The zeros come first, which fixes the byte order of a parsed hash: it is the displayed one,
  // not the raw double SHA-256 output.
  EXPECT_EQ(hex(g.hash), "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
  EXPECT_EQ(hex(g.merkle_root), "4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b");
  EXPECT_EQ(g.prev_hash, Hash32{});
  EXPECT_EQ(g.time, 1231006505u);
  EXPECT_EQ(g.bits, 0x1d00ffffu);
  EXPECT_EQ(g.version, 1);
  EXPECT_EQ(hex(parse_bitcoin_header(header(kBlock1)).hash),
            "00000000839a8e6886ab5951d76f411475428afc90947ee320161bbf18eb6048");
}

TEST(ZaviBitcoinHeaders, TargetsAndWork) {
  const U256 limit = bitcoin_mainnet_params().pow_limit;
  EXPECT_EQ(limit.bits(), 224u);
  auto t = target_from_bits(limit, 0x1d00ffff);
  ASSERT_TRUE(t.ok());
  // The exponent 0x1d is 29, so the mantissa 0xffff moves up by 8 * (29 - 3) = 208 bits.
  EXPECT_EQ(*t, U256(0xffff).checked_shl(208).value());
  // Genesis work: 2^256 / (0xffff * 2^208 + 1) = 0x100010001.
  EXPECT_EQ(block_work(*t).value(), U256(0x100010001ull));
  // Bits pass only in the form the target would be encoded to again. 0x03000001 means target 1,
  // whose canonical form is 0x01010000, so the first is refused and the second accepted.
  // 0x01003456 shifts its mantissa right by 16 bits and leaves a target of zero.
  struct Case {
    std::uint32_t bits;
    bool ok;
  } cases[] = {
      {0x1d00ffff, true},  {0x1b0404cb, true},  {0x1e0000ff, false},  // same target as 0x1d00ff00, not canonical
      {0x1d00ff00, true},  {0x1d80ffff, false}, {0x1d000000, false},  // sign bit, zero mantissa
      {0x1d01ffff, false},                                            // above 2^224 - 1
      {0x2100ffff, false}, {0x03000001, false}, {0x01010000, true},   {0x02008000, true}, {0x01003456, false},
  };
  for (const auto& c : cases) EXPECT_EQ(target_from_bits(limit, c.bits).ok(), c.ok) << std::hex << c.bits;
  // The divisor is the target plus one, which no longer fits in 256 bits for the largest target.
  EXPECT_EQ(block_work(U256::max()).error(), E::WorkOverflow);
  EXPECT_EQ(block_work(U256{}).error(), E::WorkOverflow);  // (NOT 0) / 1 + 1 overflows
  // A one-byte encoding would be 0x01800000, where 0x80 falls on the sign bit. The encoder
  // therefore moves the mantissa down a byte and raises the exponent to 2.
  EXPECT_EQ(compact_from_target(U256(0x80)), 0x02008000u);
}

// The new target is the old one times the elapsed span over 1,209,600 seconds, with the span held
// between 302,400 and 4,838,400 seconds. The last two arguments are the period's first and last
// times.
TEST(ZaviBitcoinHeaders, Retarget) {
  const auto& p = bitcoin_mainnet_params();
  // Exactly two weeks: unchanged.
  EXPECT_EQ(next_work_required(p, 0x1b0404cb, 0, 1'209'600).value(), 0x1b0404cbu);
  // One second is clamped to a quarter: the target shrinks by four.
  EXPECT_EQ(next_work_required(p, 0x1b0404cb, 1000, 1001).value(), compact_from_target(
      target_from_bits(p.pow_limit, 0x1b0404cb).value() / U256(4)));
  // Ten weeks is clamped to four times; at the limit it stays at the limit.
  EXPECT_EQ(next_work_required(p, 0x1d00ffff, 0, 10 * 7 * 86'400).value(), 0x1d00ffffu);
  // Four times 0x3fffc0 is 0xffff00, so this target grows to exactly that of 0x1d00ffff. It shows
  // the fourfold clamp at work without the limit cutting the result.
  const U256 quarter = target_from_bits(p.pow_limit, 0x1c3fffc0).value();
  EXPECT_EQ(next_work_required(p, 0x1c3fffc0, 0, 10 * 7 * 86'400).value(),
            compact_from_target(quarter.checked_mul(U256(4)).value()));
  // A time before the period start counts as the shortest span.
  EXPECT_EQ(next_work_required(p, 0x1b0404cb, 5000, 1000).value(), next_work_required(p, 0x1b0404cb, 0, 1).value());
  // The old bits are decoded first; these carry the sign bit, so the error is returned instead of
  // a new target.
  EXPECT_EQ(next_work_required(p, 0x1d80ffff, 0, 1).error(), E::InvalidTarget);
}

TEST(ZaviBitcoinHeaders, BootstrapRules) {
  BitcoinHeaderBootstrap b;
  b.header = bitcoin_genesis_header();
  b.times = {1231006505};
  b.period_start_time = 1231006505;
  b.chainwork = work_of(0x1d00ffff);
  auto chain = bootstrap_header_chain(b);
  ASSERT_TRUE(chain.ok());
  EXPECT_EQ(hex(chain->best_hash), "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
  EXPECT_EQ(best_bitcoin_header(*chain).height, 0u);
  EXPECT_NE(chain->bootstrap_commitment, Hash32{});

  // Gives the error, or nullopt if the bootstrap is accepted, so a wrongly accepted case fails its
  // comparison instead of reading an error that does not exist.
  auto bad = [](BitcoinHeaderBootstrap x) { return bootstrap_header_chain(x).ok() ? std::nullopt : std::optional(bootstrap_header_chain(x).error()); };
  BitcoinHeaderBootstrap more_work = b;
  more_work.chainwork = U256::from_be_bytes(b.chainwork).checked_add(U256(1))->to_be_bytes();
  EXPECT_EQ(bad(more_work), E::InvalidBootstrap);  // genesis work must be exact
  BitcoinHeaderBootstrap wrong_time = b;
  wrong_time.times = {1};
  EXPECT_EQ(bad(wrong_time), E::InvalidBootstrap);
  BitcoinHeaderBootstrap wrong_period = b;
  // At height 0 the retarget period starts with the header itself, so no other start time is
  // allowed.
  wrong_period.period_start_time = 7;
  EXPECT_EQ(bad(wrong_period), E::InvalidBootstrap);
  BitcoinHeaderBootstrap not_genesis = b;
  not_genesis.header = header(kBlock1);
  EXPECT_EQ(bad(not_genesis), E::InvalidBootstrap);

  // Block 1 as a bootstrap at height 1000: 11 times are needed and the last must be its own.
  BitcoinHeaderBootstrap at1000;
  at1000.header = header(kBlock1);
  at1000.height = 1000;
  // Above height 0 the chainwork need not match the height: one block's work is accepted here at
  // height 1000.
  at1000.chainwork = work_of(0x1d00ffff);
  at1000.period_start_time = 1;
  at1000.times = std::vector<std::uint32_t>(10, 1231469000);
  EXPECT_EQ(bad(at1000), E::InvalidBootstrap);
  at1000.times.push_back(1231469665);
  EXPECT_TRUE(bootstrap_header_chain(at1000).ok());
  at1000.times.back() = 1231469664;
  EXPECT_EQ(bad(at1000), E::InvalidBootstrap);
  // A proof of work that misses its target.
  BitcoinHeaderBootstrap tampered = b;
  tampered.header = header(kBlock1);
  // Byte 79 is the last byte of the nonce. Flipping one bit changes the hash and leaves the
  // header's other fields intact.
  tampered.header[79] ^= 1;
  tampered.height = 5;
  // A bootstrap at height 5 needs six times, for heights 0 to 5, ending with the header's own.
  // Supplying them correctly leaves the proof of work as the rule that fails.
  tampered.times = {1, 2, 3, 4, 5, parse_bitcoin_header(tampered.header).time};
  EXPECT_EQ(bad(tampered), E::InvalidBootstrap);
}

TEST(ZaviBitcoinHeaders, ExtendsFromGenesisWithRealHeaders) {
  BitcoinHeaderChain chain = genesis_chain();
  // The copy is taken before the chain grows, to check further down that adding a header does not
  // reach into earlier copies.
  const BitcoinHeaderChain before = chain;
  auto p1 = add_bitcoin_header(chain, header(kBlock1), true, 1231469665);
  ASSERT_TRUE(p1.ok()) << static_cast<int>(p1.error());
  EXPECT_EQ(p1->height, 1u);
  // Chainwork accumulates from genesis: two blocks of equal difficulty give twice 0x100010001.
  EXPECT_EQ(U256::from_be_bytes(p1->chainwork), U256(2 * 0x100010001ull));
  // The earlier copy shares structure but does not see the new header.
  EXPECT_EQ(before.headers.size(), 1u);
  // Already stored: the same point, nothing changes.
  auto again = add_bitcoin_header(chain, header(kBlock1), false, 0);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *p1);
  EXPECT_EQ(chain.headers.size(), 2u);

  // The batch begins with block 1, which is already stored, so it also shows that a known header
  // does not stop the ones after it.
  std::vector<std::uint8_t> batch;
  for (const char* h : {kBlock1, kBlock2}) {
    auto b = platform::hex_decode(h).value();
    batch.insert(batch.end(), b.begin(), b.end());
  }
  auto best = add_bitcoin_headers(chain, batch, 2, false, 0);
  ASSERT_TRUE(best.ok());
  EXPECT_EQ(best->height, 2u);
  EXPECT_EQ(hex(best->hash), "000000006a625f06636b8bb6ac7b960a8d03705d1ace08b1a19da3fdcc99ddbd");
  // The block itself counts: with the tip at height 2, block 1 has 2 - 1 + 1 = 2 confirmations.
  EXPECT_EQ(bitcoin_confirmations(chain, 1, p1->hash), 2u);
  EXPECT_EQ(bitcoin_confirmations(chain, 2, best->hash), 1u);
  // Height and hash must belong together on the active chain. Block 1's hash at height 2 gives no
  // value, not zero.
  EXPECT_FALSE(bitcoin_confirmations(chain, 2, p1->hash).has_value());
  EXPECT_EQ(active_bitcoin_header_at(chain, 0)->hash, genesis_chain().best_hash);
  EXPECT_FALSE(active_bitcoin_header_at(chain, 3).has_value());
  EXPECT_EQ(bitcoin_ancestor_hash(chain, best->hash, 1), p1->hash);
}

TEST(ZaviBitcoinHeaders, EqualWorkTipsGoToTheSmallerHash) {
  // A sibling of block 1 with block 1's chainwork, entered as the best tip without its proof of work:
  // block 1 then ties on work and wins only with the smaller hash.
  const auto p1 = [] {
    // Block 1 is added to a throwaway chain to obtain its real point, whose height, time and
    // chainwork the sibling then copies.
    BitcoinHeaderChain c = genesis_chain();
    return add_bitcoin_header(c, header(kBlock1), false, 0).value();
  }();
  // A hash of all 0x00 sorts below block 1's and one of all 0xff above it, so the two rounds cover
  // both outcomes of the tie.
  for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xff}}) {
    SCOPED_TRACE(static_cast<int>(fill));
    BitcoinHeaderChain chain = genesis_chain();
    BitcoinHeaderEntry sibling;
    sibling.point = p1;
    sibling.point.hash.fill(fill);
    sibling.prev_hash = chain.best_hash;
    sibling.period_start_time = p1.time;
    // Inserted by hand because add_bitcoin_header would refuse a made-up hash. best_hash has to be
    // set as well, since inserting an entry does not choose the tip.
    chain.headers.insert(sibling.point.hash, sibling);
    chain.best_hash = sibling.point.hash;
    auto added = add_bitcoin_header(chain, header(kBlock1), false, 0);
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(added->chainwork, sibling.point.chainwork);
    EXPECT_EQ(chain.best_hash, fill == 0xff ? p1.hash : sibling.point.hash);
    // The losing header stays stored as a side branch: genesis, the sibling and block 1.
    EXPECT_EQ(chain.headers.size(), 3u);
  }
}

TEST(ZaviBitcoinHeaders, RuleFailuresLeaveTheChainAlone) {
  BitcoinHeaderChain chain = genesis_chain();
  const Hash32 g = chain.best_hash;
  const std::uint32_t t1 = 1231469665;
  // Time limits.
  EXPECT_EQ(add_bitcoin_header(chain, header(kBlock1), true, t1 - 7'201).error(), E::TimeTooNew);
  EXPECT_TRUE(add_bitcoin_header(chain, header(kBlock1), true, t1 - 7'200).ok());
  // The accepted header above extended the chain, so a fresh one is needed for the cases that
  // build on genesis and for the size checks below.
  chain = genesis_chain();
  // The time must be strictly above the median of past times. With only genesis stored the median
  // is 1231006505, so an equal time fails and 1231006506 passes.
  EXPECT_EQ(add_bitcoin_header(chain, synthetic(g, 1, 1231006505, 0x1d00ffff), false, 0).error(), E::TimeTooOld);
  EXPECT_EQ(add_bitcoin_header(chain, synthetic(g, 1, 1231006506, 0x1d00fffe), false, 0).error(), E::UnexpectedBits);
  EXPECT_EQ(add_bitcoin_header(chain, synthetic(g, 1, 1231006506, 0x1d00ffff), false, 0).error(), E::HighHash);
  EXPECT_EQ(add_bitcoin_header(chain, synthetic(Hash32{1}, 1, 1231006506, 0x1d00ffff), false, 0).error(), E::UnknownParent);
  // With now near the top every time passes the future check.
  EXPECT_EQ(add_bitcoin_header(chain, synthetic(g, 1, 0xFFFF'FFFF, 0x1d00ffff), true, 0xFFFF'FFFF - 7'000).error(),
            E::HighHash);
  EXPECT_EQ(chain.headers.size(), 1u);
  // A batch stops at the first error and keeps nothing.
  const HeaderBytes first = header(kBlock1);
  std::vector<std::uint8_t> batch(first.begin(), first.end());
  // This header builds on genesis, beside block 1, and has no valid proof of work. Block 1 ahead
  // of it is valid, so a size of 1 afterwards proves that an accepted header was dropped too.
  const auto bad = synthetic(g, 1, 1231006506, 0x1d00ffff);
  batch.insert(batch.end(), bad.begin(), bad.end());
  EXPECT_EQ(add_bitcoin_headers(chain, batch, 2, false, 0).error(), E::HighHash);
  EXPECT_EQ(chain.headers.size(), 1u);
  // The buffer matches the count and holds only zeros, so BatchSize shows that the count is judged
  // before the headers are. An empty batch is refused in the same way.
  EXPECT_EQ(add_bitcoin_headers(chain, std::vector<std::uint8_t>(2001 * 80), 2001, false, 0).error(), E::BatchSize);
  EXPECT_EQ(add_bitcoin_headers(chain, {}, 0, false, 0).error(), E::BatchSize);
}

TEST(ZaviBitcoinHeaders, VersionFloors) {
  // A bootstrap just below the first floor (block 1's header is version 1); a child at the floor with
  // too old a version is refused before any proof-of-work check.
  struct Case {
    // The child sits one above this height: version 1 still passes at 227,930, while 227,931 needs
    // at least version 2.
    std::uint32_t parent_height;
    std::int32_t version;
    bool obsolete;
  } cases[] = {{227'929, 1, false}, {227'930, 1, true}, {227'930, 2, false}};
  for (const auto& c : cases) {
    BitcoinHeaderBootstrap b;
    b.header = header(kBlock1);
    b.height = c.parent_height;
    b.chainwork = work_of(0x1d00ffff);
    b.times = std::vector<std::uint32_t>(10, 1231469000);
    b.times.push_back(1231469665);
    b.period_start_time = 1231469000;
    auto chain = bootstrap_header_chain(b);
    ASSERT_TRUE(chain.ok()) << c.parent_height;
    // The time is one second past the parent's and well above the median of 1231469000. The bits
    // stay the same because these heights are not multiples of 2016, where a retarget would fall.
    auto r = add_bitcoin_header(*chain, synthetic(chain->best_hash, c.version, 1231469666, 0x1d00ffff), false, 0);
    EXPECT_EQ(r.error(), c.obsolete ? E::ObsoleteVersion : E::HighHash) << c.parent_height;
  }
  // The bootstrap itself obeys the floors.
  BitcoinHeaderBootstrap b;
  b.header = header(kBlock1);
  b.height = 227'931;
  b.chainwork = work_of(0x1d00ffff);
  b.times = std::vector<std::uint32_t>(10, 1231469000);
  b.times.push_back(1231469665);
  EXPECT_EQ(bootstrap_header_chain(b).error(), E::InvalidBootstrap);
}

TEST(ZaviBitcoinHeaders, MedianOverTheBootstrapTimes) {
  // Bootstrap at height 5 with 6 times: the next header's median uses exactly those six.
  BitcoinHeaderBootstrap b;
  b.header = header(kBlock1);
  b.height = 5;
  b.chainwork = work_of(0x1d00ffff);
  // The header's own time comes last and is also the smallest, so a median taken without sorting
  // would give a different value.
  b.times = {1231469670, 1231469671, 1231469672, 1231469673, 1231469674, 1231469665};
  auto chain = bootstrap_header_chain(b).value();
  const auto* entry = chain.headers.find(chain.best_hash);
  // Sorted: ...665, 670, 671, 672, 673, 674 -> index 3.
  EXPECT_EQ(median_time_past(chain, *entry), 1231469672u);
  EXPECT_EQ(add_bitcoin_header(chain, synthetic(chain.best_hash, 1, 1231469672, 0x1d00ffff), false, 0).error(),
            E::TimeTooOld);
  EXPECT_EQ(add_bitcoin_header(chain, synthetic(chain.best_hash, 1, 1231469673, 0x1d00ffff), false, 0).error(),
            E::HighHash);
}

// An even height clears its lowest set bit, so 12 (1100 in binary) gives 8. An odd height n gives
// f(f(n - 1)) + 1: 2016 goes to 1984, then to 1920, and adding one makes 1921. Heights 0 and 1
// give 0.
TEST(ZaviBitcoinHeaders, SkipHeights) {
  EXPECT_EQ(skip_height(0), 0u);
  EXPECT_EQ(skip_height(1), 0u);
  EXPECT_EQ(skip_height(2), 0u);
  EXPECT_EQ(skip_height(12), 8u);
  EXPECT_EQ(skip_height(13), 1u);  // f(f(12)) + 1 = f(8) + 1
  EXPECT_EQ(skip_height(2017), 1921u);  // f(f(2016)) + 1
}

TEST(ZaviErrors, TextsAndBytes) {
  EXPECT_EQ(BtcSpvError::of(BtcSpvError::Kind::BitcoinHeaders).byte(), 15);
  EXPECT_EQ(BtcSpvError::of(BtcSpvError::Kind::Inactive).byte(), 10);
  EXPECT_EQ(BtcSpvError::of(BtcSpvError::Kind::PrivateCredit).byte(), 18);
  EXPECT_EQ(BtcSpvError::of(BtcSpvError::Kind::BitcoinDepth).message(), "BTC SPV v2: BitcoinDepth");
  // An asset error is wrapped inside a BtcSpvError yet shares the same byte range: Owner is 7 and
  // Collision 9, just below Inactive at 10, so one byte identifies either sort.
  EXPECT_EQ(BtcSpvError::asset(BtcError::Owner).message(), "BTC SPV v2: Asset(Owner)");
  EXPECT_EQ(BtcSpvError::asset(BtcError::Owner).byte(), 7);
  EXPECT_EQ(message(BtcError::Collision), "BTC: Collision");
  // from_byte writes its result through this reference. Starting from Frozen makes the later
  // change to Asset visible.
  BtcSpvError e = BtcSpvError::of(BtcSpvError::Kind::Frozen);
  EXPECT_FALSE(BtcSpvError::from_byte(19, e));
  ASSERT_TRUE(BtcSpvError::from_byte(9, e));
  EXPECT_EQ(e.kind(), BtcSpvError::Kind::Asset);
  EXPECT_EQ(e.asset_error(), BtcError::Collision);
}
