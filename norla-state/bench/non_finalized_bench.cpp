// The non-finalized chain's hot paths: pushing a block with many transparent outputs, forking a long
// chain, and writing one block to the backup directory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "norla_chain/block/genesis.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_chain/work/network_limit.hpp"
#include "norla_state/service/non_finalized_state/backup.hpp"
#include "norla_state/service/non_finalized_state/chain.hpp"
#include "norla_state/service/non_finalized_state/non_finalized_state.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace non_finalized_bench {

namespace {

namespace tx = norla_chain::transaction;
namespace nfs = norla_state::service::non_finalized_state;
using norla_chain::block::Block;
using norla_chain::block::Hash;
using norla_chain::block::Height;
using norla_chain::parameters::Network;

// Builds a coinbase with `outputs` equal payments. `tag` is the last byte of the input script, so
// coinbases that agree in height and outputs can still have different transaction ids. `height`
// must be at least 1, because zero would leave `num` without a byte to inspect.
tx::TransactionData coinbase(std::uint32_t height, std::size_t outputs, std::uint8_t tag) {
  tx::TransactionData d;
  d.version = tx::TxVersion::mulvec(1);
  tx::TransparentBundle b;
  tx::TxIn in;
  in.prevout.index = 0xffffffffu;
  if (height >= 1 && height <= 16) {
    in.script_sig = {static_cast<std::uint8_t>(0x50 + height), tag};
  } else {
    std::vector<std::uint8_t> num;
    // Height 100 gives the single byte 64 and the script 01 64 tag. Height 200 gives c8, whose top
    // bit is the sign, so a zero byte follows and the script becomes 02 c8 00 tag.
    for (std::uint32_t v = height; v; v >>= 8) num.push_back(static_cast<std::uint8_t>(v));
    if (num.back() & 0x80) num.push_back(0);
    in.script_sig.push_back(static_cast<std::uint8_t>(num.size()));
    in.script_sig.insert(in.script_sig.end(), num.begin(), num.end());
    in.script_sig.push_back(tag);
  }
  in.sequence = 0xffffffffu;
  b.vin.push_back(in);
  for (std::size_t i = 0; i < outputs; ++i) {
    tx::TxOut o;
    o.value = 10;
    // The fill byte is the low byte of i, so scripts repeat every 256 outputs. With 1,000 outputs
    // there are 256 distinct addresses: 232 of them are paid four times and 24 three times.
    o.script_pubkey.assign(25, static_cast<std::uint8_t>(i));
    o.script_pubkey[0] = 0x76;
    o.script_pubkey[1] = 0xa9;
    o.script_pubkey[2] = 0x14;
    o.script_pubkey[23] = 0x88;
    o.script_pubkey[24] = 0xac;
    b.vout.push_back(o);
  }
  d.transparent_bundle = b;
  return d;
}

// A chain that starts from height 0 with default-constructed trees and value pools, so no database
// is needed. The first block that block_on() makes for it has height 1.
nfs::Chain empty_chain(const Network& n) {
  return nfs::Chain(n, Height(0), std::make_shared<nfs::MulvecTree>(), std::make_shared<nfs::VelmontTree>(),
                    std::make_shared<nfs::TesmaraTree>(), std::make_shared<nfs::TesmaraTree>(),
                    std::make_shared<nfs::HistoryTree>(), nfs::ValuePools{});
}

// Builds the next block for `chain` without changing it. The caller has to push the result before
// asking for the following block, or it gets another one at the same height.
norla_state::ContextuallyVerifiedBlock block_on(const nfs::Chain& chain, std::size_t outputs, std::uint8_t tag = 1) {
  const std::uint32_t height = chain.is_empty() ? 1 : chain.non_finalized_tip_height().value + 1;
  auto b = std::make_shared<Block>();
  auto h = std::make_shared<norla_chain::block::Header>();
  h->version = 4;
  h->previous_block_hash = chain.is_empty() ? Hash{} : chain.non_finalized_tip_hash();
  // Block times rise by 150 seconds per height: block 10 is 1,500 seconds after genesis.
  h->time = norla_chain::block::regtest_genesis_block()->header->time + std::chrono::seconds(150 * height);
  // The highest target the network allows, which is its lowest difficulty.
  h->difficulty_threshold = norla_chain::work::target_difficulty_limit(chain.network).to_compact();
  // A constant filler of 36 bytes, not a solved proof of work.
  h->solution = norla_chain::block::Solution::from_bytes(std::vector<std::uint8_t>(36, 7)).value();
  b->transactions.push_back(
      std::make_shared<const tx::Transaction>(tx::Transaction::from_data(coinbase(height, outputs, tag))));
  h->merkle_root = norla_chain::block::merkle_root(*b);
  // A history tree without a root contributes 32 zero bytes to the commitment. Both the merkle
  // root and the authorizing data root are derived from the transactions, so the coinbase is added
  // before either is computed.
  const auto root = chain.tip_history_tree()->root();
  h->commitment_bytes = norla_chain::block::block_commitments_hash(root.value_or(std::array<std::uint8_t, 32>{}),
                                                                   norla_chain::block::auth_data_root(*b).bytes);
  b->header = h;
  norla_state::SemanticallyVerifiedBlock s;
  s.block = b;
  // The block hash is taken from the header, so every header field must be final and the header
  // attached by now.
  s.hash = b->hash();
  s.height = Height(height);
  std::vector<norla_chain::transaction::Hash> hashes;
  for (const auto& t : b->transactions) hashes.push_back(t->hash());
  // The outputs are keyed by transaction id, so `hashes` follows the order of the block's
  // transactions. It is used here before the next line moves it away.
  s.new_outputs = norla_chain::transparent::ordered_utxos_at(height, b->transactions, hashes);
  s.transaction_hashes = std::make_shared<const std::vector<norla_chain::transaction::Hash>>(std::move(hashes));
  // A coinbase spends nothing, so there are no spent outputs to supply. The value pools are those
  // of the chain before this block.
  auto cvb = nfs::with_spent_outputs(s, {}, {}, chain.network, chain.chain_value_pools);
  return std::move(*cvb);
}

void BM_PushBlockWith1000TransparentOutputs(benchmark::State& state) {
  const Network n = Network::default_regtest();
  nfs::Chain chain = empty_chain(n);
  // Each block_on() call reads the tip left by the push before it, which makes this ten linked
  // blocks.
  for (int i = 0; i < 10; ++i) (void)chain.push_in_place(block_on(chain, 2));
  const auto block = block_on(chain, 1000);
  for (auto _ : state) {
    // The same chain and block go in on every iteration, and the result stays apart in `r`, so the
    // measured chain does not grow.
    auto r = nfs::Chain::push(chain, block);
    benchmark::DoNotOptimize(r.ok());
  }
}
BENCHMARK(BM_PushBlockWith1000TransparentOutputs)->Unit(benchmark::kMicrosecond);

void BM_Fork100BlockChainAtItsRoot(benchmark::State& state) {
  const Network n = Network::default_regtest();
  nfs::Chain chain = empty_chain(n);
  // Heights 1 to 100 with three outputs each. The root is therefore height 1, and height 90 lies
  // ten blocks below the tip.
  for (int i = 0; i < 100; ++i) (void)chain.push_in_place(block_on(chain, 3));
  const Hash root = chain.non_finalized_root_hash();
  const Hash middle = *chain.hash_at_height(Height(90));
  // Argument 0 forks at the root, which leaves 99 blocks behind; argument 1 forks at height 90,
  // which leaves ten behind.
  const bool at_root = state.range(0) == 0;
  for (auto _ : state) {
    auto f = chain.fork(at_root ? root : middle);
    benchmark::DoNotOptimize(f->len());
  }
}
BENCHMARK(BM_Fork100BlockChainAtItsRoot)->Arg(0)->Unit(benchmark::kMicrosecond);
// The same function is registered a second time under its own name, because the function's name
// describes only the root case.
BENCHMARK(BM_Fork100BlockChainAtItsRoot)->Name("BM_Fork100BlockChainTenBelowTheTip")->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BackupWriteOneBlock(benchmark::State& state) {
  const Network n = Network::default_regtest();
  nfs::Chain chain = empty_chain(n);
  (void)chain.push_in_place(block_on(chain, 100));
  nfs::NonFinalizedState nf(n);
  // The state receives its own copy of the one-block chain.
  nf.insert_with_fork_limit(std::make_shared<nfs::Chain>(chain));
  // A writable array, because mkdtemp fills in the X characters in place and returns a pointer to
  // it.
  char templ[] = "/tmp/nfs-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(templ);
  for (auto _ : state) {
    // The third argument is empty on every pass, so nothing learned in one pass is handed to the
    // next. The directory itself stays in place until the loop is over.
    nfs::backup::sync_backup_dir(dir, nf, {});
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BackupWriteOneBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace non_finalized_bench
