// Proposal construction and checks at the sizes the block limit allows.
#include <benchmark/benchmark.h>

#include <map>

#include "dravo_client_backend/data_api/input_selection.hpp"
#include "dravo_client_backend/proposal.hpp"

namespace {

using namespace dravo_client_backend;

// Equal seeds give equal addresses, so taddr(a) can be built again as a map key or for its script
// and still match.
dravo_transparent::TransparentAddress taddr(std::uint8_t seed) {
  std::array<std::uint8_t, 20> h{};
  h.fill(seed);
  return dravo_transparent::TransparentAddress::public_key_hash(h);
}

// A wallet store that answers from a map and looks at nothing but the address, so each stored
// output counts as spendable. operator[] adds an empty list for an address it does not know, which
// makes the answer empty and not an error.
class MemoryDb : public data_api::WalletDb {
 public:
  std::map<dravo_transparent::TransparentAddress, std::vector<data_api::SpendableUtxo>> outputs;
  platform::Result<std::vector<data_api::SpendableUtxo>, StoreError> spendable_transparent_outputs(
      const dravo_transparent::TransparentAddress& a, std::uint32_t, const ConfirmationsPolicy&,
      data_api::CoinbaseFilter, const data_api::InputLockOptions&) override {
    return outputs[a];
  }
};

// Shielding the coinbase outputs of 4 addresses, 500 each, into a Velmont address (1,333 kept).
void BM_ProposeShielding(benchmark::State& state) {
  MemoryDb db;
  std::vector<dravo_transparent::TransparentAddress> sources;
  for (std::uint8_t a = 1; a <= 4; ++a) {
    sources.push_back(taddr(a));
    for (std::uint32_t i = 0; i < 500; ++i) {
      data_api::SpendableUtxo u;
      u.outpoint.txid.fill(static_cast<std::uint8_t>(i));
      // With a from 1 to 4, i * 4 + a runs from 1 to 2,000 without a repeat. This keeps the
      // outpoints distinct, since the txid byte repeats after 256 values of i and is the same for
      // all four addresses.
      u.outpoint.index = i * 4 + a;
      // Spreads the values between 5,000 and 104,999 dribs, the same in every run: i = 1 gives
      // 12,919 and i = 13 gives 7,947.
      u.value = dravo_protocol::dribs_const_from_u64(5000 + (i * 7919) % 100'000);
      u.script = dravo_transparent::transparent_address_script_bytes(taddr(a));
      u.address = taddr(a);
      u.key_scope = data_api::KeyScope::External;
      db.outputs[taddr(a)].push_back(u);
    }
  }
  std::array<std::uint8_t, 43> v{};
  v.fill(3);
  const auto destination = dravo_address::ParsedAddress::velmont(dravo_address::NetworkType::Regtest, v);
  // The same network type as in the destination address above.
  const auto network = dravo_protocol::WalletNetwork::regtest({});
  for (auto _ : state) {
    auto p = data_api::propose_shielding({std::nullopt, 10}, network, db, Dribs{}, sources, destination, std::nullopt,
                                         std::nullopt, 1000, 997);
    // A failed proposal marks the whole benchmark as failed, so the time of an early error return
    // is not taken for a result.
    if (!p.ok()) state.SkipWithError("proposal failed");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ProposeShielding)->Unit(benchmark::kMicrosecond);

// The size check of a step with 13,000 P2PKH inputs.
void BM_CheckBlockSizeLimit(benchmark::State& state) {
  ProposalStep step;
  // The inputs differ only in the outpoint index; value and script are the same for all.
  for (std::uint32_t i = 0; i < 13'000; ++i) {
    SpendableTransparentOutput o;
    o.outpoint.index = i;
    o.value = dravo_protocol::dribs_const_from_u64(10'000);
    o.script = dravo_transparent::transparent_address_script_bytes(taddr(1));
    step.transparent_inputs.push_back(o);
  }
  // Built once before the timed loop, so the cost of with_steps is not counted.
  auto proposal = Proposal::with_steps({}, 100, {step}).value();
  for (auto _ : state) benchmark::DoNotOptimize(proposal.check_block_size_limit().ok());
}
BENCHMARK(BM_CheckBlockSizeLimit)->Unit(benchmark::kMicrosecond);

}  // namespace
