// The replay of a confirmed private-pool operation on the wallet's pool view and trees.
#include "zavi_engine/pool_replay.hpp"

#include <algorithm>
#include <vector>

#include "brelm_token_primitives/btc_spend.hpp"
#include "brelm_zavi/errors.hpp"
#include "tesmara/tree.hpp"

namespace zavi_engine {

namespace bz = brelm_zavi;
namespace btp = brelm_token_primitives;
using platform::err;

namespace {

using Fail = platform::Result<PrivateScanResult, std::string>;

constexpr unsigned __int128 kMaxUnits = static_cast<unsigned __int128>(btp::kMaxBtcAmount);

Fail fail(bz::BtcError e) { return err(bz::message(e)); }
Fail fail(std::string text) { return err(std::move(text)); }

// The empty tree's root is known from the start, so an outputs-only operation can anchor on an empty pool.
bool known_pool_root(const bz::CompiledBtcPolicy& pool, const ScanBytes32& root) {
  return pool.known_private_pool_roots.contains(root) || root == tesmara::tesmara_empty_root_32().to_bytes();
}

}  // namespace

const PoolProofVerifier& pool_proof_verifier() {
  static const PoolProofVerifier verifier = [](std::span<const std::uint8_t> proof,
                                               const ScanBytes32& context) -> platform::Status<std::string> {
    auto verified = btp::verify_btc_spend_cached(proof, context);
    if (!verified) return err(std::move(verified).error());
    return {};
  };
  return verifier;
}

platform::Result<PrivateScanResult, std::string> replay_private_pool_operation(
    bz::CompiledBtcPolicy& pool, WalletScanState& wallet, const tesmara::FullViewingKey& keys,
    const bz::PrivatePoolPayload& p, std::uint32_t height, const PoolProofVerifier& verifier) {
  if (height == 0 || height < pool.policy.activation_height)
    return fail("BTC private pool inactive at candidate height");
  if (auto shape = bz::validate_private_pool_payload(p); !shape)
    return fail("invalid BTC private transaction: " + std::string(bz::name(shape.error())));
  if (p.expiry < height) return fail("BTC private expiry or native fee mismatch");
  auto contents = btp::read_private_pool_payload(p.proof);
  if (!contents) return fail(std::move(contents).error());

  const ScanBytes32 context = bz::private_pool_id_for(pool.policy);
  const ScanBytes32 auth = bz::authorization_hash(p, context);
  unsigned __int128 in_total = 0;
  for (std::size_t i = 0; i < p.inputs.size(); ++i) {
    const bz::ZaviUtxo* utxo = pool.utxos.find(p.inputs[i]);
    if (!utxo) return fail(bz::BtcError::MissingInput);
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
  if (units < 0) return fail(bz::BtcError::Conservation);
  if (units > static_cast<__int128>(kMaxUnits)) return fail(bz::BtcError::Amount);

  if (!known_pool_root(pool, contents->anchor)) return fail("unknown BTC private pool anchor");
  for (const auto& nf : contents->nullifiers)
    if (pool.spent_private_pool_nullifiers.contains(nf)) return fail("BTC private pool nullifier already spent");
  std::vector<ScanBytes32> right_nullifiers;
  for (const auto& entry : contents->deposit_rights) {
    ScanBytes32 root{}, nullifier{};
    if (entry.size() < 64) return fail("invalid BTC private transaction: Length");
    std::copy_n(entry.begin(), 32, root.begin());
    std::copy_n(entry.begin() + 32, 32, nullifier.begin());
    if (!pool.known_deposit_right_roots.contains(root) || pool.spent_deposit_rights.contains(nullifier))
      return fail("unknown Bitcoin deposit-right anchor or duplicate spend");
    right_nullifiers.push_back(nullifier);
  }
  const ScanBytes32 output_id = bz::pool_utxo_id(p, context, 0);
  if (!p.outputs.empty() && pool.utxos.contains(output_id)) return fail(bz::BtcError::Collision);

  // The wallet's tree holds every commitment of the pool, so it is the pool's tree: it grows on a copy
  // first (with the wallet's new notes marked), and its refusal leaves both as they were.
  if (wallet.note_tree.size() != pool.private_pool_size) return fail("private BTC commitment tree mismatch");
  auto part = read_private_pool_part(keys, p.proof, wallet.note_tree.size());
  if (!part) return fail(std::move(part).error());
  WalletScanState grown_wallet = wallet;
  auto share = scan_private_pool_part(grown_wallet, part.value());
  if (!share) return fail(std::move(share).error());
  // Proof verification is the costly step, so it runs once every cheaper rule has passed.
  if (!verifier) return fail("missing private-pool proof verifier");
  if (auto s = verifier(p.proof, bz::public_effects_hash(p, context)); !s) return fail(std::move(s).error());

  bz::CompiledBtcPolicy grown = pool;
  for (const auto& id : p.inputs) grown.utxos.erase(id);
  if (!p.outputs.empty()) grown.utxos.insert(output_id, bz::ZaviUtxo{p.outputs[0].amount, p.outputs[0].key_hash});
  for (const auto& nf : contents->nullifiers) grown.spent_private_pool_nullifiers.insert(nf, bz::Unit{});
  for (const auto& nf : right_nullifiers) grown.spent_deposit_rights.insert(nf, bz::Unit{});
  grown.private_units = static_cast<std::uint64_t>(units);
  const ScanBytes32 root = grown_wallet.note_tree.root_bytes();
  grown.private_pool_size = grown_wallet.note_tree.size();
  // The frontier as the chain's state keeps it, so the view can be compared with or extended like it.
  for (std::size_t h = 0; h < grown.private_pool_frontier.size(); ++h) {
    const auto& slot = grown_wallet.note_tree.slots()[h];
    grown.private_pool_frontier[h] = slot ? std::optional<ScanBytes32>(slot->hash.to_bytes()) : std::nullopt;
  }
  grown.private_pool_root = root;
  grown.known_private_pool_roots.insert(root, bz::Unit{});
  pool = std::move(grown);
  wallet = std::move(grown_wallet);
  return share;
}

}  // namespace zavi_engine
