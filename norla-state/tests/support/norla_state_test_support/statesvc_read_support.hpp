#pragma once
// A finalized regtest database holding the fixture chain up to a height, and non-finalized chains of real
// blocks on top of it, for the read service suites.
#include <memory>
#include <stdexcept>
#include <vector>

#include "norla_state/service/non_finalized_state/non_finalized_state.hpp"
#include "norla_state/service/read.hpp"
#include "norla_state_test_support/finalized_chain_support.hpp"

namespace statesvc_read {

using namespace finalized_test;
namespace nfs = norla_state::service::non_finalized_state;
namespace read = norla_state::service::read;
using norla_chain::transparent::OrderedUtxo;
using norla_chain::transparent::OutPoint;

struct ReadFixture {
  disk_test::TempDir dir;
  TestChain fixture = TestChain::build();
  std::optional<fs::FinalizedState> state;
  nfs::NonFinalizedState non_finalized{norla_chain::parameters::Network::default_regtest()};

  // Commits the fixture's blocks [0, finalized_blocks).
  explicit ReadFixture(std::size_t finalized_blocks) {
    auto s = fs::FinalizedState::open(config_in(dir), norla_chain::parameters::Network::default_regtest(), false);
    if (!s.ok()) throw std::runtime_error(s.error().message());
    state.emplace(std::move(*s));
    commit_finalized(0, finalized_blocks);
  }

  void commit_finalized(std::size_t from, std::size_t to) {
    for (std::size_t h = from; h < to; ++h) commit_block(fixture.blocks[h], static_cast<std::uint32_t>(h));
  }

  // Commits `b` at `height` to the finalized state.
  void commit_block(const std::shared_ptr<const Block>& b, std::uint32_t height) {
    auto r = state->commit_finalized_block(checkpoint(b, height), std::nullopt, "commit checkpoint-verified request");
    if (!r.ok()) throw std::runtime_error(r.error().message);
  }

  const fs::FinalizedDatabase& db() const { return state->db(); }

  // The contextually verified form of `b` at `height` on `chain`, spending outputs of the chain, the block
  // itself or the finalized state.
  norla_state::ContextuallyVerifiedBlock contextual(std::shared_ptr<const Block> b, std::uint32_t height,
                                                    const nfs::Chain& chain) const {
    auto s = checkpoint(b, height).block;
    norla_chain::transparent::BlockOutputMap spent;
    for (const auto& t : b->transactions)
      if (const auto& tb = t->data().transparent_bundle)
        for (const auto& in : tb->vin) {
          if (in.prevout.is_null()) continue;
          OutPoint op{tx::Hash{in.prevout.hash}, in.prevout.index};
          if (auto it = s.new_outputs.find(op); it != s.new_outputs.end()) {
            spent.emplace(op, it->second);
          } else if (const auto* c = chain.created_utxo(op)) {
            spent.emplace(op, *c);
          } else if (auto u = db().finalized_utxo_by_outpoint(op)) {
            spent.emplace(op, *u);
          }
        }
    auto cvb = nfs::with_spent_outputs(s, spent, norla_chain::Amount<norla_chain::NegativeAllowed>::zero(),
                                       chain.network, chain.chain_value_pools);
    if (!cvb.ok()) throw std::runtime_error(cvb.error().message());
    return std::move(*cvb);
  }

  // A chain on the finalized tip holding `blocks`, added to the non-finalized state.
  std::shared_ptr<const nfs::Chain> add_chain(const std::vector<std::shared_ptr<const Block>>& blocks) {
    auto chain = nfs::take_or_clone(non_finalized.new_chain_on_finalized_tip(db()));
    std::uint32_t height = db().tip_height()->value + 1;
    for (const auto& b : blocks) {
      auto st = chain.push_in_place(contextual(b, height++, chain));
      if (!st.ok()) throw std::runtime_error(st.error().message());
    }
    auto shared = std::make_shared<const nfs::Chain>(std::move(chain));
    non_finalized.insert_with_fork_limit(shared);
    return shared;
  }

  norla_chain::parameters::Network network() const { return db().network(); }

  read::ReadResult<norla_state::ReadResponse> ask(norla_state::ReadRequest r) const {
    return read::handle_read_request(db(), non_finalized, std::nullopt, std::move(r));
  }
};

// A block on `parent` at `height` whose coinbase pays `value` to address `tag`, then `extra`.
inline std::shared_ptr<const Block> block_on(const norla_chain::block::Hash& parent, std::uint32_t height,
                                             std::uint64_t value, std::uint8_t tag,
                                             std::vector<tx::TransactionData> extra = {}) {
  std::vector<tx::TransactionData> txs{coinbase(height, {out(value, p2pkh(tag))})};
  for (auto& d : extra) txs.push_back(std::move(d));
  return make_block(parent, std::move(txs));
}

}  // namespace statesvc_read
