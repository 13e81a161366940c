// The Brelm pool transfer builder: checks, spends, outputs, the Harvenel bundle, the transparent part,
// the version-6 transaction, its proof and signatures, and a full verification before the bytes leave.
#include "zavi_engine/pool_transfer.hpp"

#include <set>

#include "brelm_token_primitives/token_keys.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/sighash.hpp"
#include "dravo_primitives/transparent_signing.hpp"
#include "reddsa/random.hpp"
#include "tesmara/builder.hpp"
#include "tesmara/proof_size.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "zavi_engine/witness.hpp"
#include "platform/money.hpp"

namespace zavi_engine {

using platform::err;

namespace {

constexpr std::uint64_t kMaxMoney = static_cast<std::uint64_t>(platform::kMaxMoney);

platform::Result<std::vector<std::uint8_t>, PoolTransferError> fail(PoolTransferError e) { return err(std::move(e)); }

tesmara::Memo empty_memo() {
  tesmara::Memo memo{};
  memo[0] = 0xF6;
  return memo;
}

// The form digests and signature hashes are taken over: effecting data, no proof, no signature.
dravo_primitives::ActionBundle unsigned_form(const tesmara::Bundle<tesmara::UnprovenAuthorization>& b) {
  std::vector<tesmara::Action<tesmara::Signature>> actions;
  actions.reserve(b.actions().size());
  for (const auto& a : b.actions()) actions.push_back(a.with_authorization(tesmara::Signature{}));
  return b.with_authorization<tesmara::Authorized>(std::move(actions), tesmara::Authorized{{}, tesmara::Signature{}});
}

}  // namespace

PoolWitnessResult<tesmara::Anchor> EmptyPoolCommitmentTree::root() const { return tesmara::tesmara_empty_root_32(); }

PoolWitnessResult<std::vector<tesmara::MerklePath>> EmptyPoolCommitmentTree::paths(std::span<const PoolLeaf> leaves) const {
  // No leaf has a path in an empty tree, so a transfer over this tree can pay in from the
  // transparent side but not spend a note; a request for no leaves succeeds with an empty list.
  if (!leaves.empty()) return err(PoolWitnessError(pool_witness_error::MissingWitness{}));
  return std::vector<tesmara::MerklePath>{};
}

namespace {

PoolWitnessResult<tesmara::MerkleHashTesmara> tree_node(const Bytes32& bytes) {
  auto node = tesmara::MerkleHashTesmara::from_bytes(bytes).to_optional();
  if (!node) return err(PoolWitnessError(pool_witness_error::Commitment{}));
  return *node;
}

}  // namespace

PoolWitnessResult<tesmara::Anchor> WalletTreeView::root() const { return tree_node(tree_.root_bytes()); }

// Returns one path per witness, in the order the collector gives them. One undecodable sibling
// fails the whole call, so no partial list reaches the builder.
PoolWitnessResult<std::vector<tesmara::MerklePath>> WalletTreeView::paths(std::span<const PoolLeaf> leaves) const {
  std::vector<SpentNoteRef> refs;
  refs.reserve(leaves.size());
  for (const PoolLeaf& l : leaves) refs.push_back(SpentNoteRef{l.position, l.cmx});
  auto witnesses = collect_token_note_witnesses(tree_, refs);
  if (!witnesses) return err(PoolWitnessError(pool_witness_error::Witness{witnesses.error()}));
  std::vector<tesmara::MerklePath> out;
  out.reserve(witnesses->size());
  for (const TokenNoteWitness& w : witnesses.value()) {
    std::array<tesmara::MerkleHashTesmara, tesmara::kMerkleDepth> siblings{};
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      auto node = tree_node(w.path[i]);
      if (!node) return err(std::move(node).error());
      siblings[i] = node.value();
    }
    out.push_back(tesmara::tesmara_merkle_path_from_parts(w.position, siblings));
  }
  return out;
}

// Each refusal returns at once, and no bytes leave before the finished bundle has been verified.
// The unproven bundle fixes the amounts and commitments, the signature hash is taken over it, and
// proof and signatures are then added to that same bundle. After step 13 only signatures and proof
// may still be filled in.
platform::Result<std::vector<std::uint8_t>, PoolTransferError> build_pool_transfer(
    std::span<const std::uint8_t> key_material, const PoolCommitmentTree& tree, std::span<const PoolInput> inputs,
    const std::optional<PoolPayment>& payment, std::uint64_t change, std::uint64_t fee, std::uint32_t expiry_height,
    dravo_transparent::TransparentBuilder transparent, const dravo_transparent::TransparentSigningSet& signing) {
  // 1. Shape, before any key is read.
  if (fee == 0 || fee > kMaxMoney || expiry_height == 0 || expiry_height > kMaxPoolExpiryHeight ||
      inputs.size() > kMaxPoolTransferInputs)
    return fail(pool_transfer_error::Shape{});

  // 2. Keys; the spending key wipes itself on every way out.
  auto sk = brelm_token_primitives::parse_token_key_or_seed(key_material);
  if (!sk) return fail(pool_transfer_error::Key{sk.error()});
  const tesmara::FullViewingKey fvk = tesmara::FullViewingKey::from_spending_key(sk.value());

  // 3. Each input is a Harvenel note of this key, declared at its value, spent once.
  std::set<Bytes32> seen;
  std::vector<PoolLeaf> leaves;
  leaves.reserve(inputs.size());
  for (const PoolInput& in : inputs) {
    // The field tests come first and the set insertion last, so a nullifier is recorded only for
    // an input that passed the rest. The same note listed twice passes the first time and fails
    // the second, because insert then reports false.
    const bool ok = in.note.version != tesmara::NoteVersion::V1 && in.value != 0 && in.value == in.note.value.inner() &&
                    fvk.nullifier(in.note).to_bytes() == in.nullifier && seen.insert(in.nullifier).second;
    if (!ok) return fail(pool_transfer_error::Input{});
    // The commitment is computed from the note, not taken from the caller, so the path looked up
    // belongs to the note that will be spent.
    leaves.push_back(PoolLeaf{in.position, tesmara::tesmara_note_cmx(in.note).to_bytes()});
  }

  // 4. The anchor and the paths, in input order.
  auto anchor = tree.root();
  // The root is read once and given to the builder as the anchor. The paths must lead to this same
  // root, so the tree must not change between the two calls.
  if (!anchor) return fail(pool_transfer_error::Tree{anchor.error()});
  auto paths = tree.paths(leaves);
  if (!paths) return fail(pool_transfer_error::Tree{paths.error()});
  // The spends below pair inputs and paths by index, so a list with fewer paths than inputs would
  // be read past its end.
  if (paths->size() != inputs.size()) return fail(pool_transfer_error::Tree{pool_witness_error::MissingWitness{}});

  // 5. A transactional Harvenel bundle with spends and outputs enabled.
  auto builder = tesmara::ActionBundleBuilder::create(tesmara::BundleKind::transactional(),
                                                      tesmara::BundleVersion::harvenel_v3(),
                                                      tesmara::Flags{true, true, true}, anchor.value());
  if (!builder) return fail(pool_transfer_error::Builder{builder.error()});

  // 6. Spends.
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (auto s = builder->add_spend(fvk, inputs[i].note, (*paths)[i]); !s)
      return fail(pool_transfer_error::Spend{s.error()});

  // 7. The payment.
  const tesmara::Memo memo = empty_memo();
  if (payment) {
    if (payment->amount == 0 || payment->amount > kMaxMoney) return fail(pool_transfer_error::PaymentAmount{});
    auto to = tesmara::TesmaraAddress::from_raw_bytes(payment->receiver);
    if (!to) return fail(pool_transfer_error::Receiver{});
    if (auto s = builder->add_output(fvk.ovk(tesmara::TesmaraKeyScope::External), *to,
                                     tesmara::NoteValue::from_raw(payment->amount), memo);
        !s)
      return fail(pool_transfer_error::Output{s.error()});
  }

  // 8. Change to the wallet's internal address at index 0.
  if (change != 0) {
    // A change of 0 adds no output. The amount is not derived here: together with the inputs and
    // the payment it has to satisfy the balance in step 10.
    const auto own = fvk.address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::Internal);
    if (auto s = builder->add_change_output(fvk, fvk.ovk(tesmara::TesmaraKeyScope::Internal), own,
                                            tesmara::NoteValue::from_raw(change), memo);
        !s)
      return fail(pool_transfer_error::Output{s.error()});
  }

  // 9. The unproven bundle.
  reddsa::RandomSource& rng = reddsa::os_random();
  // The builder is used up here. The name bundle below is a reference into built, which must stay
  // alive until the proof is made.
  auto built = std::move(builder).value().build(rng);
  if (!built) return fail(pool_transfer_error::Builder{built.error()});
  if (!built->has_value()) return fail(pool_transfer_error::Empty{});
  const tesmara::Bundle<tesmara::UnprovenAuthorization>& bundle = (*built)->bundle;

  // 10. Transparent balance plus the bundle's balance is the fee.
  auto transparent_balance = transparent.value_balance();
  if (!transparent_balance) return fail(pool_transfer_error::TransparentValue{transparent_balance.error()});
  // The sum is taken in 128 bits so that two signed 64-bit values cannot overflow it. With notes
  // of 50,000, a payment of 30,000, change of 19,000 and no transparent part, the bundle's balance
  // is 1,000 and only a fee of 1,000 passes; change of 18,000 would leave 2,000 and end as
  // Unbalanced.
  const __int128 total = static_cast<__int128>(transparent_balance.value()) + bundle.value_balance();
  if (total != static_cast<__int128>(fee)) return fail(pool_transfer_error::Unbalanced{});

  // 11. The transparent bundle; every input final.
  std::optional<dravo_primitives::TransparentBundle> transparent_bundle;
  std::vector<dravo_primitives::TxOut> spent_outputs;
  std::vector<std::uint32_t> sequences;
  if (!transparent.inputs.empty() || !transparent.outputs.empty()) {
    dravo_primitives::TransparentBundle b;
    for (const auto& in : transparent.inputs) {
      // The lists vin, spent_outputs and sequences are filled together, index for index, because
      // signing needs the coin and sequence that belong to each input. The scripts stay empty
      // until step 13.
      b.vin.push_back(dravo_primitives::TxIn{in.outpoint(), {}, 0xFFFFFFFF});
      spent_outputs.push_back(in.coin());
      sequences.push_back(0xFFFFFFFF);
    }
    b.vout = transparent.outputs;
    transparent_bundle = std::move(b);
  }

  // 12. Version 6 under NU7, the Harvenel bundle alone among the shielded parts.
  dravo_primitives::TransactionData tx;
  tx.version = dravo_primitives::TxVersion::v6();
  tx.consensus_branch_id = dravo_primitives::BranchId::Nu7;
  tx.lock_time = 0;
  tx.expiry_height = expiry_height;
  tx.transparent_bundle = transparent_bundle;
  tx.harvenel_bundle = unsigned_form(bundle);

  // 13. Digests, then the transparent signatures.
  const dravo_primitives::TxDigestCache cache = dravo_primitives::prepare_digest_cache(tx, spent_outputs);
  // The cache was taken while the scripts were empty and the bundle had no proof; the transparent
  // signatures and the shielded hash both come from it. A transparent part with outputs only needs
  // no signatures and skips this block.
  if (transparent_bundle && !transparent_bundle->vin.empty()) {
    auto signed_inputs = dravo_primitives::sign_transparent_inputs(transparent.inputs, sequences, signing, cache);
    if (!signed_inputs) return fail(pool_transfer_error::TransparentSigning{signed_inputs.error()});
    tx.transparent_bundle->vin = std::move(signed_inputs).value();
  }

  // 14. The shielded signature hash.
  const Bytes32 sighash = dravo_primitives::tx_signature_hash(cache, dravo_primitives::SighashInput::shielded());

  // 15. Proof and signatures, then the full check: the prover does not check the circuit's gates, so a bad
  // witness would otherwise leave here as a transaction every verifier refuses.
  const auto& keys = tesmara::process_action_proving_keys();
  // One protocol version, V3, is named for proving here and for verifying below; the two must
  // change together.
  auto proven = tesmara::prove_actions(bundle, keys.prover_for(tesmara::ProtocolVersion::V3), rng);
  if (!proven) return fail(pool_transfer_error::Proof{proven.error()});
  // One signing key is enough for all spends, since step 3 tied each input to the viewing key that
  // comes from the same sk.
  const tesmara::SpendAuthorizingKey ask = tesmara::SpendAuthorizingKey::from_spending_key(sk.value());
  auto authorized = tesmara::sign_bundle(proven.value(), rng, sighash, std::span(&ask, 1));
  if (!authorized) return fail(pool_transfer_error::Builder{authorized.error()});
  if (authorized->authorization().proof.size() != tesmara::action_proof_size(authorized->actions().size()))
    return fail(pool_transfer_error::ProofSize{});
  if (!tesmara::verify_authorized_bundle(authorized.value(), sighash, keys.keys_for(tesmara::ProtocolVersion::V3)))
    return fail(pool_transfer_error::ProofVerify{});
  // Replaces the unsigned form set in step 12. The signature hash still holds because it covers
  // the effecting data, which proving and signing leave as they were.
  tx.harvenel_bundle = std::move(authorized).value();

  // 16. Freeze and serialize.
  auto frozen = dravo_primitives::compute_txid(std::move(tx));
  // The transaction was moved into compute_txid, and the bytes are serialized from the frozen
  // result, so what is returned is what the id was computed from.
  if (!frozen) return fail(pool_transfer_error::Transaction{frozen.error().message});
  auto bytes = dravo_primitives::transaction_to_bytes(frozen->data());
  if (!bytes) return fail(pool_transfer_error::Transaction{bytes.error().message});
  return std::move(bytes).value();
}

}  // namespace zavi_engine
