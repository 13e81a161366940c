// getrawmempool and getmempoolinfo against a scripted mempool.
#include <gtest/gtest.h>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_rpc/methods/chain/transaction.hpp"
#include "rpc_chain_fixture.hpp"

namespace {

namespace chain = norla_rpc::chain;
namespace mp = norla_rpc::node::mempool;
namespace tx = norla_chain::transaction;
using MempoolResult = platform::Result<mp::MempoolResponse, mp::MempoolServiceError>;

// Wires only the mempool and the network into the services, so the methods run here have to answer
// from those two alone. The mempool callback captures this object, so the fake must outlive the
// services it hands out.
struct FakeMempool {
  std::function<MempoolResult(mp::MempoolRequest)> answer;
  chain::ChainServices services() {
    chain::ChainServices s;
    // The answer function is looked up on each request, not when the services are built, so a test
    // may replace it between calls. It must be set before the first request, because calling an
    // empty std::function throws.
    s.mempool = [this](mp::MempoolRequest r) { return answer(std::move(r)); };
    s.network = std::make_shared<const norla_chain::parameters::Network>(norla_chain::parameters::Network::default_regtest());
    return s;
  }
};

// Builds a mempool entry around a v1 transaction drawn from the seed. Tests give each entry its
// own seed so that the transactions, and with them the ids that key the maps, differ. The time is
// in seconds since the clock's epoch; an empty time or height is left unrecorded, which the
// verbose listing shows as 0.
mp::VerifiedMempoolTx verified(std::uint64_t seed, std::int64_t fee, std::optional<std::int64_t> time,
                               std::optional<std::uint32_t> height) {
  tx_fixtures::Rng r(seed);
  mp::VerifiedMempoolTx v;
  v.accepted.unmined = tx::unmined_tx_new(std::make_shared<const tx::Transaction>(tx::Transaction::from_data(tx_fixtures::v1(r))));
  v.accepted.fee = norla_chain::Amount<norla_chain::NonNegative>::expect(fee, "test fee");
  if (time) v.time_added = std::chrono::system_clock::time_point(std::chrono::seconds(*time));
  v.height = height;
  return v;
}

// Throws on a failed result, so an unexpected error ends the test with the method's own message
// instead of reading a value that is not there.
std::string mempool_json(const chain::MethodResult<chain::RawMempool>& r) {
  if (!r.ok()) throw std::runtime_error(r.error().message);
  norla_rpc::JsonWriter w;
  chain::write_raw_mempool_result(w, *r);
  return std::move(w).take();
}

using rpc_chain_test::parsed;

// Ids are displayed with their bytes reversed, so byte 31 decides how the text starts: 0xa0 gives
// an id whose text begins with "a0".
tx::MempoolTxId id_ending(std::uint8_t last) {
  tx::MempoolTxId id;
  id.id.bytes[31] = last;  // the first byte of the display text
  return id;
}

}  // namespace

// The ids go in as a0, 0a, ff, 00 and must come out in ascending text order. The fake refuses
// requests other than the one for ids, so the short form is also shown to need nothing else from
// the mempool.
TEST(RpcChainRawMempool, IdsSortedAsText) {
  FakeMempool m;
  m.answer = [](mp::MempoolRequest r) -> MempoolResult {
    if (!std::holds_alternative<mp::request::TransactionIds>(r)) return platform::err(mp::MempoolServiceError(mp::mempool_service_error::NotFound{}));
    mp::response::TransactionIds ids;
    for (std::uint8_t b : {0xa0, 0x0a, 0xff, 0x00}) ids.ids.insert(id_ending(b));
    return mp::MempoolResponse{std::move(ids)};
  };
  const auto j = parsed(mempool_json(chain::get_raw_mempool(m.services(), std::nullopt)));
  ASSERT_EQ(j.array.size(), 4u);
  std::vector<std::string> prefixes;
  for (const auto& id : j.array) prefixes.push_back(id.string.substr(0, 2));
  EXPECT_EQ(prefixes, (std::vector<std::string>{"00", "0a", "a0", "ff"}));
  // Leaving the verbose flag out must give the same text as passing false.
  EXPECT_EQ(mempool_json(chain::get_raw_mempool(m.services(), false)), mempool_json(chain::get_raw_mempool(m.services(), std::nullopt)));
}

TEST(RpcChainRawMempool, VerboseEntriesCountOneLevelOfDependents) {
  // parent <- child1, child2; child1 <- grandchild; the record also names a child that is not listed.
  auto parent = verified(1, 10'000, 1'700'000'000, 7);
  auto child1 = verified(2, 2'000, std::nullopt, std::nullopt);
  auto child2 = verified(3, 3'000, 5, 8);
  auto grandchild = verified(4, 500, 6, 9);
  // This id appears among the parent's children but has no entry in the transaction list. It
  // therefore adds one to the descendant count, while there is no size or fee to add for it.
  tx::Hash unlisted;
  unlisted.bytes.fill(0x55);
  mp::FullTransactionList full;
  full.transactions = {parent, child1, child2, grandchild};
  full.children_of[parent.mined_id()] = {child1.mined_id(), child2.mined_id(), unlisted};
  full.children_of[child1.mined_id()] = {grandchild.mined_id()};
  full.parents_of[child1.mined_id()] = {parent.mined_id()};
  full.parents_of[child2.mined_id()] = {parent.mined_id()};
  full.parents_of[grandchild.mined_id()] = {child1.mined_id()};
  FakeMempool m;
  m.answer = [&](mp::MempoolRequest r) -> MempoolResult {
    // The verbose form has to ask for the full list with its dependency maps; a request for ids
    // alone would be refused here and the test would stop on the error.
    if (!std::holds_alternative<mp::request::FullTransactions>(r)) return platform::err(mp::MempoolServiceError(mp::mempool_service_error::NotFound{}));
    return mp::MempoolResponse{full};
  };
  const auto j = parsed(mempool_json(chain::get_raw_mempool(m.services(), true)));
  ASSERT_EQ(j.object.size(), 4u);
  const auto& p = *j.find(parent.mined_id().to_hex());
  // The parsed object keeps its members in the order they were written, so comparing this list
  // checks the order of the keys as well as their names.
  std::vector<std::string> keys;
  for (const auto& [k, _] : p.object) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"size", "fee", "modifiedfee", "time", "height", "descendantcount",
                                            "descendantsize", "descendantfees", "depends"}));
  const auto size = [](const mp::VerifiedMempoolTx& t) { return static_cast<std::uint64_t>(t.unmined().encoded_size); };
  EXPECT_EQ(p.find("descendantcount")->uint, 4u);  // itself, two listed children, the unlisted one
  EXPECT_EQ(p.find("descendantsize")->uint, size(parent) + size(child1) + size(child2));
  EXPECT_EQ(p.find("descendantfees")->uint, 15'000u);  // in dribs, the grandchild not counted
  // The plain fee fields are in whole coins while the descendant fees are in the smallest unit:
  // 10'000 / 100'000'000 = 0.0001.
  EXPECT_DOUBLE_EQ(p.find("fee")->real, 0.0001);
  EXPECT_DOUBLE_EQ(p.find("modifiedfee")->real, 0.0001);
  EXPECT_EQ(p.find("time")->uint, 1'700'000'000u);
  EXPECT_EQ(p.find("height")->uint, 7u);
  EXPECT_TRUE(p.find("depends")->array.empty());

  // Without dependents: its own figures. Without a recorded time or height: 0.
  const auto& c1 = *j.find(child1.mined_id().to_hex());
  // child1 counts itself and the grandchild, giving 2. The same grandchild is absent from the
  // parent's total of 4, since only direct children are added.
  EXPECT_EQ(c1.find("descendantcount")->uint, 2u);
  EXPECT_EQ(c1.find("time")->uint, 0u);
  EXPECT_EQ(c1.find("height")->uint, 0u);
  ASSERT_EQ(c1.find("depends")->array.size(), 1u);
  EXPECT_EQ(c1.find("depends")->array[0].string, parent.mined_id().to_hex());
  const auto& g = *j.find(grandchild.mined_id().to_hex());
  EXPECT_EQ(g.find("descendantcount")->uint, 1u);
  EXPECT_EQ(g.find("descendantsize")->uint, size(grandchild));
  EXPECT_EQ(g.find("descendantfees")->uint, 500u);
}

// An empty mempool gives an empty array in the short form and an empty object in the verbose form.
// When the mempool is inactive, the two forms part ways, because they send different requests.
TEST(RpcChainRawMempool, EmptyAndInactive) {
  FakeMempool m;
  bool active = true;
  m.answer = [&](mp::MempoolRequest r) -> MempoolResult {
    // Ids are answered before the active flag is looked at, so the short form still gets its empty
    // list after the flag is cleared, and only the request for full transactions meets the error.
    if (std::holds_alternative<mp::request::TransactionIds>(r)) return mp::MempoolResponse{mp::response::TransactionIds{}};
    if (!active) return platform::err(mp::MempoolServiceError(mp::mempool_service_error::NotActive{}));
    return mp::MempoolResponse{mp::FullTransactionList{}};
  };
  EXPECT_EQ(mempool_json(chain::get_raw_mempool(m.services(), false)), "[]");
  EXPECT_EQ(mempool_json(chain::get_raw_mempool(m.services(), true)), "{}");
  active = false;
  EXPECT_EQ(mempool_json(chain::get_raw_mempool(m.services(), false)), "[]");
  const auto r = chain::get_raw_mempool(m.services(), true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, -1);
  EXPECT_EQ(r.error().message, "mempool is not active: wait for Norla to sync to the tip");
}

// The flag is captured by reference, so setting it later changes the next answer. While it is
// empty the fully_notified key is left out altogether, rather than written as false or null.
TEST(RpcChainMempoolInfo, CopiesTheQueueStatistics) {
  FakeMempool m;
  std::optional<bool> notified;
  m.answer = [&](mp::MempoolRequest r) -> MempoolResult {
    if (!std::holds_alternative<mp::request::QueueStats>(r)) return platform::err(mp::MempoolServiceError(mp::mempool_service_error::NotFound{}));
    return mp::MempoolResponse{mp::QueueStatistics{3, 900, 900, notified}};
  };
  auto info = chain::get_mempool_info(m.services());
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(norla_rpc::to_json(*info), R"({"size":3,"bytes":900,"usage":900})");
  notified = true;
  EXPECT_EQ(norla_rpc::to_json(*chain::get_mempool_info(m.services())),
            R"({"size":3,"bytes":900,"usage":900,"fully_notified":true})");
  // A failure of the mempool service itself becomes error -1 carrying the service's message, with
  // no partial statistics.
  m.answer = [](mp::MempoolRequest) -> MempoolResult { return platform::err(mp::MempoolServiceError(mp::mempool_service_error::BufferClosed{})); };
  const auto e = chain::get_mempool_info(m.services());
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().code, -1);
  EXPECT_EQ(e.error().message, "mempool buffer closed: is Norla shutting down?");
}
