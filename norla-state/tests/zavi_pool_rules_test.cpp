// The node's rules for zAVI utxo transfers and private-pool operations, on the production zAVI state,
// with real secp256k1 signatures and BTC spends built by the token library.
#include <gtest/gtest.h>
#include <secp256k1.h>

#include <cstdlib>
#include <functional>

#include "brelm_token_primitives/btc_spend.hpp"
#include "brelm_token_primitives/btc_spend_builder.hpp"
#include "brelm_token_primitives/private_pool_rule.hpp"
#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/utxo_transfer.hpp"
#include "brelm_token_primitives_test_support/btc_spend_fixture.hpp"
#include "norla_chain/tesmara/node.hpp"
#include "norla_state/service/finalized_state/norla_db/zavi.hpp"
#include "norla_state/zavi/pool_rules.hpp"

namespace norla_state::zavi {
namespace {

namespace bz = brelm_zavi;
namespace btp = brelm_token_primitives;
namespace fx = brelm_token_primitives::test;
namespace ctx = norla_chain::transaction;

// High enough to be active and far below kExpiry, so a case that tests another rule is not refused
// for its height.
constexpr std::uint32_t kHeight = 5;
constexpr std::uint32_t kExpiry = 100;
// The largest amount the rules accept. The cases cross it by one unit, either in a single output
// or in the sum of two.
constexpr std::uint64_t kMaxUnits = 2'100'000'000'000'000;

// Built on first use and then shared, so callers copy it before adding utxos or notes. A failure
// aborts the whole run, because there is no state to return a reference to and the fixtures below
// start from it.
const ZaviState& production() {
  static const ZaviState s = [] {
    auto r = service::finalized_state::norla_db::zavi_parameters().initial_state();
    if (!r.ok()) {
      std::fprintf(stderr, "production zAVI state: %s\n", r.error().message().c_str());
      std::abort();
    }
    // The result holds a pointer to the state, hence two dereferences; the static keeps its own
    // copy.
    return **r;
  }();
  return s;
}

Hash32 filled(std::uint8_t b) {
  Hash32 h;
  h.fill(b);
  return h;
}
bz::KeyHash key_hash(std::uint8_t b) {
  bz::KeyHash h;
  h.fill(b);
  return h;
}
// This id goes into transfer digests, pool authorizations and output ids. It is derived from the
// policy and not from the utxos, so an id computed from the state before an operation still
// matches after it.
Hash32 pool_context(const ZaviState& s) { return bz::private_pool_id_for(s.first.policy); }

// The shared rules on the node's envelope types, as block application calls them.
using btp::append_private_pool_commitments;
using btp::private_pool_proof_verifier;
using btp::PrivatePoolProofVerifier;
// The shared rule takes the bare payload and changes s.first in place, so tests that need the
// earlier state must copy it beforehand.
platform::Status<bz::BtcError> apply_utxo_transfer(ZaviState& s, const UtxoTransfer& t, std::uint32_t height) {
  return bz::apply_utxo_transfer(s.first, t.payload, height);
}
// The verifier is a parameter so that the deposit-right tests can supply one that accepts proofs
// from the test proof system.
platform::Status<btp::PrivatePoolError> apply_private_pool_op(ZaviState& s, const PrivatePoolOp& op,
                                                              std::uint32_t height,
                                                              const PrivatePoolProofVerifier& verifier) {
  return btp::apply_private_pool_op(s.first, op.payload, height, verifier);
}
// The fixtures call this while the payload still has no proof. Expiry is among the fields it
// binds, so set the payload's effects before proving: a proof made for expiry 100 fails once the
// payload says 99.
Hash32 private_pool_proof_context(const ZaviState& s, const bz::PrivatePoolPayload& p) {
  return btp::private_pool_proof_context(s.first.policy, p);
}

secp256k1_context* secp() {
  // Being local to the function, the context is created when the global signers below first need
  // it, whatever the order of initialization. It is kept for the life of the process.
  static secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
  return c;
}

// An owner of zAVI utxos: HASH160 of its compressed key.
struct Signer {
  // Zero except for the last byte, which the constructor sets from the seed. Seeds 1 to 255 give
  // valid, repeatable keys; seed 0 would be the zero key, which secp256k1 refuses, and the
  // constructor would abort.
  std::array<std::uint8_t, 32> secret{};
  bz::CompressedKey key{};
  bz::KeyHash owner{};
  explicit Signer(std::uint8_t seed) {
    secret[31] = seed;
    secp256k1_pubkey pub;
    if (!secp256k1_ec_pubkey_create(secp(), &pub, secret.data())) std::abort();
    // Passed in as the room available and set by the library to the bytes written, which is 33 for
    // a compressed key.
    std::size_t len = key.size();
    secp256k1_ec_pubkey_serialize(secp(), key.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
    owner = bz::hash160(key);
  }
  // Signs the digest as given, without hashing it again. The null nonce function selects the
  // library's deterministic default, so the same key and digest give the same signature in every
  // run. The compact form is 64 bytes, r then s.
  bz::CompactSignature sign(const Hash32& digest) const {
    secp256k1_ecdsa_signature sig;
    if (!secp256k1_ecdsa_sign(secp(), &sig, digest.data(), secret.data(), nullptr, nullptr)) std::abort();
    bz::CompactSignature out;
    secp256k1_ecdsa_signature_serialize_compact(secp(), out.data(), &sig);
    return out;
  }
};

const Signer kAlice{7};
const Signer kBob{9};
const Signer kCarol{11};

// Least significant byte first: 100 becomes 64 00 00 00 in hex.
std::array<std::uint8_t, 4> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// ---- Transfers ----

struct TransferPlan {
  // Pairs a utxo id with whoever will sign for it. The signer need not be the owner, which is how
  // the wrong-key case is built. The pointer is borrowed, so the signer must outlive the plan.
  std::vector<std::pair<Hash32, const Signer*>> inputs;
  std::vector<bz::PublicOutput> outputs;
  std::uint32_t expiry = kExpiry;
};

// Turns a plan into a transfer with one signature per input. The keys, outputs and expiry are
// filled in first, because the signatures must cover their final values.
UtxoTransfer signed_transfer(const ZaviState& state, const TransferPlan& plan) {
  bz::UtxoTransferPayload p;
  for (const auto& [id, signer] : plan.inputs) p.inputs.push_back({id, signer->key, {}});
  p.outputs = plan.outputs;
  p.expiry = plan.expiry;
  // Taken while the signatures are still empty. The inputs sign this one digest, so the loop below
  // does not recompute it.
  const Hash32 digest = bz::utxo_transfer_digest(p, pool_context(state));
  for (std::size_t i = 0; i < p.inputs.size(); ++i) p.inputs[i].signature = plan.inputs[i].second->sign(digest);
  return UtxoTransfer{p};
}

// Derives the id apart from the rule under test: a tagged hash over the transfer's digest and the
// output index as four little-endian bytes. The index keeps two equal outputs of one transfer from
// sharing an id.
Hash32 transfer_output_id(const ZaviState& state, const UtxoTransfer& t, std::uint32_t index) {
  return bz::zavi_tagged_hash("utxo", {bz::utxo_transfer_digest(t.payload, pool_context(state)), le32(index)});
}

// Alice holds 3,000 under id 1 and Bob 2,000 under id 2.
ZaviState funded_owners() {
  // A copy, so the added utxos do not leak into the shared production state.
  ZaviState s = production();
  s.first.utxos.insert(filled(1), bz::ZaviUtxo{3'000, kAlice.owner});
  s.first.utxos.insert(filled(2), bz::ZaviUtxo{2'000, kBob.owner});
  return s;
}

// Balances exactly: 3,000 + 2,000 in and 4,500 + 500 out. A change of one unit to either side must
// therefore be refused.
TransferPlan both_to_carol() {
  return TransferPlan{{{filled(1), &kAlice}, {filled(2), &kBob}}, {{4'500, kCarol.owner}, {500, key_hash(0xB2)}}};
}

TEST(ZaviUtxoTransfer, MovesInputsToOutputsAndTheOutputsSpendOnward) {
  ZaviState state = funded_owners();
  const UtxoTransfer t = signed_transfer(state, both_to_carol());
  ASSERT_TRUE(apply_utxo_transfer(state, t, kHeight).ok());
  EXPECT_FALSE(state.first.utxos.contains(filled(1)));
  EXPECT_FALSE(state.first.utxos.contains(filled(2)));
  // An exact count shows that the transfer left nothing behind beside its two outputs.
  ASSERT_EQ(state.first.utxos.size(), 2u);
  const bz::ZaviUtxo* first = state.first.utxos.find(transfer_output_id(state, t, 0));
  const bz::ZaviUtxo* second = state.first.utxos.find(transfer_output_id(state, t, 1));
  // Stops the test before the dereferences below if either id was derived differently from the
  // rule.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->amount, 4'500u);
  EXPECT_EQ(first->owner, kCarol.owner);
  EXPECT_EQ(second->amount, 500u);
  EXPECT_EQ(second->owner, key_hash(0xB2));

  // Carol's new utxo is hers to move; the spent inputs are gone for good.
  const UtxoTransfer onward =
      signed_transfer(state, TransferPlan{{{transfer_output_id(state, t, 0), &kCarol}}, {{4'500, kAlice.owner}}});
  ASSERT_TRUE(apply_utxo_transfer(state, onward, kHeight + 1).ok());
  EXPECT_EQ(state.first.utxos.find(transfer_output_id(state, onward, 0))->owner, kAlice.owner);
  // Height 6 is still well before the expiry of 100, so the spent inputs are the reason for this
  // refusal.
  EXPECT_EQ(bz::message(apply_utxo_transfer(state, t, kHeight + 1).error()), "BTC: MissingInput");
}

TEST(ZaviUtxoTransfer, RefusalsLeaveTheStateUnchanged) {
  struct Case {
    const char* what;
    // Runs before signing, so the signatures are good for the changed plan and the refusal has to
    // come from the rule being tested. It may change the state as well.
    std::function<void(ZaviState&, TransferPlan&)> setup;
    // Runs on the finished transfer and does not sign again, so a change here leaves a signature
    // that no longer fits.
    std::function<void(UtxoTransfer&)> after_signing;
    std::uint32_t height;
    const char* message;
  };
  const auto none = [](UtxoTransfer&) {};
  // Each case departs from a transfer that would pass. Expiry 4 is one below height 5. An output
  // of kMaxUnits is allowed alone, but a second output of 1 takes the sum over the limit. Changing
  // 500 to 499 or 501 makes the outputs 4,999 or 5,001 against inputs of 5,000.
  const Case cases[] = {
      {"below the activation height", [](ZaviState&, TransferPlan&) {}, none, 0, "BTC: Inactive"},
      {"expired", [](ZaviState&, TransferPlan& s) { s.expiry = kHeight - 1; }, none, kHeight, "BTC: Expired"},
      {"repeated input", [](ZaviState&, TransferPlan& s) { s.inputs[1] = s.inputs[0]; }, none, kHeight, "BTC: Shape"},
      {"zero output", [](ZaviState&, TransferPlan& s) { s.outputs[1].amount = 0; }, none, kHeight, "BTC: Amount"},
      {"output above the supply",
       [](ZaviState&, TransferPlan& s) { s.outputs[1].amount = kMaxUnits + 1; }, none, kHeight, "BTC: Amount"},
      {"outputs summing above the supply",
       [](ZaviState&, TransferPlan& s) { s.outputs = {{kMaxUnits, kCarol.owner}, {1, kCarol.owner}}; }, none,
       kHeight, "BTC: Amount"},
      {"output without an owner", [](ZaviState&, TransferPlan& s) { s.outputs[1].key_hash = {}; }, none, kHeight,
       "BTC: Amount"},
      {"missing input", [](ZaviState& st, TransferPlan&) { st.first.utxos.erase(filled(2)); }, none, kHeight,
       "BTC: MissingInput"},
      {"key of another owner", [](ZaviState&, TransferPlan& s) { s.inputs[1].second = &kAlice; }, none, kHeight,
       "BTC: Owner"},
      {"tampered signature", [](ZaviState&, TransferPlan&) {},
       [](UtxoTransfer& t) { t.payload.inputs[0].signature[5] ^= 1; }, kHeight, "BTC: Owner"},
      {"signature over other outputs", [](ZaviState&, TransferPlan&) {},
       [](UtxoTransfer& t) { std::swap(t.payload.outputs[0].key_hash, t.payload.outputs[1].key_hash); }, kHeight,
       "BTC: Owner"},
      {"outputs below the inputs", [](ZaviState&, TransferPlan& s) { s.outputs[1].amount = 499; }, none, kHeight,
       "BTC: Conservation"},
      {"outputs above the inputs", [](ZaviState&, TransferPlan& s) { s.outputs[1].amount = 501; }, none, kHeight,
       "BTC: Conservation"},
  };
  for (const Case& c : cases) {
    ZaviState state = funded_owners();
    TransferPlan plan = both_to_carol();
    c.setup(state, plan);
    UtxoTransfer t = signed_transfer(state, plan);
    c.after_signing(t);
    // Taken after setup, which may itself erase a utxo; an earlier copy would blame the rule for
    // that change.
    const ZaviState before = state;
    EXPECT_EQ(bz::message(apply_utxo_transfer(state, t, c.height).error()), c.message) << c.what;
    // Compares the maps by their root and not entry by entry, so a refused transfer must not have
    // written to the map at all.
    EXPECT_TRUE(state.first.utxos.shares_root_with(before.first.utxos)) << c.what;
  }

  // An output id already taken.
  ZaviState state = funded_owners();
  const UtxoTransfer t = signed_transfer(state, both_to_carol());
  // Takes the id of the second output. A rule that stored outputs one at a time would already have
  // added the first before it met this one, and the root check below would show it.
  state.first.utxos.insert(transfer_output_id(state, t, 1), bz::ZaviUtxo{1, key_hash(9)});
  const auto utxos = state.first.utxos;
  EXPECT_EQ(bz::message(apply_utxo_transfer(state, t, kHeight).error()), "BTC: Collision");
  EXPECT_TRUE(state.first.utxos.shares_root_with(utxos));
}

// The transfer inside a real fee-paying transaction, through the node's production block rules.
Bytes encode_transfer(const bz::UtxoTransferPayload& p) {
  // Input and output counts are single bytes, so at most 255 of each can be encoded. With 129
  // bytes per input and 28 per output, a transfer of two and two takes 7 + 258 + 1 + 56 + 4 = 326
  // bytes.
  Bytes b = {'Z', 'A', 'V', 'I', 0x01, 0x01, static_cast<std::uint8_t>(p.inputs.size())};
  for (const auto& in : p.inputs) {
    b.insert(b.end(), in.utxo_id.begin(), in.utxo_id.end());
    b.insert(b.end(), in.public_key.begin(), in.public_key.end());
    b.insert(b.end(), in.signature.begin(), in.signature.end());
  }
  b.push_back(static_cast<std::uint8_t>(p.outputs.size()));
  for (const auto& o : p.outputs) {
    // On the wire the key hash comes before the amount, the reverse of the order in which the
    // tests initialize a PublicOutput.
    b.insert(b.end(), o.key_hash.begin(), o.key_hash.end());
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(o.amount >> (8 * i)));
  }
  const auto e = le32(p.expiry);
  b.insert(b.end(), e.begin(), e.end());
  return b;
}

// Wraps a payload in a v6 transaction, as the data of an OP_RETURN output. That output has zero
// value and there are no transparent inputs, so the fee is given to the action bundle.
TransactionPtr carrier(const Bytes& payload, std::uint32_t expiry, std::int64_t fee = 100'000) {
  Bytes script = {0x6a};
  // Up to 75 bytes, the length byte is itself the push opcode. From 76 to 255 it follows 0x4c, and
  // longer payloads use 0x4d with two length bytes, low byte first. The 326-byte transfer gives 4d
  // 46 01.
  if (payload.size() > 75) script.push_back(payload.size() > 255 ? 0x4d : 0x4c);
  script.push_back(static_cast<std::uint8_t>(payload.size()));
  if (payload.size() > 255) script.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  script.insert(script.end(), payload.begin(), payload.end());
  ctx::TransactionData d;
  d.version = ctx::TxVersion::v6();
  d.expiry_height = expiry;
  ctx::TransparentBundle t;
  t.vout.push_back(ctx::TxOut{0, script});
  d.transparent_bundle = t;
  d.harvenel_bundle = ctx::ActionBundle::from_parts({ctx::Action{}}, ctx::Flags{true, true, false}, fee, {}, {}, {},
                                                    ctx::ActionPool::Harvenel, 3);
  return std::make_shared<const ctx::Transaction>(ctx::Hash{}, d);
}

TEST(ZaviUtxoTransfer, TheNodeBlockRulesApplyIt) {
  const auto& rules = service::finalized_state::norla_db::zavi_parameters().rules;
  // Both callbacks must be set in the production rules before a block that relies on them is
  // applied.
  ASSERT_TRUE(rules.apply_utxo_transfer && rules.apply_private_pool_op);
  const auto parent = std::make_shared<const ZaviState>(funded_owners());
  const UtxoTransfer t = signed_transfer(*parent, both_to_carol());
  const std::vector<TransactionPtr> block = {carrier(encode_transfer(t.payload), kExpiry)};
  // Checked on its own so that an encoding mistake shows up here and not as a puzzling block
  // result.
  ASSERT_TRUE(std::holds_alternative<UtxoTransfer>(classify_zavi_transaction(*block[0])));
  auto child = apply_zavi_block(parent, kHeight, 1'700'000'000, block, rules);
  ASSERT_TRUE(child.ok()) << child.error().message();
  EXPECT_EQ((*child)->first.utxos.find(transfer_output_id(*parent, t, 0))->amount, 4'500u);
  EXPECT_TRUE(parent->first.utxos.contains(filled(1)));  // the parent is never changed

  // The same transfer again in the next block: its inputs are spent, so the block is invalid.
  auto again = apply_zavi_block(*child, kHeight + 1, 1'700'000'000, block, rules);
  // The block rules wrap the error in their own wording, unlike the plain text of the direct call.
  // The typed error is checked too, since that is what code can match on.
  EXPECT_EQ(again.error().message(), "BTC SPV v2: Asset(MissingInput)");
  const auto* refused = again.error().get_if<zavi_block_error::TransferRule>();
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->error, bz::BtcError::MissingInput);
}

// ---- Private-pool operations ----

// Above the envelope's fee floor for a two-action spend, so the operation also travels in a carrier.
constexpr std::uint64_t kPoolFee = 400'000;

// Writes the payload in the order the envelope reader expects. The authorizations come last with
// no count of their own, so their number has to follow from the fields before them.
Bytes encode_pool_op(const bz::PrivatePoolPayload& p) {
  Bytes b = {'Z', 'A', 'V', 'I', 0x05, p.kind};
  // Appends the low n bytes of v, least significant first. The fee of 400,000 in eight bytes is 80
  // 1a 06 00 00 00 00 00.
  const auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(p.expiry, 4);
  put(p.fee, 8);
  b.push_back(static_cast<std::uint8_t>(p.inputs.size()));
  for (const auto& id : p.inputs) b.insert(b.end(), id.begin(), id.end());
  b.push_back(static_cast<std::uint8_t>(p.outputs.size()));
  for (const auto& o : p.outputs) {
    b.insert(b.end(), o.key_hash.begin(), o.key_hash.end());
    put(o.amount, 8);
  }
  // Two length bytes limit the proof to 65,535 bytes; a longer one would have its length cut off
  // here.
  put(p.proof.size(), 2);
  b.insert(b.end(), p.proof.begin(), p.proof.end());
  for (const auto& a : p.authorizations) {
    b.insert(b.end(), a.public_key.begin(), a.public_key.end());
    b.insert(b.end(), a.signature.begin(), a.signature.end());
  }
  return b;
}

Hash32 leaf_bytes(const tesmara::MerkleHashTesmara& h) { return h.to_bytes(); }

// Alice's 10,000 note is the pool's only leaf; a payer holds a public 4,000 utxo. The operation (kind 1)
// spends both into notes of 9,000 for Bob and 3,000 for Alice and a public output of 2,000: the bundle's
// value balance is 2,000 - 4,000.
struct PoolFixture {
  fx::Accounts acc = fx::Accounts::make();
  // Uses acc, and members are initialized in the order they are declared, so acc must stay above
  // this one.
  fx::FundedTree funded = fx::fund(acc, 10'000, 7);
  Signer payer{0x21};
  Hash32 public_input = filled(0x51);
  // The state the operation applies to. Tests copy it, because the fixture is shared between them.
  ZaviState before;
  PrivatePoolOp op;
  // The proof read back into its parts, so tests can compare the nullifiers and commitments it
  // carries with what the pool recorded.
  btp::PrivatePoolProofContents contents;
};

// Fills the authorizations already present with one signer's key and signature; it does not add
// any, so the caller sizes the list first. Run it again after changing a signed field, or the
// operation is refused as BTC: Owner before later checks are reached.
void sign_op(const ZaviState& state, bz::PrivatePoolPayload& p, const Signer& signer) {
  const Hash32 digest = bz::authorization_hash(p, pool_context(state));
  for (auto& a : p.authorizations) {
    a.public_key = signer.key;
    a.signature = signer.sign(digest);
  }
}

// Builds the operation and its real proof once for all the pool tests. The order matters: the
// pool's leaf and the public effects first, then the proof over their context, then the signature,
// and last the reading of the finished proof.
const PoolFixture& pool_fixture() {
  static const PoolFixture f = [] {
    PoolFixture f;
    f.before = production();
    const Hash32 leaf = leaf_bytes(f.funded.tree.leaves[0]);
    // The appended leaf gives the pool the same root as the builder's tree, which is the anchor
    // the proof will name. Without it the spend would be refused for an unknown anchor.
    if (!append_private_pool_commitments(f.before.first, std::span(&leaf, 1)).ok()) std::abort();
    f.before.first.utxos.insert(f.public_input, bz::ZaviUtxo{4'000, f.payer.owner});
    // Set by hand to the value of the one note in the pool, so that applying the operation can be
    // checked as 10,000 + 2,000.
    f.before.first.private_units = 10'000;

    bz::PrivatePoolPayload& p = f.op.payload;
    p.kind = 1;
    p.expiry = kExpiry;
    p.fee = kPoolFee;
    p.inputs = {f.public_input};
    p.outputs = {{2'000, key_hash(0xE1)}};
    // One slot for the one public input; sign_op fills it at the end.
    p.authorizations.resize(1);
    // Both sides come to 14,000: the 10,000 note and the 4,000 utxo against notes of 9,000 and
    // 3,000 and the public 2,000.
    const btp::TokenOutput outs[] = {{f.acc.bob_receiver, 9'000}, {f.acc.alice_receiver, 3'000}};
    const btp::TokenNoteRecord records[] = {f.funded.record};
    const btp::BtcBundleInputs in{f.acc.alice_key, &f.funded.tree, records, outs};
    p.proof = fx::must(btp::build_token_spend(in, 1, private_pool_proof_context(f.before, p)));
    sign_op(f.before, p, f.payer);
    f.contents = fx::must(btp::read_private_pool_payload(p.proof));
    return f;
  }();
  return f;
}

// The members a refused operation must leave alone.
void expect_unchanged(const ZaviState& after, const ZaviState& before, const char* what) {
  const auto& a = after.first;
  const auto& b = before.first;
  EXPECT_TRUE(a.utxos.shares_root_with(b.utxos)) << what;
  EXPECT_TRUE(a.spent_private_pool_nullifiers.shares_root_with(b.spent_private_pool_nullifiers)) << what;
  EXPECT_TRUE(a.spent_deposit_rights.shares_root_with(b.spent_deposit_rights)) << what;
  EXPECT_TRUE(a.known_private_pool_roots.shares_root_with(b.known_private_pool_roots)) << what;
  EXPECT_EQ(a.private_pool_size, b.private_pool_size) << what;
  EXPECT_TRUE(a.private_pool_root == b.private_pool_root) << what;
  EXPECT_EQ(a.private_units, b.private_units) << what;
}

TEST(ZaviPrivatePoolOp, TheNodeTreeHashesAsTheSpendBuildersTree) {
  // The empty node tree is the Tesmara empty root, and one leaf gives the builder tree's anchor.
  bz::CompiledBtcPolicy empty;
  // Appending nothing is accepted and leaves a root set, which the next line dereferences.
  ASSERT_TRUE(append_private_pool_commitments(empty, {}).ok());
  EXPECT_EQ(*empty.private_pool_root, norla_chain::tesmara::tesmara_empty_roots_table()[0].bytes());
  const PoolFixture& f = pool_fixture();
  EXPECT_EQ(f.before.first.private_pool_size, 1u);
  // Two separate trees must agree here: the pool's stored root and the root the spend builder
  // computes from its leaves.
  EXPECT_EQ(*f.before.first.private_pool_root, leaf_bytes(f.funded.tree.root().value()));
  EXPECT_TRUE(f.before.first.known_private_pool_roots.contains(*f.before.first.private_pool_root));
  // A commitment that is no field element is refused without a change.
  bz::CompiledBtcPolicy pool = f.before.first;
  const Hash32 bad = filled(0xFF);
  EXPECT_EQ(append_private_pool_commitments(pool, std::span(&bad, 1)).error().message(), "invalid note commitment");
  // The call is repeated to look at the error's type. That works because the first refusal left
  // the pool as it was.
  EXPECT_TRUE(append_private_pool_commitments(pool, std::span(&bad, 1)).error().is<btp::witness_tree_error::NoncanonicalLeaf>());
  EXPECT_EQ(pool.private_pool_size, 1u);
  EXPECT_TRUE(pool.private_pool_frontier == f.before.first.private_pool_frontier);
}

TEST(ZaviPrivatePoolOp, ARealSpendIsAppliedOnce) {
  const PoolFixture& f = pool_fixture();
  ZaviState state = f.before;
  auto applied = apply_private_pool_op(state, f.op, kHeight, private_pool_proof_verifier());
  ASSERT_TRUE(applied.ok()) << applied.error().message();

  const auto& pool = state.first;
  EXPECT_FALSE(pool.utxos.contains(f.public_input));
  const bz::ZaviUtxo* out = pool.utxos.find(bz::pool_utxo_id(f.op.payload, pool_context(state), 0));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->amount, 2'000u);
  EXPECT_EQ(out->owner, key_hash(0xE1));
  EXPECT_EQ(pool.utxos.size(), 1u);
  // Keeps the loop below from passing without having checked anything.
  ASSERT_FALSE(f.contents.nullifiers.empty());
  EXPECT_TRUE(pool.spent_private_pool_nullifiers.contains(f.funded.record.nullifier));
  // The bundle can list more nullifiers than the one real note it spends, and the pool has to
  // record those as well.
  for (const auto& nf : f.contents.nullifiers) EXPECT_TRUE(pool.spent_private_pool_nullifiers.contains(nf));
  // The new notes extend the tree as the builder's tree would hold them, and the root is known.
  fx::MemoryTokenTree grown = f.funded.tree;
  for (const auto& cmx : f.contents.note_commitments)
    grown.leaves.push_back(tesmara::MerkleHashTesmara::from_bytes(cmx).value);
  EXPECT_EQ(pool.private_pool_size, 1 + f.contents.note_commitments.size());
  EXPECT_EQ(*pool.private_pool_root, leaf_bytes(grown.root().value()));
  EXPECT_TRUE(pool.known_private_pool_roots.contains(*pool.private_pool_root));
  // The older root stays known, so the pool still recognizes the anchor of a spend proven before
  // this one was applied.
  EXPECT_TRUE(pool.known_private_pool_roots.contains(*f.before.first.private_pool_root));
  EXPECT_EQ(pool.private_units, 12'000u);  // 4,000 came in, 2,000 went out

  // Replayed with its public input restored: the note is spent already.
  ZaviState replay = state;
  // Without this the replay would stop at BTC: MissingInput and never reach the nullifier check.
  replay.first.utxos.insert(f.public_input, bz::ZaviUtxo{4'000, f.payer.owner});
  const ZaviState snapshot = replay;
  EXPECT_EQ(apply_private_pool_op(replay, f.op, kHeight + 1, private_pool_proof_verifier()).error().message(),
            "BTC private pool nullifier already spent");
  expect_unchanged(replay, snapshot, "replay");
}

TEST(ZaviPrivatePoolOp, TheNodeBlockRulesApplyItInACarrier) {
  const PoolFixture& f = pool_fixture();
  const auto& rules = service::finalized_state::norla_db::zavi_parameters().rules;
  const auto parent = std::make_shared<const ZaviState>(f.before);
  const std::vector<TransactionPtr> block = {
      carrier(encode_pool_op(f.op.payload), kExpiry, static_cast<std::int64_t>(kPoolFee))};
  const ZaviEnvelope env = classify_zavi_transaction(*block[0]);
  ASSERT_TRUE(std::holds_alternative<PrivatePoolOp>(env))
      << (std::holds_alternative<Rejection>(env) ? std::get<Rejection>(env).message : "");
  auto child = apply_zavi_block(parent, kHeight, 1'700'000'000, block, rules);
  ASSERT_TRUE(child.ok()) << child.error().message();
  EXPECT_EQ((*child)->first.private_units, 12'000u);
  EXPECT_EQ(parent->first.private_units, 10'000u);
  auto again = apply_zavi_block(*child, kHeight + 1, 1'700'000'000, block, rules);
  // Here the public input is not restored, so the replay is refused for the missing utxo before
  // its spent note is looked at.
  EXPECT_EQ(again.error().message(), "BTC: MissingInput");
  const auto* refused = again.error().get_if<zavi_block_error::PoolRule>();
  ASSERT_NE(refused, nullptr);
  // The cause is nested: the block error holds a pool error, which in turn holds the BtcError.
  const auto* btc = refused->error.get_if<btp::private_pool_error::Btc>();
  ASSERT_NE(btc, nullptr);
  EXPECT_EQ(btc->error, bz::BtcError::MissingInput);
}

TEST(ZaviPrivatePoolOp, RefusalsLeaveTheStateUnchanged) {
  const PoolFixture& f = pool_fixture();
  struct Case {
    const char* what;
    // Runs on a copy of the signed operation and its state. A case that edits a signed field and
    // aims at a later check must also sign again.
    std::function<void(ZaviState&, bz::PrivatePoolPayload&)> change;
    std::uint32_t height;
    std::string message;
    std::string_view kind;
  };
  // Computed from the unchanged payload, so it fits the collision case, which alters the state and
  // not the operation.
  const Hash32 output_id = bz::pool_utxo_id(f.op.payload, pool_context(f.before), 0);
  const auto resign = [&](const ZaviState& s, bz::PrivatePoolPayload& p) { sign_op(s, p, f.payer); };
  // A byte inside the bundle's proof: before the spend authorization and binding signatures (64 bytes
  // each, one per action and one more).
  const std::size_t in_proof = f.op.payload.proof.size() - 64 * (f.contents.note_commitments.size() + 1) - 100;
  // The bundle takes 2,000 from the public side, so inputs minus outputs must be exactly that: an
  // input of 3,999 leaves 1,999 and is refused. For the supply limit, kMaxUnits - 1,000 already in
  // the pool plus 2,000 more ends 1,000 over. Expiry is tested at height 101 against 100.
  const Case cases[] = {
      {"height 0", [](ZaviState&, bz::PrivatePoolPayload&) {}, 0, "BTC private pool inactive at candidate height", "Inactive"},
      {"zero fee", [](ZaviState&, bz::PrivatePoolPayload& p) { p.fee = 0; }, kHeight,
       "invalid BTC private transaction: Shape", "Shape"},
      {"expired", [](ZaviState&, bz::PrivatePoolPayload&) {}, kExpiry + 1, "BTC private expiry or native fee mismatch", "Expiry"},
      {"unreadable proof", [](ZaviState&, bz::PrivatePoolPayload& p) { p.proof = {0x09}; }, kHeight,
       "invalid token action count", "Proof"},
      {"missing input", [&](ZaviState& s, bz::PrivatePoolPayload&) { s.first.utxos.erase(f.public_input); }, kHeight,
       "BTC: MissingInput", "Btc"},
      {"input of another owner",
       [&](ZaviState& s, bz::PrivatePoolPayload&) { s.first.utxos.insert(f.public_input, {4'000, kAlice.owner}); },
       kHeight, "BTC: Owner", "Btc"},
      {"tampered authorization",
       [](ZaviState&, bz::PrivatePoolPayload& p) { p.authorizations[0].signature[9] ^= 1; }, kHeight, "BTC: Owner", "Btc"},
      {"authorization of other effects",
       [](ZaviState&, bz::PrivatePoolPayload& p) { p.outputs[0].key_hash = key_hash(0xE2); }, kHeight, "BTC: Owner", "Btc"},
      {"public output above the balance",
       [&](ZaviState& s, bz::PrivatePoolPayload& p) {
         // Leaves 4,000 - 2,001 = 1,999 against the bundle's 2,000. Signing again makes the
         // authorization fit, so the balance is what fails.
         p.outputs[0].amount = 2'001;
         resign(s, p);
       },
       kHeight, "BTC: Conservation", "Btc"},
      {"public input below the balance",
       [&](ZaviState& s, bz::PrivatePoolPayload&) { s.first.utxos.insert(f.public_input, {3'999, f.payer.owner}); },
       kHeight, "BTC: Conservation", "Btc"},
      {"pool above the supply",
       [](ZaviState& s, bz::PrivatePoolPayload&) { s.first.private_units = kMaxUnits - 1'000; }, kHeight, "BTC: Amount", "Btc"},
      {"unknown anchor",
       [&](ZaviState& s, bz::PrivatePoolPayload&) {
         // The production pool never held the fixture's leaf, so the proof's anchor is unknown
         // there. The public input is put back because its absence would be refused first.
         s.first = production().first;
         s.first.utxos.insert(f.public_input, bz::ZaviUtxo{4'000, f.payer.owner});
       },
       kHeight, "unknown BTC private pool anchor", "UnknownAnchor"},
      {"spent note",
       [&](ZaviState& s, bz::PrivatePoolPayload&) {
         // Marks the note as spent while its public input is still there, so the nullifier check
         // is reached without applying the operation first.
         s.first.spent_private_pool_nullifiers.insert(f.funded.record.nullifier, bz::Unit{});
       },
       kHeight, "BTC private pool nullifier already spent", "NullifierSpent"},
      {"public output id taken",
       [&](ZaviState& s, bz::PrivatePoolPayload&) { s.first.utxos.insert(output_id, {1, key_hash(3)}); }, kHeight,
       "BTC: Collision", "Btc"},
      {"tampered proof",
       [&](ZaviState& s, bz::PrivatePoolPayload& p) {
         // With two actions the signatures at the end take 64 * 3 = 192 bytes, so this byte lies
         // 292 from the end, inside the proof itself. Signing again lets the operation reach the
         // verifier.
         p.proof[in_proof] ^= 0x01;
         resign(s, p);
       },
       kHeight, "invalid token Vird2 proof", "Verify"},
      {"proof carried to another expiry",
       [&](ZaviState& s, bz::PrivatePoolPayload& p) {
         // The new authorization covers expiry 99, but the proof was built in the context of 100.
         // The spend signature inside the bundle therefore no longer matches.
         p.expiry = kExpiry - 1;
         resign(s, p);
       },
       kHeight, "invalid token spend signature", "Verify"},
  };
  for (const Case& c : cases) {
    ZaviState state = f.before;
    PrivatePoolOp op = f.op;
    c.change(state, op.payload);
    // Taken after the change, as several cases edit the state themselves.
    const ZaviState snapshot = state;
    auto r = apply_private_pool_op(state, op, c.height, private_pool_proof_verifier());
    // Ends the test if the operation was accepted, since there would be no error to read below.
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
    EXPECT_EQ(r.error().name(), c.kind) << c.what;
    expect_unchanged(state, snapshot, c.what);
  }
}

// Deposit rights: a kind-2 operation (no public effects) turns a credited 5,000 right into a note for
// Bob. The right's proof comes from the token tests' stand-in proof system, checked by its verifier.
struct RightsFixture {
  fx::Accounts acc = fx::Accounts::make();
  // Public values of the right's proof. The root is in bytes 0 to 31 and the nullifier in bytes 32
  // to 63; both are copied out below.
  btp::DepositRightPublicBytes right{};
  Hash32 root{}, nullifier{};
  ZaviState before;
  PrivatePoolOp op;
};

const RightsFixture& rights_fixture() {
  static const RightsFixture f = [] {
    RightsFixture f;
    const btp::DepositRightWitness witness = fx::right_witness(3, 5'000);
    f.right = fx::fake_public_values(witness);
    std::copy_n(f.right.begin(), 32, f.root.begin());
    std::copy_n(f.right.begin() + 32, 32, f.nullifier.begin());
    f.before = production();
    // Makes the right's root known, without which the operation is refused as UnknownRight.
    f.before.first.known_deposit_right_roots.insert(f.root, bz::Unit{});
    // Stands for the earlier crediting of the right, which already counted its 5,000. Spending it
    // into a note must leave this number alone.
    f.before.first.private_units = 5'000;
    bz::PrivatePoolPayload& p = f.op.payload;
    // There are no public inputs, so this operation has no authorizations and is never passed to
    // sign_op.
    p.kind = 2;
    p.expiry = kExpiry;
    p.fee = 50'000;
    // No note is spent, so the builder works on a tree without leaves, whose root matches that of
    // the still empty pool.
    fx::MemoryTokenTree empty;
    // The note takes the whole value of the right, 5,000 for 5,000, leaving nothing for the public
    // side.
    const btp::TokenOutput outs[] = {{f.acc.bob_receiver, 5'000}};
    const btp::BtcBundleInputs in{f.acc.alice_key, &empty, {}, outs};
    const btp::DepositRightWitness rights[] = {witness};
    p.proof = fx::must(btp::build_btc_spend_with_rights(in, 0, rights, 0, private_pool_proof_context(f.before, p),
                                                        fx::fake_prover()));
    return f;
  }();
  return f;
}

// Adapts the token library's check to the verifier type the pool rule takes: the verified contents
// are dropped and only success or the error is passed on. The static object gives the case table
// below a lasting address to point to.
const PrivatePoolProofVerifier& stand_in_verifier() {
  static const PrivatePoolProofVerifier v = [](std::span<const std::uint8_t> proof,
                                               const Hash32& context) -> platform::Status<btp::BtcSpendError> {
    auto r = btp::verify_btc_spend(proof, context, fx::fake_verifier());
    if (!r.ok()) return platform::err(std::move(r).error());
    return {};
  };
  return v;
}

TEST(ZaviPrivatePoolOp, DepositRightsAreSpentOnce) {
  const RightsFixture& f = rights_fixture();
  ZaviState state = f.before;
  // The pool is empty: the anchor is the empty tree's root, known from the start.
  auto applied = apply_private_pool_op(state, f.op, kHeight, stand_in_verifier());
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  // The right's nullifier has its own set, apart from the one for spent notes.
  EXPECT_TRUE(state.first.spent_deposit_rights.contains(f.nullifier));
  EXPECT_EQ(state.first.private_units, 5'000u);  // the right's value was counted when it was credited
  EXPECT_GT(state.first.private_pool_size, 0u);
  EXPECT_TRUE(state.first.utxos.empty());

  struct Case {
    const char* what;
    std::function<void(ZaviState&)> change;
    const PrivatePoolProofVerifier* verifier;
    // An empty message means that only the kind of error is compared.
    std::string message;
    std::string_view kind;
  };
  // An unknown root and a spent right give the same message and kind, so each case breaks just one
  // of them to show that both are checked.
  const Case cases[] = {
      {"unknown deposit-right root", [&](ZaviState& s) { s.first.known_deposit_right_roots.erase(f.root); },
       &stand_in_verifier(), "unknown Bitcoin deposit-right anchor or duplicate spend", "UnknownRight"},
      {"spent right", [&](ZaviState& s) { s.first.spent_deposit_rights.insert(f.nullifier, bz::Unit{}); },
       &stand_in_verifier(), "unknown Bitcoin deposit-right anchor or duplicate spend", "UnknownRight"},
      // The node's own verifier holds the right's proof to the real proof system.
      {"stand-in proof under the node verifier", [](ZaviState&) {}, &private_pool_proof_verifier(), "", "Verify"},
  };
  for (const Case& c : cases) {
    ZaviState s = f.before;
    c.change(s);
    // Copied after the change, so that an erased root or an added nullifier is not taken for the
    // rule's doing.
    const ZaviState snapshot = s;
    auto r = apply_private_pool_op(s, f.op, kHeight, *c.verifier);
    ASSERT_FALSE(r.ok()) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
    EXPECT_EQ(r.error().name(), c.kind) << c.what;
    expect_unchanged(s, snapshot, c.what);
  }
}

}  // namespace
}  // namespace norla_state::zavi
