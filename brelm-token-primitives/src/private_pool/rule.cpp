/*
 * Applies a private pool operation to the compiled pool state: it checks the payload against
 * height, balances, known roots and spent nullifiers, grows the note commitment tree, verifies the
 * proof, and then replaces the state in one move. The tree grower and the proof verifier are
 * passed in, and a shorter overload supplies a grower that works from the pool's own frontier. The
 * pool is not written before the last check has passed, so a refusal leaves it as it was.
 */
#include "brelm_token_primitives/private_pool_rule.hpp"

#include <algorithm>
#include <vector>

#include "brelm_token_primitives/btc_spend.hpp"
#include "brelm_token_primitives/witness_tree.hpp"
#include "brelm_zavi/errors.hpp"
#include "tesmara/tree.hpp"

namespace brelm_token_primitives {
namespace {

namespace bz = brelm_zavi;
namespace pe = private_pool_error;
using Status = platform::Status<PrivatePoolError>;

constexpr unsigned __int128 kMaxUnits = static_cast<unsigned __int128>(kMaxBtcAmount);

template <class Kind>
Status fail(Kind kind) {
  return platform::err(PrivatePoolError(std::move(kind)));
}
Status fail(bz::BtcError e) { return fail(pe::Btc{e}); }

// The empty tree's root is known from the start, so outputs-only operations can anchor on an empty pool.
bool known_private_pool_root(const bz::CompiledBtcPolicy& pool, const PoolHash& root) {
  // The set gains a root only when the tree grows, so the empty root needs its own comparison.
  return pool.known_private_pool_roots.contains(root) || root == tesmara::tesmara_empty_root_32().to_bytes();
}

}  // namespace

// Built once on first use and shared by later callers. It goes through the cached verification and
// drops the decoded effects, keeping just success or the error.
const PrivatePoolProofVerifier& private_pool_proof_verifier() {
  static const PrivatePoolProofVerifier verifier = [](std::span<const std::uint8_t> proof,
                                                      const PoolHash& context) -> platform::Status<BtcSpendError> {
    auto verified = verify_btc_spend_cached(proof, context);
    if (!verified.ok()) return platform::err(std::move(verified).error());
    return {};
  };
  return verifier;
}

// Gives the same hash that apply_private_pool_op hands to its verifier, so a proof must be built
// against this value to be accepted there.
PoolHash private_pool_proof_context(const bz::BtcPolicy& policy, const bz::PrivatePoolPayload& payload) {
  return bz::public_effects_hash(payload, bz::private_pool_id_for(policy));
}

// Computes the tree after an append without touching the pool. A temporary tree is rebuilt from
// size and frontier, and no marks are set because no witnesses are needed. Going from 5 leaves to
// 6 moves the filled slots from 0 and 2 to 1 and 2.
platform::Result<PoolTreeGrowth, WitnessTreeError> grow_pool_frontier(const bz::CompiledBtcPolicy& pool,
                                                                      std::span<const PoolHash> commitments) {
  auto tree = WalletCommitmentTree::from_frontier(pool.private_pool_size, pool.private_pool_frontier);
  if (!tree.ok()) return platform::err(tree.error());
  if (auto s = tree->append_batch(commitments, {}, {}); !s.ok()) return platform::err(s.error());
  PoolTreeGrowth g;
  // Empty slots stay unset, which keeps the frontier matching the bits of the size, as
  // from_frontier demands on the next call.
  for (std::size_t h = 0; h < g.frontier.size(); ++h)
    if (const auto& slot = tree->slots()[h]) g.frontier[h] = slot->hash.to_bytes();
  g.size = tree->size();
  g.root = tree->root_bytes();
  return g;
}

namespace {
// Frontier, size and root describe one tree and must change together. The new root joins the known
// set and older roots stay, so a proof anchored on an earlier root is still accepted.
void take_growth(bz::CompiledBtcPolicy& pool, const PoolTreeGrowth& g) {
  pool.private_pool_frontier = g.frontier;
  pool.private_pool_size = g.size;
  pool.private_pool_root = g.root;
  pool.known_private_pool_roots.insert(g.root, bz::Unit{});
}
}  // namespace

platform::Status<WitnessTreeError> append_private_pool_commitments(bz::CompiledBtcPolicy& pool,
                                                                   std::span<const PoolHash> commitments) {
  auto grown = grow_pool_frontier(pool, commitments);
  if (!grown.ok()) return platform::err(grown.error());
  take_growth(pool, *grown);
  return {};
}

Status apply_private_pool_op(bz::CompiledBtcPolicy& pool, const bz::PrivatePoolPayload& p, std::uint32_t height,
                             const PoolTreeGrower& grow, const PrivatePoolProofVerifier& verifier) {
  // Height zero is refused even when the activation height is zero.
  if (height == 0 || height < pool.policy.activation_height) return fail(pe::Inactive{});
  if (auto shape = bz::validate_private_pool_payload(p); !shape.ok())
    return fail(pe::Shape{shape.error()});
  // The expiry height is inclusive: a payload with expiry 100 still applies at height 100 and
  // fails at 101.
  if (p.expiry < height) return fail(pe::Expiry{});
  auto contents = read_private_pool_payload(p.proof);
  if (!contents.ok()) return fail(pe::Proof{std::move(contents).error()});

  const PoolHash context = bz::private_pool_id_for(pool.policy);
  const PoolHash auth = bz::authorization_hash(p, context);
  unsigned __int128 in_total = 0;
  for (std::size_t i = 0; i < p.inputs.size(); ++i) {
    const bz::ZaviUtxo* utxo = pool.utxos.find(p.inputs[i]);
    if (!utxo) return fail(bz::BtcError::MissingInput);
    // Authorization i belongs to input i, so the two lists must run in parallel. Each signature is
    // checked against the owner recorded in the stored output, not one named by the payload.
    if (!bz::input_authorizes_vartime(p.authorizations[i].public_key, p.authorizations[i].signature, utxo->owner, auth))
      return fail(bz::BtcError::Owner);
    in_total += utxo->amount;
  }
  unsigned __int128 out_total = 0;
  for (const auto& o : p.outputs) out_total += o.amount;
  // The proof's value balance is what leaves the pool: the public outputs less the public inputs.
  const __int128 balance = static_cast<__int128>(out_total) - static_cast<__int128>(in_total);
  if (balance != contents->value_balance) return fail(bz::BtcError::Conservation);
  const __int128 units = static_cast<__int128>(pool.private_units) - balance;
  // A withdrawal can never exceed what the pool holds. With the upper bound on the next line, this
  // also makes the later narrowing to 64 bits lossless.
  if (units < 0) return fail(bz::BtcError::Conservation);
  if (units > static_cast<__int128>(kMaxUnits)) return fail(bz::BtcError::Amount);

  if (!known_private_pool_root(pool, contents->anchor)) return fail(pe::UnknownAnchor{});
  for (const PoolHash& nf : contents->nullifiers)
    if (pool.spent_private_pool_nullifiers.contains(nf)) return fail(pe::NullifierSpent{});
  std::vector<PoolHash> right_nullifiers;
  for (const auto& entry : contents->deposit_rights) {
    PoolHash root, nullifier;
    // The entry must hold root and nullifier before they are copied out: 32 bytes each, in the
    // order DepositRightPublic writes them.
    if (entry.size() < 64) return fail(pe::RightEntryLength{entry.size()});
    std::copy_n(entry.begin(), 32, root.begin());
    std::copy_n(entry.begin() + 32, 32, nullifier.begin());
    // An unknown root and an already spent right give the same error.
    if (!pool.known_deposit_right_roots.contains(root) || pool.spent_deposit_rights.contains(nullifier))
      return fail(pe::UnknownRight{});
    right_nullifiers.push_back(nullifier);
  }
  const PoolHash output_id = bz::pool_utxo_id(p, context, 0);
  if (!p.outputs.empty() && pool.utxos.contains(output_id)) return fail(bz::BtcError::Collision);

  // The tree grows on a copy: its refusal leaves the pool as it was.
  if (!grow) return fail(pe::MissingTree{});
  auto growth = grow(contents->note_commitments);
  if (!growth.ok()) return fail(pe::Tree{std::move(growth).error()});
  // Proof verification is the costly step, so it runs once every cheaper rule has passed.
  if (!verifier) return fail(pe::MissingVerifier{});
  if (auto s = verifier(p.proof, bz::public_effects_hash(p, context)); !s.ok())
    return fail(pe::Verify{std::move(s).error()});

  // Changes go to a full copy that replaces the pool at the end, so an exception while inserting
  // cannot leave it half updated.
  bz::CompiledBtcPolicy grown = pool;
  take_growth(grown, *growth);
  for (const PoolHash& id : p.inputs) grown.utxos.erase(id);
  if (!p.outputs.empty()) grown.utxos.insert(output_id, bz::ZaviUtxo{p.outputs[0].amount, p.outputs[0].key_hash});
  for (const PoolHash& nf : contents->nullifiers) grown.spent_private_pool_nullifiers.insert(nf, bz::Unit{});
  for (const PoolHash& nf : right_nullifiers) grown.spent_deposit_rights.insert(nf, bz::Unit{});
  grown.private_units = static_cast<std::uint64_t>(units);
  pool = std::move(grown);
  return {};
}

Status apply_private_pool_op(bz::CompiledBtcPolicy& pool, const bz::PrivatePoolPayload& p, std::uint32_t height,
                             const PrivatePoolProofVerifier& verifier) {
  // The lambda holds the pool by reference, which works because the grower runs before the pool is
  // replaced and is not kept after the call.
  const PoolTreeGrower frontier = [&pool](std::span<const PoolHash> c) -> platform::Result<PoolTreeGrowth, PoolTreeError> {
    auto grown = grow_pool_frontier(pool, c);
    if (!grown.ok()) return platform::err(pool_tree_error::Tree{std::move(grown).error()});
    return std::move(grown).value();
  };
  return apply_private_pool_op(pool, p, height, frontier, verifier);
}

}  // namespace brelm_token_primitives
