// Committing a block with 1,000 transparent outputs to the finalized state, and reading a block back.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "norla_chain/block/genesis.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state_test_support/finalized_chain_support.hpp"
#include "min_of.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace finalized_bench {

namespace {

using namespace norla_state::service::finalized_state;
namespace tx = norla_chain::transaction;

// A coinbase at `height` paying 1,000 distinct P2PKH addresses, its header committing to `history`.
std::shared_ptr<const norla_chain::block::Block> wide_block(const norla_chain::block::Hash& parent, std::uint32_t height,
                                                            const HistoryTree* history) {
  tx::TransactionData d;
  d.version = tx::TxVersion::mulvec(1);
  tx::TransparentBundle b;
  tx::TxIn in;
  // An outpoint index of 0xffffffff marks the input as a coinbase, which spends no earlier output.
  in.prevout.index = 0xffffffffu;
  // Heights 1 to 16 are pushed by a single opcode, 0x51 to 0x60, so height 16 gives 0x60. Callers
  // start at height 1, right after genesis. The extra 0xaa byte brings the script to two bytes,
  // the shortest a coinbase script may be.
  if (height <= 16) {
    in.script_sig = {static_cast<std::uint8_t>(0x50 + height), 0xaa};
  } else {
    // Minimal script number: little-endian, one more zero byte when the top bit is set.
    std::vector<std::uint8_t> num;
    // Height 1000 (0x3e8) gives e8 03. Height 128 gives 80, whose top bit would read as a minus
    // sign, so the next line appends 00. Heights here are above 16, so `num` has at least one byte
    // when back() reads it.
    for (std::uint32_t v = height; v; v >>= 8) num.push_back(static_cast<std::uint8_t>(v));
    if (num.back() & 0x80) num.push_back(0);
    // For short pushes the opcode is the byte count itself, and `num` holds at most five bytes.
    in.script_sig.push_back(static_cast<std::uint8_t>(num.size()));
    for (std::uint8_t b : num) in.script_sig.push_back(b);
    in.script_sig.push_back(0xaa);
  }
  in.sequence = 0xffffffffu;
  b.vin.push_back(in);
  for (std::uint32_t i = 0; i < 1000; ++i) {
    tx::TxOut o;
    o.value = 1000;
    o.script_pubkey.assign(25, 0);
    o.script_pubkey[0] = 0x76;
    o.script_pubkey[1] = 0xa9;
    o.script_pubkey[2] = 0x14;
    // The first four hash bytes carry height * 1000 + i in little-endian order. Since i stays
    // below 1000, no two blocks share an address until the 32-bit product wraps. Height 2, output
    // 5 gives 2005 (0x7d5), stored as d5 07 00 00; the other 16 hash bytes stay zero.
    for (int k = 0; k < 4; ++k) o.script_pubkey[3 + k] = static_cast<std::uint8_t>((height * 1000 + i) >> (8 * k));
    o.script_pubkey[23] = 0x88;
    o.script_pubkey[24] = 0xac;
    b.vout.push_back(o);
  }
  d.transparent_bundle = b;
  auto block = std::make_shared<norla_chain::block::Block>();
  // Fields not overwritten below, such as the time and the difficulty threshold, keep their
  // genesis values.
  auto header = std::make_shared<norla_chain::block::Header>(*norla_chain::block::regtest_genesis_block()->header);
  header->previous_block_hash = parent;
  block->transactions.push_back(std::make_shared<const tx::Transaction>(tx::Transaction::from_data(std::move(d))));
  // The merkle root covers the transactions, so it can only be computed once the coinbase has been
  // added.
  header->merkle_root = norla_chain::block::merkle_root(*block);
  header->commitment_bytes =
      finalized_test::expected_commitment(*block, norla_chain::parameters::Network::default_regtest(), history, height);
  block->header = header;
  return block;
}

// A regtest finalized state in a fresh temporary directory, with genesis already committed.
// `trees` and `next` carry the result of one commit into the following one, so blocks have to go
// through commit() in height order.
struct Fixture {
  std::filesystem::path dir;
  std::optional<FinalizedState> state;
  std::optional<NoteCommitmentTrees> trees;
  std::uint32_t next = 0;
  Fixture() {
    // mkdtemp replaces the X characters in place, so `templ` must be a writable buffer, and `dir`
    // is taken from it only after the call.
    std::string templ = (std::filesystem::temp_directory_path() / "norla-finalized-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    dir = templ;
    norla_state::Config config;
    config.cache_dir = dir;
    auto s = FinalizedState::open(config, norla_chain::parameters::Network::default_regtest(), false);
    if (!s.ok()) std::abort();
    state.emplace(std::move(*s));
    commit(norla_chain::block::regtest_genesis_block());
  }
  ~Fixture() {
    // The database is closed before its directory is deleted; left to the member destructors, it
    // would still be open during remove_all. The error_code overload reports a failed removal
    // without throwing from the destructor.
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void commit(std::shared_ptr<const norla_chain::block::Block> b) {
    // `next` is the height of the block being committed, and `trees` is empty only for genesis.
    // The trees returned with each commit become the input of the next; a failed commit aborts, so
    // the two cannot drift apart.
    auto r = state->commit_finalized_block(finalized_test::checkpoint(std::move(b), next), trees, "bench");
    if (!r.ok()) std::abort();
    trees = std::move(r->second);
    ++next;
  }
};

void BM_CommitBlockWith1000Outputs(benchmark::State& st) {
  Fixture f;
  for (auto _ : st) {
    st.PauseTiming();
    // Each block needs the hash and history tree left by the previous commit, so it cannot be
    // prepared before the loop. The pause keeps building its 1,000 outputs out of the measured
    // time. The chain grows by one block per iteration.
    auto b = wide_block(f.state->db().tip_hash_or_zero(), f.next, f.state->db().finalized_history_tree().get());
    st.ResumeTiming();
    f.commit(std::move(b));
  }
}
BENCHMARK(BM_CommitBlockWith1000Outputs)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", min_of);

void BM_ReadBlockWith1000Outputs(benchmark::State& st) {
  Fixture f;
  // The constructor has committed genesis, so `next` is 1 and matches the height written into this
  // block.
  f.commit(wide_block(f.state->db().tip_hash_or_zero(), 1, f.state->db().finalized_history_tree().get()));
  for (auto _ : st) {
    auto b = f.state->db().block_at(Height(1));
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_ReadBlockWith1000Outputs)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", min_of);

}  // namespace

}  // namespace finalized_bench
