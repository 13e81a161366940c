// The private payload of a confirmed plan: deposit-right spend records, the proven and signed bundle,
// the public inputs' authorisations, the encoded payload checked against the reviewed size; and the
// plan's check against the pool before anything is answered.
#include <cstring>
#include <set>

#include "brelm_token_primitives/btc_spend.hpp"
#include "brelm_zavi/deposit_keys.hpp"
#include "platform/bip32.hpp"
#include "platform/secure.hpp"
#include "reddsa/random.hpp"
#include "tesmara/tree.hpp"
#include "zavi_engine/envelope.hpp"
#include "zavi_engine/private_payment.hpp"

namespace zavi_engine::private_pool {

namespace btp = brelm_token_primitives;
using platform::err;

namespace {

// DER (low S, as the signer makes it) to the 64-byte r || s form the payload carries.
PrivateResult<std::array<std::uint8_t, 64>> compact_of_der(std::span<const std::uint8_t> der) {
  std::array<std::uint8_t, 64> out{};
  auto bad = [] { return err(PrivatePaymentError(private_payment_error::InputSignature{})); };
  // The shortest well-formed input is 8 bytes (30 06 02 01 r 02 01 s), so the size test also
  // covers the reads of the first two bytes. The declared length must equal exactly what follows
  // it, in the one-byte form.
  if (der.size() < 8 || der[0] != 0x30 || der[1] != der.size() - 2) return bad();
  std::size_t pos = 2;
  for (int part = 0; part < 2; ++part) {
    if (pos + 2 > der.size() || der[pos] != 0x02) return bad();
    const std::size_t len = der[pos + 1];
    pos += 2;
    // The bound is tested before subspan, whose behaviour is undefined when the range runs past
    // the end.
    if (pos + len > der.size()) return bad();
    std::span<const std::uint8_t> v = der.subspan(pos, len);
    while (!v.empty() && v[0] == 0) v = v.subspan(1);
    // DER puts a zero byte before an integer whose top bit is set, so a 32-byte value can arrive
    // as 33 bytes. With leading zeros gone, anything longer than 32 bytes cannot fit its half of
    // the output.
    if (v.size() > 32) return bad();
    // Right-aligns the value in its half. An s of 31 bytes goes to offset 32 + 1 = 33, and out[32]
    // keeps the zero it was initialised with.
    std::memcpy(out.data() + 32 * part + (32 - v.size()), v.data(), v.size());
    pos += len;
  }
  // The sequence has to end with s; further bytes inside the declared length are refused.
  if (pos != der.size()) return bad();
  return out;
}

// The wallet's note tree as the bundle builder reads it; its root is the anchor of the spends.
class WalletTokenTree final : public btp::TokenTreeState {
 public:
  explicit WalletTokenTree(const btp::WalletCommitmentTree& tree) : tree_(tree) {}
  std::uint64_t size() const override { return tree_.size(); }
  platform::Result<tesmara::Anchor, btp::WitnessTreeError> root() const override {
    return tesmara::MerkleHashTesmara::from_fp(tree_.tree_root().hash);
  }
  // The position both selects the witness and goes into the path, since the side on which each
  // sibling is hashed depends on it.
  platform::Result<tesmara::MerklePath, btp::WitnessTreeError> path(std::uint32_t position) const override {
    auto w = tree_.witness(position);
    if (!w) return err(std::move(w).error());
    std::array<tesmara::MerkleHashTesmara, btp::kWitnessTreeDepth> hashes{};
    for (unsigned h = 0; h < btp::kWitnessTreeDepth; ++h) hashes[h] = tesmara::MerkleHashTesmara::from_fp(w->siblings[h]);
    return tesmara::tesmara_merkle_path_from_parts(position, hashes);
  }

 private:
  // Held by reference, so the wallet's tree must outlive this adapter.
  const btp::WalletCommitmentTree& tree_;
};

// A uniformly random non-zero field element for a right's value blind (the caller takes it into wiping storage).
Bytes32 random_nonzero_field() {
  // A zero result is thrown away and drawn again; the loop ends at the first non-zero element.
  for (;;) {
    std::array<std::uint8_t, 64> wide{};
    reddsa::os_random().fill(wide);
    const marso_curves::Fq s = marso_curves::Fq::from_uniform_bytes(std::span<const std::uint8_t, 64>(wide));
    // Wiped before the zero test, so the raw randomness is cleared on the retry path as well as on
    // return.
    platform::secure_wipe(wide.data(), wide.size());
    if (!s.is_zero().to_bool_vartime()) return s.to_bytes();
  }
}

// A verifier supplied by the caller wins; a null pointer falls back to the process-wide one. The
// prover is chosen the same way in build_private_payload.
const btp::DepositRightVerifier& right_verifier(const BuildServices& s) {
  return s.right_verifier ? *s.right_verifier : btp::process_deposit_right_verifier();
}

}  // namespace

// Looks the right up by nullifier in the scanned deposit tree and keeps only the 32 siblings. The
// leaf position is not returned, so build_private_payload takes it from the right's own record.
platform::Result<std::array<Bytes32, 32>, btp::WitnessTreeError> deposit_right_witness(const WalletScanState& state,
                                                                                      const Bytes32& nullifier) {
  auto path = btp::deposit_right_path(state.deposit_tree, nullifier);
  if (!path) return err(std::move(path).error());
  return path->siblings;
}

// Signs the one digest once per record and returns the results in record order. That order
// matters: verify_private_plan checks authorisation i against input id i. The first failure drops
// the whole list, and no records give an empty list.
PrivateResult<std::vector<Authorization>> sign_public_inputs(std::span<const InputRecord> records,
                                                             const std::array<OwnerKey, 2>& keys,
                                                             const Bytes32& digest) {
  std::vector<Authorization> out;
  out.reserve(records.size());
  for (const InputRecord& r : records) {
    // The owner hash sits at bytes 40 to 59 of a record, where public_input_record writes it. It
    // must match one of the wallet's two keys, otherwise there is nothing to sign with.
    const OwnerKey* key = nullptr;
    if (std::memcmp(r.data() + 40, keys[0].hash.data(), 20) == 0) key = &keys[0];
    else if (std::memcmp(r.data() + 40, keys[1].hash.data(), 20) == 0) key = &keys[1];
    if (!key) return err(PrivatePaymentError(private_payment_error::InputNotOwned{}));
    auto pub = platform::secp256k1_public_key(key->secret.span());
    if (!pub) return err(PrivatePaymentError(private_payment_error::Key{std::string(pub.error().message())}));
    auto der = platform::secp256k1_sign_der(key->secret.span(), digest);
    if (!der) return err(PrivatePaymentError(private_payment_error::Key{std::string(der.error().message())}));
    auto sig = compact_of_der(der.value());
    if (!sig) return err(std::move(sig).error());
    // Layout is the signature in bytes 0 to 63 and the public key in bytes 64 to 96; plan_payload
    // splits it at the same offsets.
    Authorization a{};
    std::memcpy(a.data(), sig->data(), 64);
    std::memcpy(a.data() + 64, pub->data(), 33);
    out.push_back(a);
  }
  return out;
}

// Fills plan.bundle and plan.authorizations in place. The order is fixed: the effects hash goes
// into the bundle, the bundle goes into the plan, and only then is the authorisation hash taken
// and signed. An error after the bundle step leaves the plan partly filled, so a failed plan must
// not be used further.
PrivateStatus build_private_payload(PrivatePlan& plan, const Bytes32& pool_policy_id, std::span<const std::uint8_t> seed,
                             const BtcWalletState& state, const std::array<OwnerKey, 2>& keys,
                             const BuildServices& services) {
  const WalletScanState& w = state.private_pool;
  // The plan names its notes and rights only by count, meaning the first note_count and
  // right_count entries of the scan state. This test keeps the indexing below in range, and the
  // state must be the one the plan was selected from.
  if (plan.note_count > w.notes.size() || plan.right_count > w.deposit_rights.size())
    return err(PrivatePaymentError(private_payment_error::MissingWitness{}));
  // 1. One spend record per right, in right order; the records wipe their secrets when released.
  std::vector<btp::DepositRightWitness> rights;
  for (std::size_t i = 0; i < plan.right_count; ++i) {
    const DepositRightRecord& r = w.deposit_rights[i];
    auto path = deposit_right_witness(w, r.nullifier);
    if (!path) return err(PrivatePaymentError(private_payment_error::DepositRightPath{std::move(path).error()}));
    // Tested inside the loop, so a wallet without a deposit key can still build a plan that spends
    // no rights.
    if (!state.deposit_key_secret) return err(PrivatePaymentError(private_payment_error::NoDepositKey{}));
    // The secret is not stored with the right; it is derived again from the key secret, the
    // right's policy id and its index.
    auto secret = brelm_zavi::derive_deposit_secret(*state.deposit_key_secret, r.policy_id, r.index);
    if (!secret) return err(PrivatePaymentError(private_payment_error::DepositSecret{secret.error()}));
    btp::DepositRightWitness rw;
    rw.siblings = path.value();
    rw.secret = std::move(secret).value();
    rw.nonce = r.nonce;
    Bytes32 blind = random_nonzero_field();
    rw.value_blind = platform::SecretBytes<32>::take(blind);
    rw.amount = r.amount;
    rw.position = r.position;
    rights.push_back(std::move(rw));
  }
  // 3. The public effects the bundle's signatures bind.
  const Bytes32 effects = brelm_zavi::public_effects_hash(plan_payload(plan), pool_policy_id);
  // 4. The bundle.
  std::vector<btp::TokenNoteRecord> spends;
  for (std::size_t i = 0; i < plan.note_count; ++i) {
    const PrivateNote& n = w.notes[i];
    // Note data supplied through the services, keyed by nullifier, takes precedence over the
    // plaintext kept by the scan.
    const tesmara::Note* note = nullptr;
    if (services.notes)
      if (auto it = services.notes->find(n.nullifier); it != services.notes->end()) note = &it->second;
    // A note the scan opened carries its own plaintext.
    if (!note && n.plaintext) note = &*n.plaintext;
    // The nullifier and position alone are not enough to spend; without the full note the build
    // stops before any proving.
    if (!note) return err(PrivatePaymentError(private_payment_error::MissingNoteData{}));
    spends.push_back(btp::TokenNoteRecord{*note, n.nullifier, n.position});
  }
  std::vector<btp::TokenOutput> outputs;
  for (const PrivateOutput& o : plan.private_outputs) outputs.push_back(btp::TokenOutput{o.receiver, o.value});
  const WalletTokenTree tree(w.note_tree);
  // Holds the address of tree, which therefore has to stay alive until the builder below has
  // returned.
  const btp::BtcBundleInputs inputs{seed, &tree, spends, outputs};
  platform::Result<std::vector<std::uint8_t>, btp::BtcSpendBuildError> bundle =
      rights.empty()
          ? btp::build_token_spend(inputs, spends.size(), effects)
          : btp::build_btc_spend_with_rights(
                inputs, spends.size(), rights,
                plan.mode == static_cast<std::uint8_t>(PlanMode::Unshield) ? static_cast<std::int64_t>(plan.units) : 0,
                effects, services.right_prover ? *services.right_prover : btp::process_deposit_right_prover());
  // With rights, the builder is also told the net value leaving the pool: the units for an
  // unshield, otherwise 0. Unshielding 5000 passes 5000, the same figure verify_private_plan
  // expects from one public output of 5000 and no public inputs.
  if (!bundle) return err(PrivatePaymentError(private_payment_error::Bundle{bundle.error()}));
  if (bundle->empty()) return err(PrivatePaymentError(private_payment_error::EmptyBundle{}));
  // 5-7.
  plan.bundle = std::move(bundle).value();
  // Needs the plan with its bundle in place but its authorisations still empty.
  // verify_private_plan takes this hash again with them filled in, so the two agree only while the
  // hash leaves the authorisations out.
  const Bytes32 auth = brelm_zavi::authorization_hash(plan_payload(plan), pool_policy_id);
  auto signatures = sign_public_inputs(plan.input_records, keys, auth);
  if (!signatures) return err(std::move(signatures).error());
  plan.authorizations = std::move(signatures).value();
  // 8-9.
  auto encoded = encode_private_payload(plan_payload(plan));
  if (!encoded) return err(PrivatePaymentError(private_payment_error::Payload{encoded.error()}));
  // payload_size was worked out from counts before the bundle existed, and the fee was quoted on
  // it. A payload of another size would no longer match that fee.
  if (encoded->size() != plan.payload_size) return err(PrivatePaymentError(private_payment_error::ProofSize{}));
  return {};
}

// Serves both a plan just built here and a payload rebuilt by check_private_payment. It reads only
// what plan_payload copies, never the units, destination, private outputs or selection counts, and
// it changes nothing.
PrivateStatus verify_private_plan(const BtcWalletState& state, const PoolState& pool, std::uint32_t next_height,
                           std::uint64_t fee, std::uint32_t expiry_height, const PrivatePlan& plan,
                           const Bytes32& pool_policy_id, const BuildServices& services) {
  const brelm_zavi::PrivatePoolPayload payload = plan_payload(plan);
  if (auto shape = brelm_zavi::validate_private_pool_payload(payload); !shape)
    return err(PrivatePaymentError(private_payment_error::PayloadShape{shape.error()}));
  if (payload.fee != fee || payload.expiry != expiry_height)
    return err(PrivatePaymentError(private_payment_error::FeeOrExpiry{}));
  // An expiry equal to the next height still passes: with next_height 101, expiry 101 is accepted
  // and 100 is refused.
  if (expiry_height < next_height) return err(PrivatePaymentError(private_payment_error::Expired{}));
  // Proofs and signatures first: nothing about a bundle counts until they hold.
  const Bytes32 effects_digest = brelm_zavi::public_effects_hash(payload, pool_policy_id);
  // The effects hash given here is computed with the bundle and authorisations present, while the
  // build computed it without them. They agree only while public_effects_hash depends on neither.
  auto effects = btp::verify_btc_spend(plan.bundle, effects_digest, right_verifier(services));
  if (!effects) return err(PrivatePaymentError(private_payment_error::Proof{effects.error()}));
  // The same choice that active_view makes for the pool state, so roots, spent sets and outputs
  // come from one view.
  const brelm_zavi::CompiledBtcPolicy& view = state.spv ? state.spv->first : state.ledger;
  // The anchor counts only when notes are spent, so a bundle with no nullifiers skips this test.
  // An older root is accepted if the view still knows it, which lets a payment survive later
  // additions to the tree.
  if (!effects->nullifiers.empty() && effects->anchor != pool.note_root &&
      !view.known_private_pool_roots.find(effects->anchor))
    return err(PrivatePaymentError(private_payment_error::UnknownAnchor{}));
  for (const Bytes32& nf : effects->nullifiers)
    if (view.spent_private_pool_nullifiers.find(nf))
      return err(PrivatePaymentError(private_payment_error::SpentNote{}));
  // Each right carries its tree root in the first 32 bytes and its nullifier in the next 32. The
  // root follows the anchor's rule: the current one or one the view knows.
  for (const auto& right : effects->rights) {
    Bytes32 root, nf;
    std::memcpy(root.data(), right.data(), 32);
    std::memcpy(nf.data(), right.data() + 32, 32);
    if (root != pool.right_root && !view.known_deposit_right_roots.find(root))
      return err(PrivatePaymentError(private_payment_error::UnknownDepositRightRoot{}));
    if (view.spent_deposit_rights.find(nf)) return err(PrivatePaymentError(private_payment_error::SpentDepositRight{}));
  }
  // Value: what leaves the pool must equal the public side's difference.
  unsigned __int128 in = 0, out = 0;
  // The sums are 128 bits wide, so adding 64-bit amounts cannot wrap. An id absent from the view
  // ends the check here.
  for (const Bytes32& id : plan.input_ids) {
    const brelm_zavi::ZaviUtxo* utxo = view.utxos.find(id);
    if (!utxo) return err(PrivatePaymentError(private_payment_error::MissingInput{}));
    in += utxo->amount;
  }
  for (const auto& o : plan.public_outputs) out += o.amount;
  // Signed, because value can move either way. An input of 10000 with 4000 in change gives -6000,
  // value entering the pool; an unshield of 5000 gives +5000; a fully private payment gives 0.
  const __int128 expected = static_cast<__int128>(out) - static_cast<__int128>(in);
  if (static_cast<__int128>(effects->value_balance) != expected)
    return err(PrivatePaymentError(private_payment_error::Conservation{}));
  // Each input's authorisation over the plan.
  const Bytes32 auth = brelm_zavi::authorization_hash(payload, pool_policy_id);
  for (std::size_t i = 0; i < plan.input_ids.size(); ++i) {
    // Not null: the value loop above already found every id in this same view. The owner comes
    // from the view, not from the payload.
    const brelm_zavi::ZaviUtxo* utxo = view.utxos.find(plan.input_ids[i]);
    if (!brelm_zavi::input_authorizes_vartime(payload.authorizations[i].public_key, payload.authorizations[i].signature,
                                              utxo->owner, auth))
      return err(PrivatePaymentError(private_payment_error::Owner{}));
  }
  return {};
}

// Checks a payload that arrives complete, by turning it back into a plan. Only the fields that
// verify_private_plan reads are set.
PrivateStatus check_private_payment(const BtcWalletState& state, const brelm_zavi::PrivatePoolPayload& payload,
                             std::uint64_t fee, std::uint32_t next_height) {
  // Zero has to be refused first, since next_height - 1 would wrap to 0xFFFFFFFF and pass for a
  // height past activation.
  if (next_height == 0) return err(PrivatePaymentError(private_payment_error::Inactive{}));
  const std::optional<PoolState> pool = pool_state_at(state, next_height - 1);
  if (!pool) return err(PrivatePaymentError(private_payment_error::Inactive{}));
  PrivatePlan plan;
  plan.mode = payload.kind;
  plan.expiry_height = payload.expiry;
  plan.native_fee = payload.fee;
  plan.input_ids = payload.inputs;
  plan.public_outputs = payload.outputs;
  plan.bundle = payload.proof;
  // The reverse of the split in plan_payload, with the signature first and the key at offset 64.
  for (const auto& a : payload.authorizations) {
    Authorization out{};
    std::memcpy(out.data(), a.signature.data(), 64);
    std::memcpy(out.data() + 64, a.public_key.data(), 33);
    plan.authorizations.push_back(out);
  }
  // The expiry is compared with itself here, so of the two only the fee is tested against the
  // caller's value. Whether the expiry has passed is still tested.
  return verify_private_plan(state, *pool, next_height, fee, payload.expiry, plan, private_pool_policy_id(), {});
}

// Returns the amounts of the notes that the seed finds in the bundle, in the order they are found.
// An empty list is a normal result, not an error.
platform::Result<std::vector<std::uint64_t>, btp::TokenBundleError> payment_token_note_values(
    std::span<const std::uint8_t> seed, std::span<const std::uint8_t> bundle) {
  auto notes = btp::token_notes_for_secret(seed, bundle, 0);
  if (!notes) return err(std::move(notes).error());
  std::vector<std::uint64_t> values;
  for (const auto& n : notes.value()) values.push_back(n.note.value.inner());
  return values;
}

}  // namespace zavi_engine::private_pool
