// The replay of a confirmed private-pool operation on the wallet's pool view and trees.
#include "zavi_engine/pool_replay.hpp"

#include <optional>

#include "brelm_token_primitives/private_pool_rule.hpp"

namespace zavi_engine {

namespace btp = brelm_token_primitives;
using platform::err;

platform::Result<PrivateScanResult, brelm_token_primitives::PrivatePoolError> replay_private_pool_operation(
    brelm_zavi::CompiledBtcPolicy& pool, WalletScanState& wallet, const tesmara::FullViewingKey& keys,
    const brelm_zavi::PrivatePoolPayload& p, std::uint32_t height, const btp::PrivatePoolProofVerifier& verifier) {
  // The wallet's tree holds every commitment of the pool, so it is the pool's tree: the chain's rule grows
  // a copy of it (with the wallet's new notes marked), and both change only when the rule accepts.
  std::optional<WalletScanState> grown_wallet;
  PrivateScanResult share;
  const btp::PoolTreeGrower grow = [&](std::span<const ScanBytes32>) -> platform::Result<btp::PoolTreeGrowth, btp::PoolTreeError> {
    if (wallet.note_tree.size() != pool.private_pool_size) return err(btp::pool_tree_error::Mismatch{});
    auto part = read_private_pool_part(keys, p.proof, wallet.note_tree.size());
    if (!part) return err(std::move(part).error());
    grown_wallet = wallet;
    auto scanned = scan_private_pool_part(*grown_wallet, part.value());
    if (!scanned) return err(btp::pool_tree_error::Tree{std::move(scanned).error()});
    share = scanned.value();
    btp::PoolTreeGrowth g;
    const auto& tree = grown_wallet->note_tree;
    for (std::size_t h = 0; h < g.frontier.size(); ++h)
      if (const auto& slot = tree.slots()[h]) g.frontier[h] = slot->hash.to_bytes();
    g.size = tree.size();
    g.root = tree.root_bytes();
    return g;
  };
  if (auto applied = btp::apply_private_pool_op(pool, p, height, grow, verifier); !applied) return err(std::move(applied).error());
  wallet = std::move(*grown_wallet);
  return share;
}

}  // namespace zavi_engine
