// getblock at verbosity 1 and 2 over a 1,000-transaction block: the method body and the written JSON,
// with a read state that answers from memory so that only the method's own work is measured.
#include <benchmark/benchmark.h>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_rpc/methods/chain/block.hpp"

namespace {

namespace chain = norla_rpc::chain;
using RR = norla_state::ReadRequest;
using RS = norla_state::ReadResponse;
using norla_chain::block::Height;

// Holds everything the read state is asked for, built ahead of the timed loops, so that an answer
// copies shared pointers and small values instead of hashing or serializing the block again.
struct InMemoryBlock {
  std::shared_ptr<const norla_chain::block::Block> block;
  norla_chain::block::Hash hash;
  std::shared_ptr<const std::vector<norla_chain::transaction::Hash>> ids;
  std::shared_ptr<const norla_chain::velmont::tree::NoteCommitmentTree> velmont =
      std::make_shared<const norla_chain::velmont::tree::NoteCommitmentTree>();
  std::shared_ptr<const norla_chain::tesmara::tree::NoteCommitmentTree> tesmara =
      std::make_shared<const norla_chain::tesmara::tree::NoteCommitmentTree>();
  std::size_t size = 0;

  // Transaction ids are computed here in block order, which keeps ids[i] the hash of
  // transactions[i]. The velmont root is also asked for once, outside the timing.
  explicit InMemoryBlock(std::size_t n) {
    auto b = std::make_shared<norla_chain::block::Block>(chain_test::mixed_block(n, 7, 5));
    block = b;
    hash = b->hash();
    auto v = std::make_shared<std::vector<norla_chain::transaction::Hash>>();
    for (const auto& t : b->transactions) v->push_back(t->hash());
    ids = v;
    size = b->dravo_serialized_size();
    (void)velmont->root();
  }

  // Selects by request type alone and ignores the hash or height inside the request: there is one
  // block, and it answers for every lookup. A type not listed gets the "not served" error.
  norla_state::service::read::ReadResult<RS> answer(RR r) const {
    if (r.get_if<RR::BlockHeader>()) return RS(RS::BlockHeader{block->header, hash, Height(5), std::nullopt});
    if (r.get_if<RR::VelmontTree>()) return RS(RS::VelmontTree{velmont});
    // Depth 0 means the block is the tip, in agreement with best_tip below, which returns this
    // same hash at height 5.
    if (r.get_if<RR::Depth>()) return RS(RS::Depth{0u});
    if (r.get_if<RR::TransactionIdsForBlock>()) return RS(RS::TransactionIdsForBlock{ids});
    if (r.get_if<RR::BlockAndSize>()) return RS(RS::BlockAndSize{norla_state::response::SizedBlock{block, size}});
    if (r.get_if<RR::TesmaraTree>()) return RS(RS::TesmaraTree{tesmara});
    // The harvenel answer reuses the tesmara tree, which is default-constructed.
    if (r.get_if<RR::HarvenelTree>()) return RS(RS::HarvenelTree{tesmara});
    if (r.get_if<RR::BlockInfo>()) return RS(RS::BlockInfo{norla_state::BlockInfo{{}, static_cast<std::uint32_t>(size)}});
    return platform::err(norla_state::service::read::ReadError::msg("not served"));
  }
};

// Both lambdas hold the block by reference, so it must outlive the returned services. The static
// in thousand() meets this.
chain::ChainServices services_over(const InMemoryBlock& block) {
  chain::ChainServices s;
  s.read = [&block](RR r) { return block.answer(std::move(r)); };
  s.best_tip = [&block] { return std::optional<chain::TipHeightAndHash>({Height(5), block.hash}); };
  s.network = std::make_shared<const norla_chain::parameters::Network>(norla_chain::parameters::Network::default_regtest());
  return s;
}

// Built on the first call and then shared. The library may enter a benchmark function several
// times to settle its iteration count, and the 1,000 transactions are not rebuilt for each entry.
const InMemoryBlock& thousand() {
  static const InMemoryBlock block(1000);
  return block;
}

// The body alone: lookups, header object, transaction objects (not yet written).
void BM_ChainGetBlockBody(benchmark::State& state) {
  const auto s = services_over(thousand());
  const auto verbosity = static_cast<std::uint8_t>(state.range(0));
  for (auto _ : state) {
    // "5" asks by height, the one that answer() and best_tip report.
    auto r = chain::get_block(s, "5", verbosity);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ChainGetBlockBody)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The body and the JSON the server sends.
void BM_ChainGetBlock(benchmark::State& state) {
  const auto s = services_over(thousand());
  const auto verbosity = static_cast<std::uint8_t>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = chain::get_block(s, "5", verbosity);
    // A failed call has no value to write, so the run is marked as an error with the method's own
    // message before *r is read.
    if (!r.ok()) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    norla_rpc::JsonWriter w;
    norla_rpc::write_get_block(w, *r);
    bytes = w.size();
    benchmark::DoNotOptimize(bytes);
  }
  // The size of one answer, not a rate; it lets times at verbosity 1 and 2 be set against the
  // amount of JSON written.
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ChainGetBlock)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
