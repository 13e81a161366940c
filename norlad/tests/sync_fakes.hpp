#pragma once
// Fakes for the syncer suites: a short chain of small coinbase-only blocks above the regtest genesis, a peer
// set that serves it (FindBlocks, BlockDownload, BlocksByHash) with scripted faults, a verifier that commits
// a block once its parent is committed, and a state that knows the committed blocks and publishes the tip.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "norla_chain/block/genesis.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norlad/components/sync/syncer.hpp"

namespace sync_test {

using namespace norlad::components::sync;
using norla_chain::block::Block;
using norla_state::service::chain_tip::ChainTipSender;
using norla_state::service::chain_tip::TipBlock;
namespace tx = norla_chain::transaction;
using namespace std::chrono_literals;

// An upper bound for results a test expects to arrive, so a stuck syncer ends in a failed check
// and not in a hang.
inline constexpr auto kWait = 20s;

// Repeats one byte through the whole hash, so hash_of(1) orders before hash_of(2) in tests that
// depend on byte order.
inline BlockHash hash_of(std::uint8_t n) {
  BlockHash h;
  h.bytes.fill(n);
  return h;
}

// Gives 10.0.0.last, or with `mapped` the same IP as ::ffff:10.0.0.last. The two differ in their
// bytes, which lets a test check that they count as one peer.
inline PeerSocketAddr peer_addr(std::uint8_t last, bool mapped = false) {
  PeerSocketAddr a;
  a.port = 8233;
  if (mapped) {
    a.is_v6 = true;
    a.ip[10] = 0xff;
    a.ip[11] = 0xff;
    a.ip[12] = 10;
    a.ip[15] = last;
  } else {
    a.ip[0] = 10;
    a.ip[3] = last;
  }
  return a;
}

// A version-1 coinbase whose script pushes `height`.
inline tx::TransactionData coinbase_data(std::uint32_t height) {
  tx::TransactionData d;
  d.version = tx::TxVersion::mulvec(1);
  tx::TransparentBundle b;
  tx::TxIn in;
  // An all-ones output index is the mark of a coinbase input, which spends no earlier output.
  in.prevout.index = 0xffffffffu;
  // Heights 1 to 16 are pushed by a single opcode, 0x51 to 0x60, so height 7 gives 0x57. The extra
  // 0xaa brings the script to two bytes, the shortest a coinbase script may be.
  if (height >= 1 && height <= 16) {
    in.script_sig = {static_cast<std::uint8_t>(0x50 + height), 0xaa};
  } else {
    std::vector<std::uint8_t> num;
    // Collects the height's bytes lowest first without leading zeros: 1000 is 0x03e8, so the
    // script becomes 02 e8 03 aa.
    for (std::uint32_t v = height; v; v >>= 8) num.push_back(static_cast<std::uint8_t>(v));
    // Script numbers keep their sign in the top bit of the last byte, so 200 (0xc8) needs a zero
    // after it to stay positive: 02 c8 00 aa. Height 0 has no bytes at all and gets a single zero
    // here.
    if (num.empty() || (num.back() & 0x80)) num.push_back(0);
    in.script_sig.push_back(static_cast<std::uint8_t>(num.size()));
    in.script_sig.insert(in.script_sig.end(), num.begin(), num.end());
    in.script_sig.push_back(0xaa);
  }
  in.sequence = 0xffffffffu;
  b.vin.push_back(in);
  tx::TxOut out;
  out.value = 0;
  out.script_pubkey = {0x51};
  b.vout.push_back(out);
  d.transparent_bundle = b;
  return d;
}

// A coinbase-only block at `height` on `parent`; `tag` makes siblings differ; `bad_root` breaks the Merkle root.
inline std::shared_ptr<const Block> make_block(std::uint32_t height, const BlockHash& parent, std::uint8_t tag = 0,
                                               bool bad_root = false, std::optional<tx::TransactionData> coinbase = {}) {
  auto b = std::make_shared<Block>();
  // Copies the regtest genesis header and changes only the fields set below. No proof of work is
  // computed for the result, so these blocks suit only verifiers that do not check it.
  auto header = std::make_shared<norla_chain::block::Header>(*norla_chain::block::regtest_genesis_block()->header);
  header->previous_block_hash = parent;
  // The tag changes the header and so the block hash, which allows 256 distinct siblings for one
  // parent and height. The next two nonce bytes hold the low 16 bits of the height.
  header->nonce[0] = tag;
  header->nonce[1] = static_cast<std::uint8_t>(height);
  header->nonce[2] = static_cast<std::uint8_t>(height >> 8);
  // A coinbase passed in replaces the default one entirely, so the height in its script is the
  // caller's and may differ from `height`.
  b->transactions.push_back(std::make_shared<const tx::Transaction>(
      tx::Transaction::from_data(coinbase ? std::move(*coinbase) : coinbase_data(height))));
  // Must follow the push above, because the root is computed from the block's transactions.
  header->merkle_root = norla_chain::block::merkle_root(*b);
  // Flipping one bit of the correct root guarantees a mismatch. It also changes the block's hash,
  // since the header holds the root.
  if (bad_root) header->merkle_root.bytes[0] ^= 1;
  b->header = header;
  return b;
}

// Genesis (the network's) and blocks 1..n on it.
struct Chain {
  // The index is the height in both vectors: blocks[0] is genesis, and hashes[h] belongs to
  // blocks[h].
  std::vector<std::shared_ptr<const Block>> blocks;
  std::vector<BlockHash> hashes;
  explicit Chain(std::size_t n, std::uint8_t tag = 0) {
    blocks.push_back(norla_chain::block::regtest_genesis_block());
    hashes.push_back(blocks.back()->hash());
    for (std::size_t h = 1; h <= n; ++h) {
      // The parent is the last hash pushed, so each block's hash has to be appended before the
      // next block is made. Chains with different tags split directly above genesis.
      blocks.push_back(make_block(static_cast<std::uint32_t>(h), hashes.back(), tag));
      hashes.push_back(blocks.back()->hash());
    }
  }
};

// The height is taken from the caller and not compared with the one in the block's coinbase.
inline TipBlock tip_of(const Block& b, std::uint32_t height) {
  TipBlock t;
  t.hash = b.hash();
  t.height = Height(height);
  t.time = b.header->time;
  t.previous_block_hash = b.header->previous_block_hash;
  return t;
}

// The committed chain, its tip channel, and the state's queries.
class FakeState final : public SyncStateService, public BlockTaskState {
 public:
  explicit FakeState(const norla_chain::parameters::Network& network, bool with_genesis = true) {
    auto [sender, watcher, change] = norla_state::service::chain_tip::chain_tip_new(std::nullopt, network);
    sender_.emplace(std::move(sender));
    watcher_.emplace(std::move(watcher));
    // Comes after both emplace calls because commit() publishes through sender_. Without genesis
    // the state starts with no tip, which the tests for an empty state use.
    if (with_genesis) commit(*norla_chain::block::regtest_genesis_block(), 0);
  }
  // Does not look for the parent, so a test can place a lone block at any height to move the tip
  // there.
  void commit(const Block& b, std::uint32_t height) {
    std::lock_guard lk(mu);
    heights[b.hash().bytes] = height;
    // A sibling committed later takes over its height here, while `heights` still knows both
    // blocks.
    by_height[height] = b.hash();
    // The tip only rises: committing a block at 3000 when the tip is 5000 records the block and
    // publishes nothing. Publishing under the lock keeps the tips in rising order.
    if (!tip_height || height > *tip_height) {
      tip_height = height;
      sender_->set_best_non_finalized_tip(tip_of(b, height));
    }
  }
  bool is_committed(const BlockHash& h) {
    std::lock_guard lk(mu);
    return heights.count(h.bytes) != 0;
  }
  std::optional<std::uint32_t> tip() {
    std::lock_guard lk(mu);
    return tip_height;
  }
  LatestTipWatcher watcher() const { return *watcher_; }

  platform::Result<std::vector<BlockHash>, BoxedError> block_locator() override {
    std::lock_guard lk(mu);
    if (locator_error) return platform::err(BoxedError::of("state locator failed"));
    std::vector<BlockHash> out;
    // Lists the highest block first and skips no heights. FakePeers answers from the first hash it
    // knows, so a locator of 3, 2, 1, 0 gets hashes from 4 upwards.
    for (auto it = by_height.rbegin(); it != by_height.rend(); ++it) out.push_back(it->second);
    return out;
  }
  platform::Result<std::optional<KnownBlockLocation>, BoxedError> known_block(const BlockHash& hash) override {
    std::lock_guard lk(mu);
    ++known_queries;
    // Any committed block counts as on the best chain, even a sibling that was replaced in
    // by_height. An unknown hash is a successful empty answer, not an error.
    if (heights.count(hash.bytes)) return std::optional<KnownBlockLocation>(KnownBlockLocation::BestChain);
    return std::optional<KnownBlockLocation>{};
  }
  std::optional<Height> header_height(const BlockHash& hash, Instant) override {
    std::lock_guard lk(mu);
    auto it = heights.find(hash.bytes);
    if (it == heights.end()) return std::nullopt;
    return Height(it->second);
  }
  // Starts no check and returns null. The method below ignores that handle and answers from the
  // `authenticated` flag alone.
  std::shared_ptr<void> spawn_best_tip_commitment_check(const std::shared_ptr<const Block>&) override { return nullptr; }
  bool authenticated_for_early_relay(const std::shared_ptr<void>&, const std::shared_ptr<const Block>&, const BlockHash&,
                                     Height) override {
    return authenticated;
  }

  // Guards the maps, tip_height and known_queries. It is not recursive, so calling commit(), tip()
  // or is_committed() while holding it would deadlock; the two atomic flags can be set without it.
  std::mutex mu;
  std::map<std::array<std::uint8_t, 32>, std::uint32_t> heights;
  std::map<std::uint32_t, BlockHash> by_height;
  std::optional<std::uint32_t> tip_height;
  std::atomic<bool> locator_error{false};
  std::atomic<bool> authenticated{false};
  std::size_t known_queries = 0;

 private:
  std::optional<ChainTipSender> sender_;
  std::optional<LatestTipWatcher> watcher_;
};

// A verification that commits its block once the parent is committed.
class FakeVerification final : public PendingVerification {
 public:
  FakeVerification(std::shared_ptr<FakeState> state, std::shared_ptr<const Block> block, std::optional<VerifyFailure> fail,
                   bool hang)
      : state_(std::move(state)), block_(std::move(block)), fail_(std::move(fail)), hang_(hang) {}
  // The commit happens inside this loop, so a verification nobody waits on never commits its
  // block. An empty result means only that the deadline passed, and the caller may wait again.
  std::optional<VerifyResult> wait_until(Instant deadline) override {
    for (;;) {
      if (!hang_) {
        // A scripted failure comes before the body check and the wait for the parent, so it is
        // reported even for a block whose parent never arrives.
        if (fail_) return VerifyResult(platform::err(*fail_));
        if (auto bad = early_body_check(*block_))
          return VerifyResult(platform::err(VerifyFailure(RouterFailure{bad->message, "Block(" + bad->debug + ")"}
                                                              .with(VerifyClass::BodyMismatch)
                                                              .with(VerifyClass::ContentRejection)
                                                              .with(VerifyClass::RetryableRejection))));
        const auto height = block_->coinbase_height();
        // Height 0 needs no parent. Other blocks are tried again about every 2 ms, so children may
        // be submitted before their parents as long as something keeps waiting on the parents too.
        if (height && (height->value == 0 || state_->is_committed(block_->header->previous_block_hash))) {
          state_->commit(*block_, height->value);
          return VerifyResult(block_->hash());
        }
      }
      // Tested after an attempt, so a call whose deadline has already passed still gets one try.
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_until(std::min(deadline, Clock::now() + 2ms));
    }
  }

 private:
  std::shared_ptr<FakeState> state_;
  std::shared_ptr<const Block> block_;
  std::optional<VerifyFailure> fail_;
  bool hang_;
};

class FakeVerifier final : public BlockVerifier {
 public:
  explicit FakeVerifier(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}
  platform::Result<bool, BoxedError> ready_until(Instant) override {
    std::lock_guard lk(mu);
    if (readiness_error) return platform::err(BoxedError::of("verifier stopped"));
    return true;
  }
  // Has to be called before verify() sees the block, because the failure is copied into the
  // verification there. A second call for the same hash replaces the first.
  void fail(const BlockHash& h, VerifyFailure f) {
    std::lock_guard lk(mu);
    failures[h.bytes] = std::move(f);
  }
  std::shared_ptr<PendingVerification> verify(std::shared_ptr<const Block> block) override {
    std::lock_guard lk(mu);
    ++calls;
    std::optional<VerifyFailure> fail;
    if (auto it = failures.find(block->hash().bytes); it != failures.end()) fail = it->second;
    // `hang` is read once, when the verification is created; clearing it later does not release
    // verifications already hanging.
    return std::make_shared<FakeVerification>(state_, std::move(block), std::move(fail), hang.load());
  }
  std::mutex mu;
  std::map<std::array<std::uint8_t, 32>, VerifyFailure> failures;
  std::atomic<bool> readiness_error{false};
  std::atomic<bool> hang{false};
  std::size_t calls = 0;

 private:
  std::shared_ptr<FakeState> state_;
};

class NeverAnswers final : public PendingResponse {
 public:
  std::optional<NetworkResult> wait_until(Instant deadline) override {
    // Returns after at most 20 ms even when the deadline is far off, so a caller that polls gets
    // regular chances to notice a cancel.
    std::this_thread::sleep_until(std::min(deadline, Clock::now() + 20ms));
    return std::nullopt;
  }
};

// Serves `chain` to the syncer; each FindBlocks answer holds at most `per_answer` hashes after the first
// known one.
class FakePeers final : public NetworkService {
 public:
  explicit FakePeers(const Chain& chain, std::size_t per_answer = 500) : per_answer_(per_answer) {
    for (std::size_t i = 0; i < chain.blocks.size(); ++i) {
      hashes_.push_back(chain.hashes[i]);
      blocks_[chain.hashes[i].bytes] = chain.blocks[i];
    }
  }
  // Makes a BlockDownload for `h` return `b` instead, and null undoes it. This works only for
  // hashes the peers already have, and BlocksByHash answers ignore it.
  void substitute(const BlockHash& h, std::shared_ptr<const Block> b) {
    std::lock_guard lk(mu);
    if (b) substitutes[h.bytes] = std::move(b);
    else substitutes.erase(h.bytes);
  }
  // The block can be fetched by hash but is not added to hashes_, so the built-in FindBlocks
  // answers never mention it.
  void add_block(std::shared_ptr<const Block> b) {
    std::lock_guard lk(mu);
    blocks_[b->hash().bytes] = std::move(b);
  }
  platform::Result<bool, BoxedError> ready_until(Instant) override {
    std::lock_guard lk(mu);
    // With a limit of 2, two checks pass and the third and later ones fail. Checks made while no
    // limit is set are not counted.
    if (readiness_failures_after && ready_checks++ >= *readiness_failures_after) return platform::err(BoxedError::of("peer set stopped"));
    return true;
  }
  std::shared_ptr<PendingResponse> call(NetworkRequest request) override {
    std::lock_guard lk(mu);
    if (auto* find = std::get_if<norla_network::req::FindBlocks>(&request)) {
      ++find_blocks_calls;
      // Runs with `mu` held, so the override must not lock it. It takes precedence over
      // tips_never_answer, and an empty result from it means silence, not an empty list.
      if (find_override) {
        if (auto answer = find_override(*find)) return ready_response(NetworkResponse(norla_network::rsp::BlockHashes{*answer}));
        return std::make_shared<NeverAnswers>();
      }
      if (tips_never_answer) return std::make_shared<NeverAnswers>();
      for (const auto& known : find->known_blocks) {
        auto it = std::find(hashes_.begin(), hashes_.end(), known);
        if (it == hashes_.end()) continue;
        std::vector<BlockHash> out;
        // Starts just past the known hash: with per_answer 3 and height 2 known, the answer is
        // heights 3, 4 and 5. When the known hash is the last one the list is empty.
        for (++it; it != hashes_.end() && out.size() < per_answer_; ++it) out.push_back(*it);
        return ready_response(NetworkResponse(norla_network::rsp::BlockHashes{out}));
      }
      return ready_response(NetworkResponse(norla_network::rsp::BlockHashes{}));
    }
    if (auto* dl = std::get_if<norla_network::req::BlockDownload>(&request)) {
      ++downloads;
      // Recorded before any fault applies, so requests that get no answer or a not-found error are
      // listed too, and repeats appear again.
      downloaded.push_back(dl->hash);
      if (blocks_never_answer) return std::make_shared<NeverAnswers>();
      auto it = blocks_.find(dl->hash.bytes);
      // The debug text matters: the tests expect an error that carries NotFoundResponse to be told
      // apart from other download failures.
      if (it == blocks_.end()) return ready_response(platform::err(BoxedError::with_debug("block not found", "NotFoundResponse([..])")));
      auto block = it->second;
      if (auto sub = substitutes.find(dl->hash.bytes); sub != substitutes.end()) block = sub->second;
      std::vector<norla_network::BlockItem> items{norla_network::BlockItem::available(block, served_by)};
      if (early) return ready_response(NetworkResponse(norla_network::rsp::EarlyBlocks{std::move(items)}));
      return ready_response(NetworkResponse(norla_network::rsp::Blocks{std::move(items)}));
    }
    if (auto* batch = std::get_if<norla_network::req::BlocksByHash>(&request)) {
      ++batches;
      if (batches_never_answer) return std::make_shared<NeverAnswers>();
      std::vector<norla_network::BlockItem> items;
      for (const auto& h : batch->hashes) {
        // Omitted and unknown hashes are left out without an error, so the answer can be shorter
        // than the request.
        if (omitted.count(h.bytes)) continue;
        if (auto it = blocks_.find(h.bytes); it != blocks_.end())
          items.push_back(norla_network::BlockItem::available(it->second, served_by));
      }
      return ready_response(NetworkResponse(norla_network::rsp::Blocks{std::move(items)}));
    }
    return ready_response(platform::err(BoxedError::of("unexpected request")));
  }

  std::mutex mu;
  std::atomic<std::size_t> find_blocks_calls{0};
  std::atomic<std::size_t> downloads{0};
  std::atomic<std::size_t> batches{0};
  std::vector<BlockHash> downloaded;
  std::atomic<bool> tips_never_answer{false};
  std::atomic<bool> blocks_never_answer{false};
  std::atomic<bool> batches_never_answer{false};
  std::atomic<bool> early{false};
  // Not atomic, so a test that changes it while downloads may be running has to hold `mu`.
  std::optional<PeerSocketAddr> served_by = peer_addr(1);
  std::optional<std::size_t> readiness_failures_after;
  std::size_t ready_checks = 0;
  std::function<std::optional<std::vector<BlockHash>>(const norla_network::req::FindBlocks&)> find_override;
  std::map<std::array<std::uint8_t, 32>, std::shared_ptr<const Block>> substitutes;
  std::set<std::array<std::uint8_t, 32>> omitted;

 private:
  std::size_t per_answer_;
  std::vector<BlockHash> hashes_;
  std::map<std::array<std::uint8_t, 32>, std::shared_ptr<const Block>> blocks_;
};

// Short waits so failures show quickly; the time-outs the tests rely on are set per test.
inline SyncerOptions quick_options() {
  SyncerOptions o;
  o.poll_slice = 2ms;
  o.restart_delay = 10ms;
  o.genesis_retry_delay = 10ms;
  o.downloads.cancel_poll = 2ms;
  return o;
}

// Wires one syncer to its own set of fakes. Members are destroyed in reverse order, so the syncer
// goes before the report receiver and before the fixture's handles to the fakes.
struct SyncFixture {
  norla_chain::parameters::Network network;
  Chain chain;
  std::shared_ptr<FakeState> state;
  std::shared_ptr<FakePeers> peers;
  std::shared_ptr<FakeVerifier> verifier;
  std::optional<norla_network::peer_set::MisbehaviorReceiver> reports;
  std::unique_ptr<ChainSync> syncer;
  std::optional<SyncStatus> status;

  explicit SyncFixture(std::size_t blocks = 12, std::size_t per_answer = 500, Config config = {},
                       SyncerOptions options = quick_options(),
                       norla_chain::parameters::Network net = norla_chain::parameters::Network::default_regtest(),
                       bool with_genesis = true)
      : network(std::move(net)), chain(blocks) {
    state = std::make_shared<FakeState>(network, with_genesis);
    peers = std::make_shared<FakePeers>(chain, per_answer);
    verifier = std::make_shared<FakeVerifier>(state);
    // Holds at most 16 reports that have not been drained.
    auto [tx, rx] = norla_network::bounded_channel<norla_network::peer_set::MisbehaviorReport>(16);
    reports.emplace(std::move(rx));
    // `state` is passed twice because FakeState implements both the syncer's state service and the
    // block tasks' state.
    auto [s, st] = ChainSync::create(config, network, Height(0), peers, verifier, state, state, state->watcher(),
                                     std::move(tx), options);
    syncer = std::move(s);
    status.emplace(std::move(st));
  }
  // Stops at the first empty receive without waiting, so a report sent after this call needs
  // another drain.
  std::vector<norla_network::peer_set::MisbehaviorReport> drain_reports() {
    std::vector<norla_network::peer_set::MisbehaviorReport> out;
    while (auto r = reports->try_recv()) out.push_back(std::move(*r));
    return out;
  }
};

}  // namespace sync_test
