// Fee carriers: the builder's refusals, real proved carriers (with and without change) that read back
// with the carrier shape and verify, a table of malformed carriers and their refusals, and the output
// classification at and after height 0.
#include <gtest/gtest.h>

#include "carrier_fixture_test.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/sighash.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "tesmara/action_encryption.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "zavi_engine/envelope.hpp"

namespace zavi_engine {
namespace carrier_test {

using testing::make_fee_notes;
using testing::byte_seed;
namespace nt = norla_chain::transaction;

// Builds an OP_RETURN script from a raw push prefix and a zero-filled payload. The prefix is
// copied as given and never checked against `payload`, so a caller can declare one length and
// supply another: `op_return({20}, 19)` announces 20 bytes and carries 19.
std::vector<std::uint8_t> op_return(std::vector<std::uint8_t> prefix, std::size_t payload, std::uint8_t version = 1) {
  std::vector<std::uint8_t> s = {0x6a};
  s.insert(s.end(), prefix.begin(), prefix.end());
  const std::size_t start = s.size();
  s.resize(start + payload, 0);
  // Five bytes are the least that hold the four-letter tag and the version after it. A shorter
  // payload stays all zero and `version` is ignored, which the classification test uses to get a
  // script without an envelope.
  if (payload >= 5) std::copy_n("ZAVI", 4, s.begin() + static_cast<std::ptrdiff_t>(start)), s[start + 4] = version;
  return s;
}

// A version-1 transfer carrier script (1 spend, 1 output: 169 bytes).
std::vector<std::uint8_t> transfer_script() {
  TransferRecord t;
  t.spends.push_back({1});
  t.authorizations.push_back({2});
  t.outputs.push_back({500, {3}});
  // The envelope's own expiry. It differs from the expiry passed to `build_carrier`, so a test can
  // tell which of the two a reader reports.
  t.expiry_height = 30;
  return transfer_carrier_script(t).value();
}

// A tree that reports the largest 32-bit size while its root and witness calls still succeed, so
// the size alone is what can make the builder refuse it.
class EmptyButFull final : public carrier::BrelmCommitmentTree {
 public:
  std::uint64_t size() const override { return 0xFFFFFFFFu; }
  carrier::Result<tesmara::Anchor> root() const override { return tesmara::tesmara_empty_root_32(); }
  carrier::Result<tesmara::MerklePath> witness(std::uint32_t) const override { return tesmara::MerklePath{}; }
};

// The right root, but a witness that does not lead to it.
class WrongPaths final : public carrier::BrelmCommitmentTree {
 public:
  explicit WrongPaths(const carrier::LeafListTree& t) : tree_(t) {}
  std::uint64_t size() const override { return tree_.size(); }
  carrier::Result<tesmara::Anchor> root() const override { return tree_.root(); }
  carrier::Result<tesmara::MerklePath> witness(std::uint32_t position) const override {
    auto p = tree_.witness(position);
    // Swaps one sibling hash on the way up, so folding the leaf along the path ends at a root
    // other than the one `root()` returns. A failed lookup is passed on untouched, because there
    // is no path to change.
    if (p) p->auth_path[3] = tesmara::tesmara_empty_root(7);
    return p;
  }

 private:
  // Held by reference: the wrapped tree must outlive this object.
  const carrier::LeafListTree& tree_;
};

// Each call spoils one thing and leaves the other arguments usable, so the text that comes back
// belongs to that one check. The two notes hold 5000 and 7000 and sit at positions 0 and 1 of
// `tree`.
TEST(Carrier, BuilderRefusalsComeBeforeAnyProof) {
  const auto seed = byte_seed(0x21);
  const auto notes = make_fee_notes(seed, {5000, 7000});
  const carrier::LeafListTree tree(notes.leaves);
  const auto script = transfer_script();
  // Reduces a build to one comparable string, "built" or the refusal's text. An empty `key`
  // selects the seed and a null `t` selects the two-note tree, so neither an empty key nor a
  // missing tree can be tested through this helper.
  auto build = [&](std::vector<std::vector<std::uint8_t>> inputs, std::uint64_t fee, std::uint32_t expiry,
                   const std::vector<std::uint8_t>& s, const carrier::BrelmCommitmentTree* t = nullptr,
                   std::vector<std::uint8_t> key = {}) {
    auto r = carrier::build_carrier(key.empty() ? seed : key, t ? t : &tree, inputs, fee, expiry, s);
    return r.ok() ? std::string("built") : r.error().message();
  };
  const auto& a = notes.records[0];
  const auto& b = notes.records[1];
  // Zero fee, an expiry of 500,000,000, zero expiry and an empty input list share one text. An
  // expiry of 10 is used elsewhere in this test as the acceptable value.
  EXPECT_EQ(build({a}, 0, 10, script), "invalid BRELM fee, expiry or inputs");
  EXPECT_EQ(build({a}, 100, 500'000'000, script), "invalid BRELM fee, expiry or inputs");
  EXPECT_EQ(build({a}, 100, 0, script), "invalid BRELM fee, expiry or inputs");
  EXPECT_EQ(build({}, 100, 10, script), "invalid BRELM fee, expiry or inputs");

  const std::string bad_script = "invalid carrier OP_RETURN script", bad_len = "invalid carrier payload length";
  // These pushes carry as many bytes as they declare but use a longer opcode than needed: 75 bytes
  // fit a direct push, and 255 or 80 bytes fit the one-byte length form 0x4c. Only the shortest
  // form is accepted.
  EXPECT_EQ(build({a}, 100, 10, op_return({0x4c, 75}, 75)), bad_script);
  EXPECT_EQ(build({a}, 100, 10, op_return({0x4d, 255, 0}, 255)), bad_script);
  EXPECT_EQ(build({a}, 100, 10, op_return({0x4e, 80, 0, 0, 0}, 80)), bad_script);
  // The next three are broken before any payload: OP_RETURN with nothing after it, a script that
  // does not begin with OP_RETURN, and 0x4c without its length byte.
  EXPECT_EQ(build({a}, 100, 10, std::vector<std::uint8_t>{0x6a}), bad_script);
  EXPECT_EQ(build({a}, 100, 10, std::vector<std::uint8_t>{0x51, 0x01, 0x00}), bad_script);
  EXPECT_EQ(build({a}, 100, 10, op_return({0x4c}, 0)), bad_script);
  // Here the push form itself is fine and the payload is at fault, so the text changes: one byte
  // short of the declared 20, then one byte over.
  EXPECT_EQ(build({a}, 100, 10, op_return({20}, 19)), bad_len);
  EXPECT_EQ(build({a}, 100, 10, op_return({20}, 21)), bad_len);
  // The length bytes are little-endian, so 0x01 0x80 is 0x8001 = 32769, matching the payload. The
  // refusal is therefore for size and not for a mismatch.
  EXPECT_EQ(build({a}, 100, 10, op_return({0x4d, 0x01, 0x80}, 32769)), bad_len);

  EXPECT_EQ(build({a}, 100, 10, script, nullptr, std::vector<std::uint8_t>(33, 1)),
            "expected a 32-byte token key or a 64-byte bRelm Wallet seed");
  const std::string bad_note = "invalid or duplicate BRELM fee note";
  // The same record given twice is refused as a whole; it is neither merged nor counted twice
  // towards the fee.
  EXPECT_EQ(build({a, a}, 100, 10, script), bad_note);
  EXPECT_EQ(build({a}, 100, 10, script, nullptr, byte_seed(0x22)), bad_note);  // another wallet's nullifier
  // Flips one bit at a time in a fresh copy of a good record. The XOR guarantees that the byte
  // differs whatever the random note contents were, and the offset is printed if a changed record
  // gets through.
  for (std::size_t at : {std::size_t{32}, std::size_t{83}, std::size_t{156}, std::size_t{155}}) {
    auto changed = a;
    changed[at] ^= 0x02;
    EXPECT_EQ(build({changed}, 100, 10, script), bad_note) << at;
  }
  // A record one byte short gets the same text as a changed one, so callers cannot tell a length
  // fault from a content fault by the message.
  EXPECT_EQ(build({std::vector<std::uint8_t>(a.begin(), a.end() - 1)}, 100, 10, script), bad_note);
  // The notes add up to 5000 + 7000 = 12,000, so this fee is exactly one too many.
  EXPECT_EQ(build({a, b}, 12'001, 10, script), "insufficient BRELM for fee");
  const EmptyButFull full;
  EXPECT_EQ(build({a}, 100, 10, script, &full), "BRELM commitment tree is full");

  const WrongPaths wrong(tree);
  // The anchor comes from the real root while the note's path leads elsewhere, so the mismatch is
  // caught when the spend is added, before proving.
  EXPECT_EQ(build({a}, 100, 10, script, &wrong), "All anchors must be equal.");

  // The first note alone is at the limit and the second takes the sum one past it. These notes are
  // not leaves of the default tree, yet the overflow is what gets reported, so the sum is checked
  // before the paths matter.
  const auto huge = make_fee_notes(seed, {carrier::kMaxDrib, 1});
  EXPECT_EQ(build(huge.records, 100, 10, script), "BRELM fee input overflow");

  // A refusal of a lower layer keeps that layer's error.
  auto refusal = [&](const carrier::BrelmCommitmentTree* t, std::vector<std::uint8_t> key) {
    const std::vector<std::vector<std::uint8_t>> inputs = {a};
    // Passes `t` through unchanged, unlike `build`, so a null tree reaches the builder. It returns
    // the error object itself, because the checks below look at its type as well as its text.
    return carrier::build_carrier(key.empty() ? seed : key, t, inputs, 100, 10, script).error();
  };
  const auto anchors = refusal(&wrong, {});
  // The type must be asserted first: the next line dereferences the result of `get_if`, which is
  // null for a different alternative.
  ASSERT_TRUE(anchors.is<carrier::carrier_error::Spend>()) << anchors.debug();
  EXPECT_EQ(anchors.get_if<carrier::carrier_error::Spend>()->error, tesmara::SpendError::AnchorMismatch);
  EXPECT_TRUE(refusal(&tree, std::vector<std::uint8_t>(33, 1)).is<carrier::carrier_error::SpendingKey>());
  EXPECT_TRUE(refusal(&full, {}).is<carrier::carrier_error::TreeFull>());
  EXPECT_TRUE(refusal(nullptr, {}).is<carrier::carrier_error::MissingTree>());
  EXPECT_EQ(refusal(nullptr, {}).message(), "missing BRELM commitment tree");
}

// A serialized carrier with the script it was built for. The two travel together because
// `check_provided_carrier` needs the expected script to recognise the output.
struct BuiltCarrier {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> script;
};

// The fee equal to the note, and one drib below it (a one-drib change output), proved for real once.
const std::array<BuiltCarrier, 2>& built_carriers() {
  // A function-local static, so the costly proofs are made on first use and shared by the tests
  // that follow. The result is const; a test that needs a variation works on a copy. If the
  // initializer throws, the static stays unset and the next call tries again.
  static const std::array<BuiltCarrier, 2> built = [] {
    const auto seed = byte_seed(0x21);
    const auto notes = make_fee_notes(seed, {3000, 4000, 5000}, 0);
    const carrier::LeafListTree tree(notes.leaves);
    const auto script = transfer_script();
    std::array<BuiltCarrier, 2> out;
    for (std::size_t i = 0; i < 2; ++i) {
      // Spends only the third note, worth 5000 at tree position 2; the other two just occupy
      // leaves. The fee is 5000 for carrier 0 and 4999 for carrier 1, and the expiry is 44 for
      // both.
      auto r = carrier::build_carrier(seed, &tree, std::span(notes.records).subspan(2, 1), 5000 - i, 44, script);
      if (!r) throw std::runtime_error(r.error().message());
      out[i] = {std::move(r).value(), script};
    }
    return out;
  }();
  return built;
}

// Runs each carrier through the engine's strict reader, the check against a known script, the
// block scan and the wallet-side reader, then opens its outputs with the wallet's key to account
// for the whole note.
TEST(Carrier, BuiltCarriersHaveTheCarrierShapeAndVerify) {
  for (std::size_t i = 0; i < 2; ++i) {
    const BuiltCarrier& c = built_carriers()[i];
    auto tx = carrier::read_strict(c.bytes);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    const auto& d = tx->data();
    EXPECT_EQ(d.version.kind, nt::TxVersion::Kind::V6);
    EXPECT_EQ(d.lock_time, 0u);
    ASSERT_TRUE(d.harvenel_bundle);
    EXPECT_EQ(d.harvenel_bundle->actions().size(), 2u);  // one spend, padded to two actions
    auto terms = carrier::check_provided_carrier(c.bytes, c.script);
    ASSERT_TRUE(terms.ok()) << terms.error().message();
    ASSERT_TRUE(terms.value());
    EXPECT_EQ(terms.value()->fee, 5000 - i);
    // The transaction's expiry, 44, and not the 30 inside the transfer envelope.
    EXPECT_EQ(terms.value()->expiry_height, 44u);
    // The block scan is given no script: it must find the carrier from the envelope in the output
    // alone.
    auto found = carrier::find_block_carrier(c.bytes, 10);
    ASSERT_TRUE(found.ok() && found.value());
    EXPECT_TRUE(std::holds_alternative<brelm_zavi::UtxoTransferPayload>(found.value()->envelope));
    // The wallet-side reader agrees on the id, and the proof and every signature check.
    auto back = dravo_primitives::read_transaction(c.bytes, dravo_primitives::BranchId::Nu7);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->txid().bytes, tx->hash().bytes);
    // The digest is recomputed from the parsed bytes and not taken from the builder, so the check
    // below also shows that what was signed survived serialization.
    const auto sighash = dravo_primitives::tx_signature_hash(dravo_primitives::prepare_digest_cache(back->data()),
                                                             dravo_primitives::SighashInput::shielded());
    EXPECT_TRUE(tesmara::verify_authorized_bundle(*back->data().harvenel_bundle, sighash,
                                                  tesmara::process_action_proving_keys().keys_for(tesmara::ProtocolVersion::V3)));
    // The fee equal to the note leaves no change; one drib less returns that drib to the wallet.
    const tesmara::FullViewingKey fvk = brelm_token_primitives::account_keys_from_secret(byte_seed(0x21)).value();
    // The spent notes were addressed in the external scope, while change returns in the internal
    // one. Opening with the internal key therefore picks out change and skips the padding output.
    std::vector<std::uint64_t> change;
    for (const auto& a : d.harvenel_bundle->actions()) {
      const tesmara::ActionOutputView view{a.nf, a.cmx, a.ephemeral_key, a.enc_ciphertext, a.out_ciphertext, a.cv_net};
      if (auto n = tesmara::try_note_decryption(tesmara::NoteVersion::V2, fvk.scoped_ivk(tesmara::TesmaraKeyScope::Internal), view))
        change.push_back(n->note.value.inner());
    }
    // The index doubles as the expected count: carrier 0 has 5000 - 5000 = 0 and no change note,
    // carrier 1 has 5000 - 4999 = 1 and one note.
    ASSERT_EQ(change.size(), i);
    if (i == 1) {
      EXPECT_EQ(change.front(), 1u);
    }
  }
  // Each carrier is freshly randomised.
  EXPECT_NE(built_carriers()[0].bytes, built_carriers()[1].bytes);
}

// Serializes edited transaction data as it stands. Nothing is proved or signed again, so the
// signatures in the bytes still belong to the unedited carrier.
std::vector<std::uint8_t> write(const nt::TransactionData& d) {
  return nt::transaction_to_bytes(nt::Transaction::from_data(d)).bytes();
}

TEST(Carrier, MalformedCarriersAreRefusedWithTheirTexts) {
  const BuiltCarrier& c = built_carriers()[0];
  // The pristine data, kept const; each case edits its own copy, so changes never add up from one
  // case to the next.
  const nt::TransactionData good = carrier::read_strict(c.bytes).value().data();
  // One edit and the refusal it must cause. `expected` holds for both entry points, the check
  // against a known script and the block scan.
  struct Case {
    const char* name;
    std::function<void(nt::TransactionData&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"second output", [](nt::TransactionData& d) { d.transparent_bundle->vout.push_back({0, {0x51}}); },
       "unexpected asset carrier shape"},
      {"carrier first of two", [](nt::TransactionData& d) {
         // The carrier has a single output, so `begin() + 1` is the end and the new output lands
         // after it. This one has a value and a different script, unlike the zero-value extra
         // output of the case above.
         d.transparent_bundle->vout.insert(d.transparent_bundle->vout.begin() + 1, nt::TxOut{5, {0x76, 0xa9}});
       }, "unexpected asset carrier shape"},
      {"valued output", [](nt::TransactionData& d) { d.transparent_bundle->vout[0].value = 1; },
       "unexpected asset carrier shape"},
      {"transparent input", [](nt::TransactionData& d) {
         d.transparent_bundle->vin.push_back(nt::TxIn{{Bytes32{7}, 0}, {0x51}, 0xFFFFFFFF});
       }, "unexpected asset carrier shape"},
      {"older branch", [](nt::TransactionData& d) { d.consensus_branch_id = norla_chain::parameters::BranchId::Nu6_3; },
       "unexpected asset carrier shape"},
      {"no fee bundle", [](nt::TransactionData& d) { d.harvenel_bundle.reset(); }, "missing BRELM fee bundle"},
      {"negative balance", [](nt::TransactionData& d) {
         const auto& b = *d.harvenel_bundle;
         // `from_parts` finishes building from `b` before the assignment replaces the bundle that
         // `b` refers to. Only the balance changes: this carrier's was its fee, 5000, and a
         // negative one would mean value flowing into the pool.
         d.harvenel_bundle = nt::ActionBundle::from_parts(b.actions(), b.flags(), -5000, b.anchor(), b.proof(),
                                                          b.binding_sig(), b.pool(), b.bundle_version());
       }, "invalid BRELM fee bundle"},
      {"zero balance", [](nt::TransactionData& d) {
         const auto& b = *d.harvenel_bundle;
         // Zero sits on the boundary: a carrier that pays no fee is refused just like one with a
         // negative balance.
         d.harvenel_bundle = nt::ActionBundle::from_parts(b.actions(), b.flags(), 0, b.anchor(), b.proof(),
                                                          b.binding_sig(), b.pool(), b.bundle_version());
       }, "invalid BRELM fee bundle"},
  };
  for (const Case& k : cases) {
    nt::TransactionData d = good;
    k.change(d);
    const auto bytes = write(d);
    // None of the edits touches the script of the first output, so `c.script` still matches and
    // the refusal comes from the rest of the transaction.
    auto provided = carrier::check_provided_carrier(bytes, c.script);
    ASSERT_FALSE(provided.ok()) << k.name;
    EXPECT_EQ(provided.error().message(), k.expected) << k.name;
    auto found = carrier::find_block_carrier(bytes, 10);
    ASSERT_FALSE(found.ok()) << k.name;
    EXPECT_EQ(found.error().message(), k.expected) << k.name;
  }

  // One extra byte after a complete transaction must be refused. The debug form also reports how
  // many bytes were left over.
  auto trailing = c.bytes;
  trailing.push_back(0);
  const auto trailed = carrier::check_provided_carrier(trailing, c.script);
  ASSERT_FALSE(trailed.ok());
  EXPECT_EQ(trailed.error().message(), "trailing bytes after BRELM transaction");
  EXPECT_EQ(trailed.error().debug(), "Trailing { bytes: 1 }");
  // Forty bytes end in the middle of the transaction. The reader's own text is kept behind the
  // carrier prefix.
  const auto cut = carrier::find_block_carrier(std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.begin() + 40), 1);
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().is<carrier::carrier_error::Read>());
  EXPECT_EQ(cut.error().message(), "invalid BRELM transaction: failed to fill whole buffer");
  // Another script: no carrier output at all.
  auto other = c.script;
  // Only the last payload byte changes, so the script is still well formed but is not the one in
  // the output. That is an empty success and not an error.
  other.back() ^= 1;
  auto none = carrier::check_provided_carrier(c.bytes, other);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());
  // A transaction with no envelope is nothing to the block scan.
  nt::TransactionData plain = good;
  // OP_RETURN pushing a single zero byte. The fee bundle is still there, but without an envelope
  // the scan reports no carrier and no error.
  plain.transparent_bundle->vout[0].script_pubkey = {0x6a, 0x01, 0x00};
  auto nothing = carrier::find_block_carrier(write(plain), 10);
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing.value());
}

TEST(Carrier, OutputClassificationByVersionAndHeight) {
  // Names the alternative that the classification holds. Anything outside the first three must be
  // a `ClassifyError`, otherwise `std::get` throws.
  auto text = [](const carrier::Classified& c) -> std::string {
    if (std::holds_alternative<carrier::NoEnvelope>(c)) return "none";
    if (std::holds_alternative<brelm_zavi::PrivatePoolPayload>(c)) return "private";
    if (std::holds_alternative<brelm_zavi::UtxoTransferPayload>(c)) return "transfer";
    return std::get<carrier::ClassifyError>(c).message();
  };
  const auto v5 = wrap_private_payload_script([] {
    brelm_zavi::PrivatePoolPayload p;
    p.kind = 2;
    p.expiry = 9;
    p.fee = 3000;
    p.proof.assign(12, 1);
    return p;
  }()).value();
  EXPECT_EQ(text(carrier::classify_output_script(v5, true)), "private");
  // The second argument says whether private payloads are recognised. Without it the same bytes go
  // to the transfer reader, which refuses their version.
  EXPECT_EQ(text(carrier::classify_output_script(v5, false)), "BTC wire: Version");
  // Version 5 sends these ten bytes to the private payload reader, which then fails on the zeros
  // after the version.
  EXPECT_EQ(text(carrier::classify_output_script(op_return({10}, 10, 5), true)), "invalid private BTC payload: Tag");
  // Version 8 gives the same answer with and without private payloads allowed. The four-byte
  // payload is too short for `op_return` to write the tag, so it counts as no envelope at all.
  for (bool allowed : {true, false}) {
    EXPECT_EQ(text(carrier::classify_output_script(op_return({10}, 10, 8), allowed)),
              "invalid private BTC deposit envelope: Length");
    EXPECT_EQ(text(carrier::classify_output_script(op_return({4}, 4, 8), allowed)), "none");
  }
  EXPECT_EQ(text(carrier::classify_output_script(transfer_script(), false)), "transfer");
  // A tagged version-1 payload with only zeros after it fails on its action. The next line wraps
  // the same payload in a longer push than needed and fails earlier, on framing.
  EXPECT_EQ(text(carrier::classify_output_script(op_return({10}, 10, 1), false)), "BTC wire: Action");
  EXPECT_EQ(text(carrier::classify_output_script(op_return({0x4c, 10}, 10, 1), false)), "BTC wire: Framing");
  EXPECT_EQ(text(carrier::classify_output_script(std::vector<std::uint8_t>{0x76, 0xa9, 0x14}, true)), "none");

  // At height 0 the private payload of a real carrier reads as a transfer envelope of the wrong version.
  nt::TransactionData d = carrier::read_strict(built_carriers()[0].bytes).value().data();
  d.transparent_bundle->vout[0].script_pubkey = v5;
  const auto bytes = write(d);
  // The same bytes are read at heights 0 and 1, so the height alone decides whether the private
  // payload is recognised.
  const auto at_zero = carrier::find_block_carrier(bytes, 0);
  ASSERT_FALSE(at_zero.ok());
  EXPECT_TRUE(at_zero.error().is<carrier::carrier_error::Envelope>());
  EXPECT_EQ(at_zero.error().message(), "BTC wire: Version");
  auto found = carrier::find_block_carrier(bytes, 1);
  // The conditional keeps `error()` from being called on a successful result that merely holds no
  // carrier.
  ASSERT_TRUE(found.ok() && found.value()) << (found.ok() ? "" : found.error().message());
  EXPECT_TRUE(std::holds_alternative<brelm_zavi::PrivatePoolPayload>(found.value()->envelope));
}

TEST(Carrier, FeeInputRecordsRoundTripAndTreeWitnessesReachTheRoot) {
  const auto seed = byte_seed(0x21);
  // Positions start at 7, so the third record holds value 33 at position 9.
  const auto notes = make_fee_notes(seed, {11, 22, 33}, 7);
  auto r = carrier::decode_fee_input_record(notes.records[2]);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, 33u);
  EXPECT_EQ(r->position, 9u);
  EXPECT_EQ(carrier::encode_fee_input_record(*r), notes.records[2]);
  EXPECT_FALSE(carrier::decode_fee_input_record(std::vector<std::uint8_t>(239, 0)));
  const carrier::LeafListTree tree(notes.leaves);
  const auto root = tree.root().value();
  // Witnesses are asked for by leaf index, 0 to 2, and not by the positions 7 to 9 written in the
  // records, since this tree holds just the three leaves.
  for (std::uint32_t p = 0; p < 3; ++p) EXPECT_EQ(tree.witness(p)->root(notes.leaves[p].inner), root);
  // Index 3 is the first one past the last leaf, and the debug form names it.
  EXPECT_EQ(tree.witness(3).error().debug(), "MissingWitness { position: 3 }");
  EXPECT_EQ(tree.witness(3).error().message(), "missing BRELM note witness");
  EXPECT_EQ(carrier::LeafListTree({}).root().value(), tesmara::tesmara_empty_root_32());
}

}  // namespace carrier_test
}  // namespace zavi_engine
