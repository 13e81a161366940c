/*
 * Checks the miner-side inputs of a block template: the bytes and memo that go into the coinbase,
 * whether a miner address can be paid under given pool rules, and the cache that holds built
 * coinbase transactions. The setup tests run from single conversions up to the whole config path,
 * where a stub converter stands in for address parsing. The cache tests depend on call order,
 * because the height and reserve set by an earlier call decide whether later inserts are kept. No
 * state is shared between tests.
 */
#include <gtest/gtest.h>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_rpc/methods/types/get_block_template/construction.hpp"

namespace {

using namespace norla_rpc;
namespace tx = norla_chain::transaction;
using Kind = tx::MinerAddress::Kind;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(GetBlockTemplateMinerSetup, CoinbaseDataBytes) {
  struct Case {
    std::optional<std::string> extra;
    std::vector<std::uint8_t> want;
  };
  // 86 characters plus the six bytes of "NRLA: " give the 92 bytes expected at the end of this
  // test.
  const std::string longest(86, 'x');
  // Absent and empty extra data both give the bare tag, so the ": " separator appears only when
  // text follows it.
  const std::vector<Case> cases = {
      {std::nullopt, bytes("NRLA")},
      {std::string(), bytes("NRLA")},
      {std::string("pool 7"), bytes("NRLA: pool 7")},
      {std::string("00ff"), bytes("NRLA: 00ff")},  // kept as written, never hex-decoded
      {longest, bytes("NRLA: " + longest)},
  };
  for (const auto& c : cases) {
    // The placeholder tells the absent case from the empty one in a failure report, as both expect
    // the same bytes.
    SCOPED_TRACE(c.extra.value_or("<absent>"));
    EXPECT_EQ(coinbase_data_bytes(c.extra), c.want);
  }
  EXPECT_EQ(coinbase_data_bytes(longest).size(), 92u);
}

TEST(GetBlockTemplateMinerSetup, MemoPaddingAndLimit) {
  auto short_memo = memo_from_bytes("hi");
  ASSERT_TRUE(short_memo.ok());
  EXPECT_EQ((*short_memo)[0], 'h');
  EXPECT_EQ((*short_memo)[1], 'i');
  // Index 2 is the first byte after the text and 511 the last of the memo, so these two checks
  // cover both ends of the zero padding.
  EXPECT_EQ((*short_memo)[2], 0);
  EXPECT_EQ((*short_memo)[511], 0);
  EXPECT_TRUE(memo_from_bytes(std::string(512, 'm')).ok());
  // One byte over the limit: 512 is accepted just above, and 513 must fail rather than be cut
  // short.
  auto too_long = memo_from_bytes(std::string(513, 'm'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message(), "Memo length 513 is larger than maximum of 512");
  EXPECT_EQ(too_long.error().debug(), "MemoTooLong { length: 513 }");
}

TEST(GetBlockTemplateMinerSetup, FromConfig) {
  tx::MinerAddress converted;
  converted.kind = Kind::Transparent;
  converted.transparent.emplace();
  // Accepts exactly one text and hands back the prepared address, so these checks cover how the
  // setup uses a converter's result, not how addresses are parsed.
  const MinerAddressConverter ok = [&](std::string_view text) -> platform::Result<tx::MinerAddress, MinerAddressError> {
    if (text != "t1miner") return platform::err(MinerAddressError(miner_address_error::Unparsed{"unknown address"}));
    return converted;
  };

  auto missing = miner_setup_from_config({}, ok);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is<miner_setup_error::MissingMinerAddress>());
  EXPECT_EQ(missing.error().message(), "Missing miner address");

  // The converter's error must come through: message() gives its text alone, while debug() also
  // names the variant that wraps it.
  auto bad_address = miner_setup_from_config({std::string("zz"), std::nullopt, std::nullopt}, ok);
  ASSERT_FALSE(bad_address.ok());
  EXPECT_EQ(bad_address.error().debug(), "MinerAddress(\"unknown address\")");
  EXPECT_EQ(bad_address.error().message(), "unknown address");

  // The address is one the converter accepts, so the memo is the only possible cause of failure.
  auto bad_memo = miner_setup_from_config({std::string("t1miner"), std::nullopt, std::string(513, 'm')}, ok);
  ASSERT_FALSE(bad_memo.ok());
  EXPECT_TRUE(bad_memo.error().is<miner_setup_error::MemoTooLong>());
  EXPECT_EQ(bad_memo.error().message(), "Memo length 513 is larger than maximum of 512");

  auto setup = miner_setup_from_config({std::string("t1miner"), std::string("solo"), std::string("thanks")}, ok);
  // The streamed error() is evaluated only when the assertion fails, so it is not called on a
  // successful result.
  ASSERT_TRUE(setup.ok()) << setup.error().debug();
  EXPECT_EQ(setup->address.kind, Kind::Transparent);
  EXPECT_EQ(setup->coinbase_data, bytes("NRLA: solo"));
  ASSERT_TRUE(setup->memo.has_value());
  EXPECT_EQ((*setup->memo)[0], 't');
  EXPECT_TRUE(setup->reject_shielded_pools.empty());

  auto plain = miner_setup_from_config({std::string("t1miner"), std::nullopt, std::nullopt}, ok);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->coinbase_data, bytes("NRLA"));
  EXPECT_FALSE(plain->memo.has_value());
}

TEST(GetBlockTemplateMinerSetup, Randomisation) {
  MinerSetup a, b;
  randomize_coinbase_data(a);
  randomize_coinbase_data(b);
  // Six prefix bytes plus 32 generated ones make 38.
  ASSERT_EQ(a.coinbase_data.size(), 38u);
  EXPECT_EQ(std::vector<std::uint8_t>(a.coinbase_data.begin(), a.coinbase_data.begin() + 6), bytes("NRLA: "));
  EXPECT_NE(a.coinbase_data, b.coinbase_data);
  randomize_miner_memo(a);
  randomize_miner_memo(b);
  // Both memos must be present before the next line dereferences them.
  ASSERT_TRUE(a.memo && b.memo);
  EXPECT_NE(*a.memo, *b.memo);
}

TEST(GetBlockTemplateMinerSetup, AddressPayable) {
  const std::array<std::uint8_t, 43> r{};
  // The kind and the receivers are set independently, so a case can pair a unified address with
  // any mix of receivers.
  auto address = [&](Kind k, bool t, bool v, bool action) {
    tx::MinerAddress a;
    a.kind = k;
    if (t) a.transparent.emplace();
    if (v) a.velmont = r;
    if (action) a.action = r;
    return a;
  };
  using P = MinerPool;
  struct Case {
    const char* name;
    tx::MinerAddress address;
    std::vector<P> refused;
    // The pool that would receive an action payment; nullopt means none is active yet.
    std::optional<P> pool;
    bool want;
  };
  // Refusals touch shielded receivers only, so a transparent one stays payable with every pool
  // refused. A unified address needs just one usable receiver: with Velmont refused, its action
  // receiver still pays through Tesmara. An action receiver is judged by the active pool alone, so
  // refusing Tesmara does not matter while Harvenel is active.
  const std::vector<Case> cases = {
      {"transparent", address(Kind::Transparent, true, false, false), {P::Velmont, P::Tesmara, P::Harvenel}, P::Tesmara, true},
      {"tex", address(Kind::Tex, true, false, false), {}, std::nullopt, true},
      {"velmont", address(Kind::Velmont, false, true, false), {}, std::nullopt, true},
      {"velmont refused", address(Kind::Velmont, false, true, false), {P::Velmont}, std::nullopt, false},
      {"ua transparent", address(Kind::Unified, true, false, true), {P::Tesmara}, P::Tesmara, true},
      {"ua velmont", address(Kind::Unified, false, true, false), {}, std::nullopt, true},
      {"ua velmont refused, action", address(Kind::Unified, false, true, true), {P::Velmont}, P::Tesmara, true},
      {"ua action before nu5", address(Kind::Unified, false, false, true), {}, std::nullopt, false},
      {"ua action tesmara", address(Kind::Unified, false, false, true), {}, P::Tesmara, true},
      {"ua action harvenel refused", address(Kind::Unified, false, false, true), {P::Harvenel}, P::Harvenel, false},
      {"ua action other pool refused", address(Kind::Unified, false, false, true), {P::Tesmara}, P::Harvenel, true},
      {"ua velmont refused, no action", address(Kind::Unified, false, true, false), {P::Velmont}, P::Harvenel, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(miner_address_payable(c.address, c.refused, c.pool), c.want);
  }
  // Mainnet configures Nu5 and later upgrades: an action-only address follows the action pool.
  const auto net = norla_chain::parameters::Network::mainnet();
  const auto action_only = address(Kind::Unified, false, false, true);
  EXPECT_TRUE(miner_address_payable_on_network(action_only, {}, net));
  // Asks the network parameters which pool to expect, so the test holds whether or not Nu6_3 has
  // an activation height.
  const auto pool = norla_chain::parameters::network_upgrade_activation_height(
                        norla_chain::parameters::NetworkUpgrade::Nu6_3, net)
                        ? P::Harvenel
                        : P::Tesmara;
  // Refusing just the expected pool must flip the result, which shows that this is the pool the
  // function picked.
  EXPECT_FALSE(miner_address_payable_on_network(action_only, {pool}, net));
}

// The sigops value serves as a label, letting the cache tests tell which insert an entry came
// from.
tx::TemplateTransaction entry(std::uint32_t tag) {
  tx::TemplateTransaction t;
  t.sigops = tag;
  return t;
}

TEST(GetBlockTemplateCoinbaseCache, KeyedByHeightAndReserve) {
  CoinbaseCache cache;
  EXPECT_FALSE(cache.get(10, 0, std::nullopt));
  // An empty cache takes the key of its first insert.
  cache.insert(10, 0, std::nullopt, entry(1));
  ASSERT_TRUE(cache.get(10, 0, std::nullopt));
  EXPECT_EQ(cache.get(10, 0, std::nullopt)->sigops, 1u);

  struct Miss {
    std::uint32_t height;
    std::int64_t fee;
    CoinbaseCache::ReserveKey reserve;
  };
  // Each probe differs from the stored entry in one part only. The reserve 0u must miss too: a
  // reserve of zero is a different key from no reserve.
  for (const Miss& m : {Miss{11, 0, std::nullopt}, Miss{10, 1, std::nullopt}, Miss{10, 0, 0u}, Miss{10, 0, 5u}})
    EXPECT_FALSE(cache.get(m.height, m.fee, m.reserve)) << m.height << " " << m.fee;

  // A stale insert leaves the cache untouched.
  cache.insert(11, 0, std::nullopt, entry(2));
  // The height matches here but the reserve does not, and that alone makes the insert stale.
  cache.insert(10, 3, 7u, entry(2));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.get(10, 0, std::nullopt)->sigops, 1u);

  // Preparing the same key keeps the entries; another key drops them.
  cache.prepare(10, std::nullopt);
  EXPECT_EQ(cache.size(), 1u);
  cache.prepare(10, 7u);
  EXPECT_EQ(cache.size(), 0u);
  // The same height, fee and reserve were ignored earlier; they are accepted now because prepare
  // moved the cache to reserve 7.
  cache.insert(10, 3, 7u, entry(3));
  EXPECT_EQ(cache.get(10, 3, 7u)->sigops, 3u);
  EXPECT_FALSE(cache.get(10, 3, 8u));
  // A new height drops the entries even though the reserve stays the same.
  cache.prepare(12, 7u);
  EXPECT_FALSE(cache.get(10, 3, 7u));
}

TEST(GetBlockTemplateCoinbaseCache, HoldsAtMostFourFees) {
  CoinbaseCache cache;
  cache.prepare(5, std::nullopt);
  // Fees 0 to 3 fill the cache to its limit under one height and reserve.
  for (std::int64_t fee = 0; fee < 4; ++fee) cache.insert(5, fee, std::nullopt, entry(static_cast<std::uint32_t>(fee)));
  EXPECT_EQ(cache.size(), 4u);
  // Replacing a present fee removes nothing.
  cache.insert(5, 2, std::nullopt, entry(20));
  EXPECT_EQ(cache.size(), 4u);
  for (std::int64_t fee = 0; fee < 4; ++fee) EXPECT_TRUE(cache.get(5, fee, std::nullopt)) << fee;
  EXPECT_EQ(cache.get(5, 2, std::nullopt)->sigops, 20u);
  // A fifth fee evicts one of the four.
  cache.insert(5, 9, std::nullopt, entry(9));
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_EQ(cache.get(5, 9, std::nullopt)->sigops, 9u);
  int kept = 0;
  // Counts the surviving old fees without fixing which one is evicted: four slots less the new fee
  // leaves three.
  for (std::int64_t fee = 0; fee < 4; ++fee) kept += cache.get(5, fee, std::nullopt).has_value();
  EXPECT_EQ(kept, 3);
}

}  // namespace
