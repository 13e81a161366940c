// The read service answering a best-chain transaction lookup, and the chain tip channel publishing a tip
// that a follower then reads as a change.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "norla_chain/block/commitment.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_state/request.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "norla_state/service/non_finalized_state/non_finalized_state.hpp"
#include "norla_state/service/read.hpp"
#include "min_of.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace statesvc_bench {

namespace {

namespace fsd = norla_state::service::finalized_state;
namespace nfs = norla_state::service::non_finalized_state;
namespace tx = norla_chain::transaction;
using norla_chain::block::Hash;
using norla_chain::block::Height;

// Builds a block with a four-output coinbase on `parent`. Only the parent hash and the merkle root
// are set in its header: the time and commitment stay those of genesis, which is why
// next_block_on() replaces both. `height` must be at least 1, so that `num` is not empty.
std::shared_ptr<const norla_chain::block::Block> coinbase_block(const Hash& parent, std::uint32_t height) {
  tx::TransactionData d;
  d.version = tx::TxVersion::mulvec(1);
  tx::TransparentBundle b;
  tx::TxIn in;
  in.prevout.index = 0xffffffffu;
  std::vector<std::uint8_t> num;
  for (std::uint32_t v = height; v; v >>= 8) num.push_back(static_cast<std::uint8_t>(v));
  if (num.back() & 0x80) num.push_back(0);
  // `num` is needed only above height 16; lower heights use the one-byte opcodes 0x51 to 0x60.
  // Height 100 takes the other branch and gives 01 64 aa.
  if (height <= 16) {
    in.script_sig = {static_cast<std::uint8_t>(0x50 + height), 0xaa};
  } else {
    in.script_sig.push_back(static_cast<std::uint8_t>(num.size()));
    for (std::uint8_t x : num) in.script_sig.push_back(x);
    in.script_sig.push_back(0xaa);
  }
  in.sequence = 0xffffffffu;
  b.vin.push_back(in);
  for (std::uint32_t i = 0; i < 4; ++i) {
    tx::TxOut o;
    o.value = 1000;
    // The output index and the low 16 bits of the height follow the opcode, so scripts differ
    // between outputs and between blocks up to height 65,535. Output 3 at height 300 (0x12c) gives
    // 51 03 2c 01. Four bytes are too few for a P2PKH script.
    o.script_pubkey = {0x51, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8)};
    b.vout.push_back(o);
  }
  d.transparent_bundle = b;
  auto block = std::make_shared<norla_chain::block::Block>();
  auto header = std::make_shared<norla_chain::block::Header>(*norla_chain::block::regtest_genesis_block()->header);
  header->previous_block_hash = parent;
  block->transactions.push_back(std::make_shared<const tx::Transaction>(tx::Transaction::from_data(std::move(d))));
  header->merkle_root = norla_chain::block::merkle_root(*block);
  block->header = header;
  return block;
}

// Packs a block with the data the state expects beside it; no verification runs here. `h` must be
// the block's real height, since it is copied into the result and into the outputs without a
// check.
norla_state::SemanticallyVerifiedBlock semantic(std::shared_ptr<const norla_chain::block::Block> b, std::uint32_t h) {
  norla_state::SemanticallyVerifiedBlock s;
  s.block = b;
  s.hash = b->hash();
  s.height = Height(h);
  std::vector<norla_chain::transaction::Hash> hashes;
  for (const auto& t : b->transactions) hashes.push_back(t->hash());
  // `hashes` runs parallel to the block's transactions. The outputs are built first because the
  // next line moves the vector away.
  s.new_outputs = norla_chain::transparent::ordered_utxos_at(h, b->transactions, hashes);
  s.transaction_hashes = std::make_shared<const std::vector<norla_chain::transaction::Hash>>(std::move(hashes));
  return s;
}

// A read service over both halves of the state: genesis in the finalized database, and `chain_len`
// coinbase blocks in one non-finalized chain above it. Setup errors throw, so a benchmark never
// runs on a partly built chain.
struct Fixture {
  std::filesystem::path dir;
  std::optional<fsd::FinalizedState> state;
  std::optional<norla_state::service::read::ReadStateService> reader;
  std::optional<norla_state::service::WatchSender<nfs::NonFinalizedState>> sender;
  // Coinbase ids in height order: entry i belongs to the block at height i + 1.
  std::vector<tx::Hash> chain_tx;

  explicit Fixture(std::uint32_t chain_len) {
    std::string templ = (std::filesystem::temp_directory_path() / "statesvc-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir = templ;
    norla_state::Config config;
    config.cache_dir = dir;
    const auto network = norla_chain::parameters::Network::default_regtest();
    auto opened = fsd::FinalizedState::open(config, network, false);
    if (!opened.ok()) throw std::runtime_error(opened.error().message());
    state.emplace(std::move(*opened));
    auto genesis = norla_chain::block::regtest_genesis_block();
    // Genesis has no earlier note commitment trees to pass in. It must be committed before the
    // chain below is created, because that chain starts from the finalized tip.
    auto r = state->commit_finalized_block(norla_state::CheckpointVerifiedBlock{semantic(genesis, 0)}, std::nullopt, "bench");
    if (!r.ok()) throw std::runtime_error(r.error().message);

    nfs::NonFinalizedState non_finalized(network);
    // Gives a chain that can be modified directly, so the blocks are pushed in place and the chain
    // is shared only once it is complete.
    auto chain = nfs::take_or_clone(non_finalized.new_chain_on_finalized_tip(state->db()));
    Hash parent = genesis->hash();
    for (std::uint32_t h = 1; h <= chain_len; ++h) {
      auto b = coinbase_block(parent, h);
      parent = b->hash();
      // The pools are read from the chain on every pass, so each block is checked against the
      // totals its predecessor left. The coinbases spend nothing, hence the empty map of spent
      // outputs.
      auto cvb = nfs::with_spent_outputs(semantic(b, h), {}, norla_chain::Amount<norla_chain::NegativeAllowed>::zero(),
                                         network, chain.chain_value_pools);
      if (!cvb.ok()) throw std::runtime_error(cvb.error().message());
      if (!chain.push_in_place(std::move(*cvb)).ok()) throw std::runtime_error("push");
      chain_tx.push_back(b->transactions[0]->hash());
    }
    // `chain` is moved from here and must not be used afterwards.
    non_finalized.insert_with_fork_limit(std::make_shared<const nfs::Chain>(std::move(chain)));
    // The channel starts with the state as it is now, so the chain has to be inserted first for
    // the reader to find it. The sender is kept in the fixture so that the channel stays open
    // while the reader is in use.
    auto [tx_, rx] = norla_state::service::watch_channel<nfs::NonFinalizedState>(non_finalized);
    sender.emplace(std::move(tx_));
    reader.emplace(state->db(), rx);
  }
  ~Fixture() {
    // The reader goes first because it works on the database that `state` opened. The directory is
    // removed last, once the fixture has let go of all three.
    reader.reset();
    sender.reset();
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_ReadServiceBestChainTransaction(benchmark::State& st) {
  Fixture f(100);
  // Entry 50 is the coinbase at height 51, in the middle of the 100 blocks, so the lookup is
  // answered from the non-finalized chain and favours neither end.
  const auto hash = f.chain_tx[50];
  for (auto _ : st) {
    // The request is built inside the loop, so its construction is part of the measured time.
    auto r = f.reader->call(norla_state::ReadRequest(norla_state::ReadRequest::Transaction{hash}));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadServiceBestChainTransaction);

void BM_TipChangePublish(benchmark::State& st) {
  using namespace norla_state::service::chain_tip;
  // The channel starts without a tip, so the first iteration publishes the first one.
  auto [sender, watcher, change] = chain_tip_new(std::nullopt, norla_chain::parameters::Network::default_regtest());
  // Ten default-valued ids, shared by every tip: an iteration copies a pointer and not the list.
  auto ids = std::make_shared<const std::vector<tx::Hash>>(10);
  auto txs = std::make_shared<const TransactionList>();
  std::uint32_t h = 1;
  for (auto _ : st) {
    TipBlock t;
    t.height = Height(h);
    // The hash is simply the height in three little-endian bytes, and the previous hash is the
    // same encoding of h - 1. Consecutive tips therefore link up as in a real chain. The largest
    // height, 1,000,000 (0x0f4240), fits in the three bytes.
    t.hash.bytes[0] = static_cast<std::uint8_t>(h);
    t.hash.bytes[1] = static_cast<std::uint8_t>(h >> 8);
    t.hash.bytes[2] = static_cast<std::uint8_t>(h >> 16);
    t.previous_block_hash.bytes[0] = static_cast<std::uint8_t>(h - 1);
    t.previous_block_hash.bytes[1] = static_cast<std::uint8_t>((h - 1) >> 8);
    t.previous_block_hash.bytes[2] = static_cast<std::uint8_t>((h - 1) >> 16);
    t.transaction_hashes = ids;
    t.transactions = txs;
    sender.set_best_non_finalized_tip(std::move(t));
    // Reading after each publication consumes the change, so the next iteration again has exactly
    // one new tip to report.
    auto a = change.last_tip_change();
    benchmark::DoNotOptimize(a);
    // Going back to 1 keeps the heights bounded. The tip published after 1,000,000 names hash zero
    // as its parent, so that single step does not extend the one before it.
    if (++h > 1'000'000) h = 1;
  }
}
BENCHMARK(BM_TipChangePublish);

// The block after the fixture chain's tip, one second after its blocks, with the commitment the tip's
// history tree asks for: what a block verifier registers as the mining candidate.
std::shared_ptr<const norla_chain::block::Block> next_block_on(const Fixture& f) {
  const auto best = f.reader->latest_best_chain();
  const std::uint32_t height = best->non_finalized_tip_height().value + 1;
  // coinbase_block() returns a const block with a const header, so both are copied before they can
  // be changed. For a fixture of 100 blocks the new height is 101.
  auto b = std::make_shared<norla_chain::block::Block>(*coinbase_block(best->non_finalized_tip_hash(), height));
  auto header = std::make_shared<norla_chain::block::Header>(*b->header);
  // A block must be later than the median time of the blocks before it. The fixture's blocks all
  // carry the genesis time, so one second is enough.
  header->time += std::chrono::seconds(1);
  const auto history = best->tip_history_tree();
  // A missing history tree, or one without a root, counts as 32 zero bytes.
  const auto root = history && history->root() ? *history->root() : std::array<std::uint8_t, 32>{};
  const auto network = norla_chain::parameters::Network::default_regtest();
  // From Nu5 on, the header commits to a hash of the history root together with the authorizing
  // data root; before it, the field holds the history root alone.
  const bool nu5 = norla_chain::parameters::current_network_upgrade(network, height) >=
                   norla_chain::parameters::NetworkUpgrade::Nu5;
  header->commitment_bytes =
      nu5 ? norla_chain::block::block_commitments_hash(root, norla_chain::block::auth_data_root(*b).bytes) : root;
  b->header = header;
  return b;
}

// The block write task's work for one mining candidate, beside the read service's chain information for
// the same chain (the candidate adds the header and commitment checks and the tree and history updates).
void BM_MiningCandidateForTheNextBlock(benchmark::State& st) {
  Fixture f(100);
  const auto block = next_block_on(f);
  // The snapshot and the time are taken once, so every iteration does the same work on the same
  // chain.
  const auto snapshot = f.reader->latest_non_finalized_state();
  const auto now = norla_chain::DateTime32::now();
  for (auto _ : st) {
    auto r = norla_state::service::read::mining_candidate(snapshot, f.reader->db(), *block, now);
    if (!r.ok()) {
      // SkipWithError only records the failure and does not leave the loop, so the break has to
      // follow.
      st.SkipWithError(r.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MiningCandidateForTheNextBlock)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", min_of);

void BM_ChainInfoAtTheTip(benchmark::State& st) {
  // The same chain length as in the mining candidate benchmark, so that the two times can be
  // compared directly.
  Fixture f(100);
  const auto snapshot = f.reader->latest_non_finalized_state();
  const auto now = norla_chain::DateTime32::now();
  for (auto _ : st) {
    auto r = norla_state::service::read::chain_info(snapshot, f.reader->db(), now);
    if (!r.ok()) {
      st.SkipWithError(r.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ChainInfoAtTheTip)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", min_of);

}  // namespace

}  // namespace statesvc_bench
