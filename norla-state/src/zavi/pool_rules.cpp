#include "norla_state/zavi/pool_rules.hpp"

#include <vector>

#include "brelm_token_primitives/btc_spend.hpp"
#include "brelm_token_primitives/witness_tree.hpp"
#include "brelm_zavi/errors.hpp"
#include "brelm_zavi/payloads.hpp"
#include "norla_chain/tesmara/node.hpp"

namespace norla_state::zavi {
namespace {

namespace bz = brelm_zavi;
namespace btp = brelm_token_primitives;
using Status = platform::Status<std::string>;

constexpr unsigned __int128 kMaxUnits = static_cast<unsigned __int128>(btp::kMaxBtcAmount);

Status fail(bz::BtcError e) { return platform::err(bz::message(e)); }
Status fail(std::string text) { return platform::err(std::move(text)); }

std::array<std::uint8_t, 4> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// The identifier of a transfer's output: the "utxo" hash of what its inputs signed and its index.
Hash32 transfer_output_id(const Hash32& digest, std::uint32_t index) {
  return bz::zavi_tagged_hash("utxo", {digest, le32(index)});
}

// The empty tree's root is known from the start, so outputs-only operations can anchor on an empty pool.
bool known_private_pool_root(const bz::CompiledBtcPolicy& pool, const Hash32& root) {
  return pool.known_private_pool_roots.contains(root) ||
         root == norla_chain::tesmara::tesmara_empty_roots_table()[0].bytes();
}

struct SpentInputs {
  unsigned __int128 total = 0;
};

// Every input must exist and be authorised by its owner's key over `digest`.
platform::Result<SpentInputs, std::string> spend_inputs(const bz::CompiledBtcPolicy& pool,
                                                        std::span<const Hash32> ids,
                                                        std::span<const bz::InputAuthorization> auths,
                                                        const Hash32& digest) {
  SpentInputs out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const bz::ZaviUtxo* utxo = pool.utxos.find(ids[i]);
    if (!utxo) return platform::err(bz::message(bz::BtcError::MissingInput));
    if (!bz::input_authorizes_vartime(auths[i].public_key, auths[i].signature, utxo->owner, digest))
      return platform::err(bz::message(bz::BtcError::Owner));
    out.total += utxo->amount;
  }
  return out;
}

}  // namespace

const PrivatePoolProofVerifier& private_pool_proof_verifier() {
  static const PrivatePoolProofVerifier verifier = [](std::span<const std::uint8_t> proof,
                                                      const Hash32& context) -> Status {
    auto verified = btp::verify_btc_spend_cached(proof, context);
    if (!verified.ok()) return fail(verified.error());
    return {};
  };
  return verifier;
}

Hash32 private_pool_proof_context(const ZaviState& state, const bz::PrivatePoolPayload& payload) {
  return bz::public_effects_hash(payload, bz::private_pool_id_for(state.first.policy));
}

Status apply_utxo_transfer(ZaviState& state, const UtxoTransfer& transfer, std::uint32_t height) {
  bz::CompiledBtcPolicy& pool = state.first;
  const bz::UtxoTransferPayload& t = transfer.payload;
  if (height < pool.policy.activation_height) return fail(bz::BtcError::Inactive);
  if (t.expiry < height) return fail(bz::BtcError::Expired);
  std::vector<Hash32> ids;
  std::vector<bz::InputAuthorization> auths;
  for (const auto& in : t.inputs) {
    ids.push_back(in.utxo_id);
    auths.push_back({in.public_key, in.signature});
  }
  if (bz::distinct_count(ids) != ids.size()) return fail(bz::BtcError::Shape);
  unsigned __int128 out_total = 0;
  for (const auto& o : t.outputs) {
    if (o.amount == 0 || o.amount > kMaxUnits || o.key_hash == bz::KeyHash{}) return fail(bz::BtcError::Amount);
    out_total += o.amount;
    if (out_total > kMaxUnits) return fail(bz::BtcError::Amount);
  }
  const Hash32 digest = bz::utxo_transfer_digest(t, bz::private_pool_id_for(pool.policy));
  auto spent = spend_inputs(pool, ids, auths, digest);
  if (!spent.ok()) return fail(spent.error());
  if (spent->total != out_total) return fail(bz::BtcError::Conservation);
  std::vector<Hash32> created;
  for (std::uint32_t i = 0; i < t.outputs.size(); ++i) {
    const Hash32 id = transfer_output_id(digest, i);
    if (pool.utxos.contains(id)) return fail(bz::BtcError::Collision);
    created.push_back(id);
  }
  for (const Hash32& id : ids) pool.utxos.erase(id);
  for (std::size_t i = 0; i < created.size(); ++i)
    pool.utxos.insert(created[i], bz::ZaviUtxo{t.outputs[i].amount, t.outputs[i].key_hash});
  return {};
}

Status append_private_pool_commitments(bz::CompiledBtcPolicy& pool, std::span<const Hash32> commitments) {
  auto tree = btp::WalletCommitmentTree::from_frontier(pool.private_pool_size, pool.private_pool_frontier);
  if (!tree.ok()) return fail(tree.error());
  if (auto s = tree->append_batch(commitments, {}, {}); !s.ok()) return s;
  std::array<std::optional<Hash32>, 33> frontier{};
  for (std::size_t h = 0; h < frontier.size(); ++h)
    if (const auto& slot = tree->slots()[h]) frontier[h] = slot->hash.to_bytes();
  const Hash32 root = tree->root_bytes();
  pool.private_pool_frontier = frontier;
  pool.private_pool_size = tree->size();
  pool.private_pool_root = root;
  pool.known_private_pool_roots.insert(root, bz::Unit{});
  return {};
}

Status apply_private_pool_op(ZaviState& state, const PrivatePoolOp& op, std::uint32_t height,
                             const PrivatePoolProofVerifier& verifier) {
  bz::CompiledBtcPolicy& pool = state.first;
  const bz::PrivatePoolPayload& p = op.payload;
  if (height == 0 || height < pool.policy.activation_height) return fail("BTC private pool inactive at candidate height");
  if (auto shape = bz::validate_private_pool_payload(p); !shape.ok())
    return fail("invalid BTC private transaction: " + std::string(bz::name(shape.error())));
  if (p.expiry < height) return fail("BTC private expiry or native fee mismatch");
  auto contents = btp::read_private_pool_payload(p.proof);
  if (!contents.ok()) return fail(contents.error());

  const Hash32 context = bz::private_pool_id_for(pool.policy);
  auto spent = spend_inputs(pool, p.inputs, p.authorizations, bz::authorization_hash(p, context));
  if (!spent.ok()) return fail(spent.error());
  unsigned __int128 out_total = 0;
  for (const auto& o : p.outputs) out_total += o.amount;
  // The proof's value balance is what leaves the pool: the public outputs less the public inputs.
  const __int128 balance = static_cast<__int128>(out_total) - static_cast<__int128>(spent->total);
  if (balance != contents->value_balance) return fail(bz::BtcError::Conservation);
  const __int128 units = static_cast<__int128>(pool.private_units) - balance;
  if (units < 0) return fail(bz::BtcError::Conservation);
  if (units > static_cast<__int128>(kMaxUnits)) return fail(bz::BtcError::Amount);

  if (!known_private_pool_root(pool, contents->anchor)) return fail("unknown BTC private pool anchor");
  for (const Hash32& nf : contents->nullifiers)
    if (pool.spent_private_pool_nullifiers.contains(nf)) return fail("BTC private pool nullifier already spent");
  std::vector<Hash32> right_nullifiers;
  for (const auto& entry : contents->deposit_rights) {
    Hash32 root, nullifier;
    if (entry.size() < 64) return fail("invalid BTC private transaction: Length");
    std::copy_n(entry.begin(), 32, root.begin());
    std::copy_n(entry.begin() + 32, 32, nullifier.begin());
    if (!pool.known_deposit_right_roots.contains(root) || pool.spent_deposit_rights.contains(nullifier))
      return fail("unknown Bitcoin deposit-right anchor or duplicate spend");
    right_nullifiers.push_back(nullifier);
  }
  const Hash32 output_id = bz::pool_utxo_id(p, context, 0);
  if (!p.outputs.empty() && pool.utxos.contains(output_id)) return fail(bz::BtcError::Collision);

  // The tree on a copy first: its refusal must leave the pool as it was.
  bz::CompiledBtcPolicy grown = pool;
  if (auto s = append_private_pool_commitments(grown, contents->note_commitments); !s.ok()) return s;
  // Proof verification is the costly step, so it runs once every cheaper rule has passed.
  if (!verifier) return fail("missing private-pool proof verifier");
  if (auto s = verifier(p.proof, private_pool_proof_context(state, p)); !s.ok()) return s;

  for (const Hash32& id : p.inputs) grown.utxos.erase(id);
  if (!p.outputs.empty()) grown.utxos.insert(output_id, bz::ZaviUtxo{p.outputs[0].amount, p.outputs[0].key_hash});
  for (const Hash32& nf : contents->nullifiers) grown.spent_private_pool_nullifiers.insert(nf, bz::Unit{});
  for (const Hash32& nf : right_nullifiers) grown.spent_deposit_rights.insert(nf, bz::Unit{});
  grown.private_units = static_cast<std::uint64_t>(units);
  pool = std::move(grown);
  return {};
}

ZaviBlockRules node_zavi_block_rules() {
  ZaviBlockRules rules;
  rules.apply_private_pool_op = [](ZaviState& s, const PrivatePoolOp& op, std::uint32_t height) {
    return apply_private_pool_op(s, op, height, private_pool_proof_verifier());
  };
  rules.apply_utxo_transfer = [](ZaviState& s, const UtxoTransfer& t, std::uint32_t height) {
    return apply_utxo_transfer(s, t, height);
  };
  return rules;
}

}  // namespace norla_state::zavi
