// The data-requests task over a scripted node and store: the node knows transactions by id (mined, in a
// side chain, in the mempool) and outputs by outpoint; the store records what the task writes. Passes are
// driven by the data notify and end at the task's pass callback; waits run on a manual clock.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "kirrow_core/sync/data_requests.hpp"

namespace data_requests_test {
namespace {

namespace ks = kirrow_core::sync;
using ks::ChainError;
using ks::DataRequestItem;
using ks::OutPointRef;
using ks::TxChainStatus;

// Ids differ in their first byte, and the fixed last byte keeps each of them distinct from the
// value-initialised hash that the first test also puts in its requests.
ks::Hash32 id(std::uint8_t n) {
  ks::Hash32 h{};
  h[0] = n;
  h[31] = 0xab;
  return h;
}

// The scripted state behind both fakes. They hold references to it, so whatever a test sets here
// is what the next call sees.
struct Node {
  std::uint32_t tip = 50;
  std::map<ks::Hash32, std::uint32_t> mined;
  std::set<ks::Hash32> side_chain;
  std::set<ks::Hash32> mempool;
  // Orders by txid and then index, so outputs of one transaction stay separate entries; the
  // batching test relies on this with 301 outputs under one txid. The captureless lambda type is
  // default constructible, so the set needs no comparator argument.
  std::set<OutPointRef, decltype([](const OutPointRef& a, const OutPointRef& b) {
             return std::tie(a.txid, a.index) < std::tie(b.txid, b.index);
           })>
      unspent;
  std::map<ks::Hash32, ks::Hash32> spender_of;  // keyed by the spent output's txid (index 0)
  // Failures of the next calls, by operation name.
  std::map<std::string, std::deque<ChainError>> failures;
  // Kept apart from the failures by name because pin() takes its errors from here directly,
  // without going through fail().
  std::deque<ChainError> pin_failures;
  std::vector<std::string> calls;

  // Takes one error from the front of the operation's queue per call, and gives nothing once the
  // queue is empty. With "fetch" set to {e, e}, the first two fetches fail and the third is
  // answered from the node's data.
  std::optional<ChainError> fail(const std::string& op) {
    calls.push_back(op);
    auto& q = failures[op];
    if (q.empty()) return std::nullopt;
    auto e = q.front();
    q.pop_front();
    return e;
  }
};

// Reads the node live instead of copying it, and asks fail() before looking anything up, so a
// scripted error wins over data that is present.
class FakeView final : public ks::DataRequestView {
 public:
  explicit FakeView(Node& n) : n_(n) {}
  std::uint32_t tip_height() const override { return n_.tip; }
  // An unknown transaction is an empty optional, not an error; errors come only from the "best"
  // queue.
  ks::ChainRes<std::optional<std::uint32_t>> best_chain_height(const ks::Hash32& t) override {
    if (auto e = n_.fail("best")) return platform::err(*e);
    auto it = n_.mined.find(t);
    if (it == n_.mined.end()) return std::optional<std::uint32_t>();
    return std::optional<std::uint32_t>(it->second);
  }
  // Consults the side chain set alone, so an id that is only in `mined` gives false here.
  ks::ChainRes<bool> in_any_chain(const ks::Hash32& t) override {
    if (auto e = n_.fail("any")) return platform::err(*e);
    return n_.side_chain.count(t) > 0;
  }
  // Ids leave in display_hash form, unlike the raw hashes the other lookups take.
  ks::ChainRes<std::vector<std::string>> mempool_ids() override {
    if (auto e = n_.fail("mempool")) return platform::err(*e);
    std::vector<std::string> out;
    for (const auto& t : n_.mempool) out.push_back(ks::display_hash(t));
    return out;
  }
  // Three outcomes: a mined transaction carries its height, one in the mempool or a side chain
  // comes back without a height, and an unknown one gives an empty optional. The mined map is
  // checked first, so it wins if an id is in several places.
  ks::ChainRes<std::optional<ks::FetchedTx>> fetch_transaction(const ks::Hash32& t) override {
    if (auto e = n_.fail("fetch")) return platform::err(*e);
    ks::FetchedTx f;
    f.txid = t;
    if (auto it = n_.mined.find(t); it != n_.mined.end()) {
      f.mined_height = it->second;
      return std::optional<ks::FetchedTx>(f);
    }
    if (n_.mempool.count(t) || n_.side_chain.count(t)) return std::optional<ks::FetchedTx>(f);
    return std::optional<ks::FetchedTx>();
  }
  ks::ChainRes<bool> unspent_in_best_chain(const OutPointRef& o) override {
    if (auto e = n_.fail("utxo")) return platform::err(*e);
    return n_.unspent.count(o) > 0;
  }
  // The lookup ignores the output index, so any index of a listed txid gets the same spender.
  ks::ChainRes<std::optional<ks::Hash32>> spending_transaction(const OutPointRef& o) override {
    if (auto e = n_.fail("spender")) return platform::err(*e);
    auto it = n_.spender_of.find(o.txid);
    if (it == n_.spender_of.end()) return std::optional<ks::Hash32>();
    return std::optional<ks::Hash32>(it->second);
  }

 private:
  Node& n_;
};

class FakeChain final : public ks::DataRequestChain {
 public:
  explicit FakeChain(Node& n) : n_(n) {}
  ks::ChainRes<std::unique_ptr<ks::DataRequestView>> pin() override {
    // Counted before the failure check, so failed attempts are included in the number the tests
    // compare.
    ++pins;
    if (!n_.pin_failures.empty()) {
      auto e = n_.pin_failures.front();
      n_.pin_failures.pop_front();
      return platform::err(e);
    }
    return std::unique_ptr<ks::DataRequestView>(std::make_unique<FakeView>(n_));
  }
  int pins = 0;

 private:
  Node& n_;
};

struct Stored {
  // Unlike the node's queued errors this one is not used up: each read fails for as long as it is
  // set.
  std::optional<ks::StoreError> fail_reads;
  std::vector<DataRequestItem> requests;
  std::vector<std::pair<ks::Hash32, TxChainStatus>> statuses;
  std::vector<std::pair<OutPointRef, std::uint32_t>> unspent;
  // The height is empty for a transaction that was handed over unmined.
  std::vector<std::pair<ks::Hash32, std::optional<std::uint32_t>>> decrypted;
  // Each write call in order: "status", "decrypt", or "unspent <count>".
  std::vector<std::string> writes;
};

class FakeStore final : public ks::DataRequestStore {
 public:
  explicit FakeStore(Stored& s) : s_(s) {}
  // Only successful reads are counted. The list is returned as it stands and answering an entry
  // does not remove it, so a further pass is given the same requests again.
  ks::StoreRes<std::vector<DataRequestItem>> data_requests() override {
    if (s_.fail_reads) return platform::err(*s_.fail_reads);
    ++reads;
    return s_.requests;
  }
  ks::StoreRes<platform::Unit> write_tx_status(const ks::Hash32& t, const TxChainStatus& st) override {
    s_.statuses.emplace_back(t, st);
    s_.writes.emplace_back("status");
    return platform::Unit{};
  }
  // Adds one `unspent` entry per output but a single `writes` entry per call, so the batch sizes
  // can be seen only in `writes`.
  ks::StoreRes<platform::Unit> write_outputs_unspent(std::span<const OutPointRef> outputs, std::uint32_t h) override {
    for (const auto& o : outputs) s_.unspent.emplace_back(o, h);
    s_.writes.push_back("unspent " + std::to_string(outputs.size()));
    return platform::Unit{};
  }
  ks::StoreRes<platform::Unit> decrypt_and_store_tx(const ks::FetchedTx& f) override {
    s_.decrypted.emplace_back(f.txid, f.mined_height);
    s_.writes.emplace_back("decrypt");
    return platform::Unit{};
  }
  int reads = 0;

 private:
  Stored& s_;
};

// The fakes hold references to `node` and `stored`, so those two are declared first and destroyed
// last. A stop request cannot be taken back, so each harness serves a single run.
struct Harness {
  Node node;
  Stored stored;
  FakeChain chain{node};
  FakeStore store{stored};
  ks::SyncShared shared;
  std::shared_ptr<platform::ManualClock> clock = platform::ManualClock::jumping();
  std::stop_source stop;
  ks::TaskOptions options;
  Harness() { options.clock = clock; }

  // One notification, then the task runs until `passes` passes are done.
  ks::SyncResult<ks::TaskEnd> run(std::optional<std::uint32_t> divergence = std::nullopt, int passes = 1,
                                  std::function<void(int)> after_pass = {}) {
    // The pass callback refers to this counter and to the parameters of run, so it is valid only
    // during this call.
    int done = 0;
    options.on_pass = [&](const ks::BlockRef&) {
      ++done;
      // Runs before the count is checked, so a test can notify again or stop the task from inside
      // a pass.
      if (after_pass) after_pass(done);
      if (done >= passes) stop.request_stop();
    };
    // Sent before the task starts waiting, so the notification has to be kept until then for the
    // first pass to happen.
    shared.data_notify.notify();
    return ks::data_requests(chain, store, shared, divergence, stop.get_token(), options);
  }
};

TxChainStatus mined(std::uint32_t h) { return {TxChainStatus::Kind::Mined, h}; }
const TxChainStatus kNotInBest{TxChainStatus::Kind::NotInBestChain, 0};
const TxChainStatus kNotFound{TxChainStatus::Kind::NotFound, 0};

TEST(DataRequests, OnePassAnswersEachKindOfRequest) {
  Harness h;
  h.node.mined[id(1)] = 12;
  h.node.side_chain.insert(id(2));
  h.node.mempool.insert(id(3));
  // id(4) is nowhere
  h.node.mined[id(5)] = 20;  // enhanced, mined
  h.node.mempool.insert(id(6));  // enhanced, unmined
  // The third output is neither in the unspent set nor in the spender map, so the node cannot say
  // what became of it and nothing may be written for it.
  const OutPointRef unspent{id(7), 0}, spent{id(8), 0}, unresolved{id(9), 0};
  h.node.unspent.insert(unspent);
  // A spent output leads to its spender: id(8) gives id(10), which is fetched and stored at its
  // mined height of 30.
  h.node.spender_of[id(8)] = id(10);
  h.node.mined[id(10)] = 30;
  // The first three entries, two with an empty hash and one for address history, must leave no
  // trace in what the store records.
  h.stored.requests = {DataRequestItem::status(ks::Hash32{}),      DataRequestItem::enhancement(ks::Hash32{}),
                       DataRequestItem::address_history(),         DataRequestItem::status(id(1)),
                       DataRequestItem::status(id(2)),             DataRequestItem::status(id(3)),
                       DataRequestItem::status(id(4)),             DataRequestItem::enhancement(id(5)),
                       DataRequestItem::enhancement(id(6)),        DataRequestItem::enhancement(id(11)),
                       DataRequestItem::spend(unspent),            DataRequestItem::spend(spent),
                       DataRequestItem::spend(unresolved)};
  auto end = h.run();
  ASSERT_TRUE(end.ok()) << end.error().message();
  EXPECT_EQ(*end, ks::TaskEnd{});

  // Known only from a block off the best chain, id(2) is as lost as one the node never saw.
  const std::vector<std::pair<ks::Hash32, TxChainStatus>> statuses = {
      {id(1), mined(12)}, {id(2), kNotFound}, {id(3), kNotInBest}, {id(4), kNotFound}, {id(11), kNotFound}};
  // The entry for id(11) comes from an enhancement request: the fetch finds no such transaction,
  // so the task writes a status where it would otherwise have stored the transaction.
  EXPECT_EQ(h.stored.statuses, statuses);
  const std::vector<std::pair<ks::Hash32, std::optional<std::uint32_t>>> decrypted = {
      {id(5), 20u}, {id(6), std::nullopt}, {id(10), 30u}};
  EXPECT_EQ(h.stored.decrypted, decrypted);
  // The unspent output is recorded at the pass view's tip.
  ASSERT_EQ(h.stored.unspent.size(), 1u);
  EXPECT_EQ(h.stored.unspent[0], std::pair(unspent, 50u));
  // All thirteen requests are answered from one view, so they agree on one tip.
  EXPECT_EQ(h.chain.pins, 1);
}

TEST(DataRequests, RetryableNodeFailuresLeaveTheEntryAndInvalidDataEndsTheTask) {
  const ChainError kinds[] = {ChainError::source_unavailable("down"), ChainError::view_expired("stale"),
                              ChainError::backend("json-rpc time-out")};
  for (const auto& e : kinds) {
    SCOPED_TRACE(ks::chain_error_debug(e));
    Harness h;
    h.node.mined[id(2)] = 7;
    h.node.spender_of[id(8)] = id(10);
    h.node.mined[id(10)] = 9;
    // Queued errors are used up in list order. The status of id(1) takes the "best" error, the
    // enhancement the first "fetch" error and the output of id(3) the "utxo" error. The output of
    // id(8) gets as far as its spender id(10), whose fetch takes the second "fetch" error. The
    // status of id(2) then finds the queues empty.
    h.stored.requests = {DataRequestItem::status(id(1)), DataRequestItem::enhancement(id(1)),
                         DataRequestItem::spend({id(3), 0}), DataRequestItem::spend({id(8), 0}),
                         DataRequestItem::status(id(2))};
    h.node.failures["best"].push_back(e);
    h.node.failures["fetch"] = {e, e};  // the enhancement, then the spender's fetch
    h.node.failures["utxo"].push_back(e);
    auto end = h.run();
    ASSERT_TRUE(end.ok()) << end.error().message();
    // Only the last, healthy entry wrote anything; the others stay queued for a later pass.
    const std::vector<std::pair<ks::Hash32, TxChainStatus>> statuses = {{id(2), mined(7)}};
    EXPECT_EQ(h.stored.statuses, statuses);
    EXPECT_TRUE(h.stored.decrypted.empty());
    EXPECT_TRUE(h.stored.unspent.empty());
  }
  struct Case {
    const char* name;
    DataRequestItem request;
    const char* op;
  };
  // In the last case the unspent and spender lookups succeed and only the fetch of id(10) fails,
  // so the error must also get out from the second step of a spend request.
  const Case fatal[] = {{"status", DataRequestItem::status(id(1)), "best"},
                        {"enhancement", DataRequestItem::enhancement(id(1)), "fetch"},
                        {"spender fetch", DataRequestItem::spend({id(8), 0}), "fetch"}};
  for (const auto& c : fatal) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.node.spender_of[id(8)] = id(10);
    // The node does not know id(2), so going on to this entry would write a not-found status. The
    // empty status list below therefore shows that the pass stopped at the first entry.
    h.stored.requests = {c.request, DataRequestItem::status(id(2))};
    h.node.failures[c.op].push_back(ChainError::invalid_data("garbled"));
    auto end = h.run();
    ASSERT_FALSE(end.ok());
    EXPECT_TRUE(end.error().is_chain(ChainError::Kind::InvalidData));
    EXPECT_TRUE(h.stored.statuses.empty());
  }
}

// The unspent outputs of a pass are written a few hundred at a time, yet the store still sees every
// answer in the order of the entries, and a pass that fails keeps what it found before the failure.
TEST(DataRequests, UnspentOutputsAreWrittenTogetherInTheOrderOfTheEntries) {
  // The outputs share one txid and differ only in their index.
  auto output = [](std::uint32_t n) { return OutPointRef{id(200), n}; };
  {
    Harness h;
    h.node.mined[id(1)] = 12;
    h.node.mined[id(2)] = 13;
    h.node.spender_of[id(9)] = id(2);
    for (std::uint32_t n = 0; n < 301; ++n) h.node.unspent.insert(output(n));
    for (std::uint32_t n = 0; n < 300; ++n) h.stored.requests.push_back(DataRequestItem::spend(output(n)));
    h.stored.requests.push_back(DataRequestItem::status(id(1)));
    h.stored.requests.push_back(DataRequestItem::spend(output(300)));
    h.stored.requests.push_back(DataRequestItem::spend({id(9), 0}));  // spent by id(2): stored whole
    h.stored.requests.push_back(DataRequestItem::spend(output(300)));
    auto end = h.run();
    ASSERT_TRUE(end.ok()) << end.error().message();
    // Of the first 300 outputs, 256 fill a batch and the other 44 are written before the status,
    // to keep the order. Output 300 likewise goes out alone before the spender is stored, and its
    // repeat is written when the pass ends.
    EXPECT_EQ(h.stored.writes,
              (std::vector<std::string>{"unspent 256", "unspent 44", "status", "unspent 1", "decrypt", "unspent 1"}));
    // 256 + 44 + 1 + 1: the repeated request is recorded twice.
    ASSERT_EQ(h.stored.unspent.size(), 302u);
    for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(h.stored.unspent[i], std::pair(output(static_cast<std::uint32_t>(i)), 50u));
  }
  {
    Harness h;
    h.node.unspent.insert(output(0));
    // One output is far from a full batch when the enhancement fails, so it reaches the store only
    // if the task writes what is pending before it returns the error.
    h.stored.requests = {DataRequestItem::spend(output(0)), DataRequestItem::enhancement(id(1))};
    h.node.failures["fetch"].push_back(ChainError::invalid_data("garbled"));
    auto end = h.run();
    ASSERT_FALSE(end.ok());
    EXPECT_TRUE(end.error().is_chain(ChainError::Kind::InvalidData));
    EXPECT_EQ(h.stored.unspent, (std::vector<std::pair<OutPointRef, std::uint32_t>>{{output(0), 50u}}));
  }
}

TEST(DataRequests, PinFailuresAreRetriedWithBackoffUnlessTheDataIsInvalid) {
  Harness h;
  h.node.mined[id(1)] = 3;
  h.stored.requests = {DataRequestItem::status(id(1))};
  h.node.pin_failures = {ChainError::source_unavailable("restarting"), ChainError::view_expired("moved"),
                         ChainError::backend("time-out")};
  auto end = h.run();
  ASSERT_TRUE(end.ok()) << end.error().message();
  // Three failed attempts and the one that succeeds.
  EXPECT_EQ(h.chain.pins, 4);
  const std::vector<platform::Clock::duration> waits = {std::chrono::milliseconds(200), std::chrono::milliseconds(400),
                                                      std::chrono::milliseconds(800)};
  // The wait doubles after each failure, from 200 to 400 to 800 milliseconds.
  EXPECT_EQ(h.clock->sleeps(), waits);
  EXPECT_EQ(h.stored.statuses.size(), 1u);

  Harness bad;
  bad.node.pin_failures = {ChainError::invalid_data("bad tip")};
  auto ended = bad.run();
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(ended.error().is_chain(ChainError::Kind::InvalidData));
  // The view is pinned before the requests are read, so a fatal pin error leaves the store
  // untouched.
  EXPECT_EQ(bad.store.reads, 0);
}

TEST(DataRequests, NothingAtOrAboveTheDivergenceHeightIsStored) {
  Harness h;
  // The tip lies above the divergence height of 100, so the height recorded for an unspent output
  // has to be lowered.
  h.node.tip = 120;
  h.node.mined[id(1)] = 99;
  h.node.mined[id(2)] = 100;  // at the divergence height
  h.node.mined[id(3)] = 140;
  h.node.spender_of[id(8)] = id(3);
  const OutPointRef unspent{id(7), 0};
  h.node.unspent.insert(unspent);
  // With divergence at 100, the status and the enhancement of id(1) at 99 are kept. The status of
  // id(2) at exactly 100 is dropped, as is id(3) at 140, both as an enhancement and as the spender
  // of id(8)'s output.
  h.stored.requests = {DataRequestItem::status(id(1)), DataRequestItem::status(id(2)),
                       DataRequestItem::enhancement(id(1)), DataRequestItem::enhancement(id(3)),
                       DataRequestItem::spend({id(8), 0}), DataRequestItem::spend(unspent)};
  auto end = h.run(100);
  ASSERT_TRUE(end.ok()) << end.error().message();
  const std::vector<std::pair<ks::Hash32, TxChainStatus>> statuses = {{id(1), mined(99)}};
  EXPECT_EQ(h.stored.statuses, statuses);
  const std::vector<std::pair<ks::Hash32, std::optional<std::uint32_t>>> decrypted = {{id(1), 99u}};
  EXPECT_EQ(h.stored.decrypted, decrypted);
  // Unspent at the tip, so unspent just below the divergence height too.
  ASSERT_EQ(h.stored.unspent.size(), 1u);
  // The lower of the tip, 120, and the height before the divergence, 100 - 1 = 99.
  EXPECT_EQ(h.stored.unspent[0].second, 99u);
}

TEST(DataRequests, PassesFollowNotificationsAndStoreFailuresEndTheTask) {
  // A notification during a pass (several, even) gives exactly one more pass; an empty list reads once.
  Harness h;
  // The limit of three passes is not reached: the callback itself stops the task in the second.
  auto end = h.run(std::nullopt, 3, [&](int pass) {
    if (pass == 1) {
      h.shared.data_notify.notify();
      h.shared.data_notify.notify();
    }
    if (pass == 2) {
      // No notification: the task waits; stopping it ends the wait.
      h.stop.request_stop();
    }
  });
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(h.store.reads, 2);
  // Waiting for a notification does not go through the clock; only the retry backoff does.
  EXPECT_TRUE(h.clock->sleeps().empty());

  Harness broken;
  broken.stored.fail_reads = ks::StoreError{ks::StoreError::Kind::Other, "disk I/O error", 0};
  auto failed = broken.run();
  ASSERT_FALSE(failed.ok());
  // The store's own text comes through unchanged as the message of the task's error.
  EXPECT_EQ(failed.error().message(), "disk I/O error");
}

}  // namespace
}  // namespace data_requests_test
