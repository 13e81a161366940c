/*
 * Checks transaction signature hashes by rebuilding the expected preimages field by field and
 * comparing the results with the library's. Fixture bytes are parsed into TransactionData,
 * spent_for invents the outputs being spent, and input describes the transparent input being
 * signed. For V5 and V6 the expected value is built inline, taken from the transaction id or
 * obtained by a direct call, while versions 3 and 4 go through v4_reference. The part digests come
 * from the library itself, so these comparisons pin down how parts are selected and combined
 * rather than how each part is computed. The last test covers the panics raised when a
 * precondition is not met.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/sighash.hpp"
#include "fixtures.hpp"
#include "platform/blake2.hpp"
#include "platform/panic.hpp"

namespace dravo_primitives {
namespace {

using test::Bytes;
using test::Shape;

using test::h;

// The branch argument matters for V3 and V4, whose signature hash is personalized with
// consensus_branch_id. V5 and V6 bytes carry their own branch id, so the default does not decide
// theirs. A parse failure is thrown, which ends the calling test at once.
TransactionData read_data(const Bytes& b, BranchId branch = BranchId::Nu5) {
  auto tx = read_transaction(b, branch);
  if (!tx.ok()) throw std::runtime_error(tx.error().message);
  return tx->data();
}

// Needs a transparent bundle, since the optional is dereferenced unchecked. Output i belongs to
// input i, and value and script both vary with i, so using the wrong one changes the hash: input 2
// gets value 100002 and 25 bytes of 0x12.
std::vector<TxOut> spent_for(const TransactionData& tx) {
  std::vector<TxOut> s;
  for (std::size_t i = 0; i < tx.transparent_bundle->vin.size(); ++i)
    s.push_back(TxOut{100000 + i, Script{Bytes(25, static_cast<std::uint8_t>(0x10 + i))}});
  return s;
}

// The script code is the single byte 0xAC, deliberately unlike the 25-byte script_pubkey. V3 and
// V4 hash the former and V5 the latter, so swapping the two arguments shows up as a mismatch.
SighashInput input(const std::vector<TxOut>& spent, std::size_t i, std::uint8_t type) {
  return SighashInput::transparent_input(type, i, Script{{0xAC}}, spent[i].script_pubkey, spent[i].value);
}

TEST(Sighash, ShieldedHashEqualsTheIdWithoutTransparentInputs) {
  for (const auto& bytes : {test::v5_tx(test::kNu5, {.vout = 2, .spends = 1, .tesmara = 1}),
                            test::v6_tx(test::kNu6_3, {.outputs = 1, .harvenel = 1}), test::v5_tx(test::kNu5, {})}) {
    auto tx = std::move(read_transaction(bytes, BranchId::Nu5)).value();
    const auto cache = prepare_digest_cache(tx.data());
    EXPECT_EQ(tx_signature_hash(cache, SighashInput::shielded()), tx.txid().bytes);
  }
}

// The transparent signing digest of V5 and V6, slot by slot for every hash type.
TEST(Sighash, V5TransparentSlotsByHashType) {
  // Three inputs against two outputs make input 2 valid to sign while it has no output at its own
  // index, which the single-output hash type needs as an edge case.
  const TransactionData tx = read_data(test::v5_tx(test::kNu5, {.vin = 3, .vout = 2}));
  const auto spent = spent_for(tx);
  const auto& t = *tx.transparent_bundle;
  const auto parts = *transparent_part_digests(&t);
  const auto in = transparent_input_digests(spent);
  for (std::uint8_t type : {0x01, 0x02, 0x03, 0x04, 0x81, 0x82, 0x83}) {
    for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
      SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(i));
      const bool acp = type & 0x80;
      // The low five bits pick the output rule and bit 0x80 is handled apart: 0x83 gives base 3
      // with acp set.
      const std::uint8_t base = type & 0x1F;
      test::B b;
      b.u8(type);
      // With acp set, the four list slots are not dropped but filled with the hash of no data
      // under the same personalization, so the preimage keeps its length.
      b.raw(acp ? h("ZTxIdPrevoutHash") : parts.prevouts);
      b.raw(acp ? h("ZTxTrAmountsHash") : in.amounts);
      b.raw(acp ? h("ZTxTrScriptsHash") : in.scripts);
      b.raw(acp ? h("ZTxIdSequencHash") : parts.sequence);
      // For base 3, input 0 commits to output 0 alone, while input 2 of a two-output transaction
      // falls back to the empty outputs digest. Type 0x04 matches neither rule and takes the full
      // outputs digest, like 0x01.
      if (base == 2 || (base == 3 && i >= t.vout.size()))
        b.raw(h("ZTxIdOutputsHash"));
      else if (base == 3)
        b.raw(outputs_digest(std::span(t.vout).subspan(i, 1)));
      else
        b.raw(parts.outputs);
      test::B txin;
      txin.raw(t.vin[i].prevout.txid).u32(t.vin[i].prevout.index).u64(spent[i].value).cs(25).raw(
          spent[i].script_pubkey.bytes).u32(t.vin[i].sequence);
      b.raw(h("Dravo___TxInHash", txin.b));
      // One type byte and six 32-byte digests: 1 + 6 * 32 = 193, whatever the hash type.
      EXPECT_EQ(b.b.size(), 193u);
      EXPECT_EQ(transparent_signing_digest(&t, parts, in, spent, input(spent, i, type)), h("ZTxIdTranspaHash", b.b));
    }
  }
  // Shielded: hash type 1, full slots, the empty input digest.
  test::B s;
  s.u8(1).raw(parts.prevouts).raw(in.amounts).raw(in.scripts).raw(parts.sequence).raw(parts.outputs).raw(
      h("Dravo___TxInHash"));
  EXPECT_EQ(transparent_signing_digest(&t, parts, in, spent, SighashInput::shielded()), h("ZTxIdTranspaHash", s.b));
}

TEST(Sighash, V5AndV6DispatchAndCacheForms) {
  for (const auto& bytes : {test::v5_tx(test::kNu6_3, {.vin = 2, .vout = 1, .tesmara = 1}),
                            test::v6_tx(test::kNu6_3, {.vin = 2, .vout = 1, .harvenel = 1})}) {
    const TransactionData tx = read_data(bytes);
    const auto spent = spent_for(tx);
    const auto cache = prepare_digest_cache(tx, spent);
    ASSERT_TRUE(cache.transparent_input_digests);
    // std::get throws if the cache holds the V4 form, so this line also checks that both versions
    // use the txid digests.
    const auto& parts = std::get<TxidPartDigests>(cache.digests);
    const auto a = tx_signature_hash(cache, input(spent, 0, 0x01));
    // Without cached input digests they are computed from the spent outputs.
    const auto direct = tx.version == TxVersion::v6() ? v6_signature_hash(tx, parts, std::nullopt, spent, input(spent, 0, 1))
                                                      : v5_signature_hash(tx, parts, std::nullopt, spent, input(spent, 0, 1));
    EXPECT_EQ(a, direct);
    EXPECT_NE(a, tx_signature_hash(cache, input(spent, 1, 0x01)));
    // Types 0x01 and 0x04 fill the slots alike; only the hashed type byte tells them apart.
    EXPECT_NE(a, tx_signature_hash(cache, input(spent, 0, 0x04)));
    const auto shielded = tx_signature_hash(cache, SighashInput::shielded());
    // Once there are real transparent inputs, the signing digest also commits to the spent amounts
    // and scripts, which the id does not cover.
    EXPECT_NE(shielded, txid_from_digests(tx.version, tx.consensus_branch_id, parts)->bytes);
  }
  // A coinbase input list signs like the shielded case and needs no spent outputs.
  TransactionData cb = read_data(test::v5_tx(test::kNu5, {.vin = 1, .vout = 1}));
  // The zero txid with index 0xFFFFFFFF marks the input as coinbase. The edit happens after
  // parsing, so the id must be recomputed with compute_txid below.
  cb.transparent_bundle->vin[0].prevout = OutPoint{{}, 0xFFFFFFFF};
  const auto cache = prepare_digest_cache(cb);
  EXPECT_FALSE(cache.transparent_input_digests);
  EXPECT_EQ(tx_signature_hash(cache, SighashInput::shielded()), compute_txid(cb)->txid().bytes);
}

// The version 3 and 4 hash assembled by hand from its listed fields.
Bytes32 v4_reference(const TransactionData& tx, const V4DigestParts& p, std::uint8_t type,
                     const std::optional<std::size_t>& index, const std::vector<TxOut>& spent) {
  // Twelve characters without their terminator plus the four-byte branch id fill the 16-byte
  // personalization, which ties a signature to one branch.
  std::uint8_t personal[16];
  std::memcpy(personal, "DravoSigHash", 12);
  const std::uint32_t br = branch_id_to_u32(tx.consensus_branch_id);
  std::memcpy(personal + 12, &br, 4);
  const Bytes32 z{};
  const bool acp = type & 0x80;
  const std::uint8_t base = type & 0x1F;
  test::B b;
  b.u32(tx.version.header()).u32(tx.version.version_group_id());
  b.raw(acp ? z : p.prevouts);
  // Unlike V5, the sequence digest is also blanked for bases 2 and 3, and blank slots are 32 zero
  // bytes instead of an empty hash. Type 0x02 therefore keeps prevouts but zeroes sequence.
  b.raw(acp || base == 2 || base == 3 ? z : p.sequence);
  const auto& vout = tx.transparent_bundle->vout;
  if (base == 2) {
    b.raw(z);
  } else if (base == 3) {
    if (index && *index < vout.size()) {
      test::B o;
      o.u64(vout[*index].value).cs(vout[*index].script_pubkey.bytes.size()).raw(vout[*index].script_pubkey.bytes);
      b.raw(h("DravoOutputsHash", o.b));
    } else {
      b.raw(z);
    }
  } else {
    b.raw(p.outputs);
  }
  b.raw(p.joinsplits.value_or(z));
  const bool v4 = tx.version == TxVersion::v4();
  // V3 has neither these two slots nor the value balance below; writing zeros for them would
  // lengthen the preimage and change the hash.
  if (v4) b.raw(p.velmont_spends.value_or(z)).raw(p.velmont_outputs.value_or(z));
  b.u32(tx.lock_time).u32(tx.expiry_height);
  if (v4) b.u64(static_cast<std::uint64_t>(tx.velmont_bundle ? tx.velmont_bundle->value_balance : 0));
  b.u32(type);
  // A shielded signature has no index, and its preimage ends after the hash type with no
  // placeholder for the input.
  if (index) {
    const auto& in = tx.transparent_bundle->vin[*index];
    b.raw(in.prevout.txid).u32(in.prevout.index).cs(1).u8(0xAC).u64(spent[*index].value).u32(in.sequence);
  }
  platform::Blake2b hh(32, personal);
  hh.update(b.b);
  Bytes32 out;
  hh.finalize(out.data());
  return out;
}

TEST(Sighash, V3AndV4ByHashType) {
  for (const auto& bytes : {test::v4_tx({.vin = 3, .vout = 2, .joinsplits = 1, .spends = 1, .outputs = 1, .value_balance = 3}),
                            test::v3_tx({.vin = 3, .vout = 2, .joinsplits = 1}), test::v4_tx({.vin = 3, .vout = 1})}) {
    const TransactionData tx = read_data(bytes, BranchId::Worsel);
    const auto spent = spent_for(tx);
    const auto cache = prepare_digest_cache(tx, spent);
    const auto& p = std::get<V4DigestParts>(cache.digests);
    EXPECT_EQ(p.joinsplits.has_value(), tx.mulvec_bundle.has_value());
    EXPECT_EQ(tx_signature_hash(cache, SighashInput::shielded()), v4_reference(tx, p, 1, std::nullopt, spent));
    for (std::uint8_t type : {0x01, 0x02, 0x03, 0x81, 0x82, 0x83})
      for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(i));
        EXPECT_EQ(tx_signature_hash(cache, input(spent, i, type)), v4_reference(tx, p, type, i, spent));
      }
  }
  // Without any transparent part the three transparent digests are the empty digests.
  const TransactionData only_velmont = read_data(test::v4_tx({.spends = 1, .outputs = 1}));
  const auto p = v4_digest_parts(only_velmont);
  // An absent transparent part still yields hashes of empty data, while absent joinsplits stay
  // nullopt and become zeros only when the signature hash is assembled.
  EXPECT_EQ(p.prevouts, h("DravoPrevoutHash"));
  EXPECT_EQ(p.sequence, h("DravoSequencHash"));
  EXPECT_EQ(p.outputs, h("DravoOutputsHash"));
  EXPECT_FALSE(p.joinsplits);
  EXPECT_TRUE(p.velmont_spends && p.velmont_outputs);
}

TEST(Sighash, BrokenContractsAreFatal) {
  // Only platform::Panic is caught, and the text may match part of the message. Both failure
  // macros are non-fatal, so later cases still run.
  auto expect_panic = [](auto&& f, const std::string& text) {
    try {
      f();
      ADD_FAILURE() << "no panic";
    } catch (const platform::Panic& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  };
  const TransactionData m2 = read_data(test::mulvec_tx(2, {.vin = 1}));
  const auto p2 = v4_digest_parts(m2);
  expect_panic([&] { (void)v4_signature_hash(m2, SighashInput::shielded(), p2); },
               "Signature hashing for pre-cravensole transactions is not supported.");
  const TransactionData bare = read_data(test::v4_tx({.outputs = 1}));
  const auto pb = v4_digest_parts(bare);
  expect_panic([&] { (void)v4_signature_hash(bare, SighashInput::transparent_input(1, 0, {}, {}, 0), pb); },
               "A request has been made to sign a transparent input, but none are present.");
  const TransactionData v5 = read_data(test::v5_tx(test::kNu5, {.vin = 1}));
  const auto spent = spent_for(v5);
  const auto cache = prepare_digest_cache(v5, spent);
  // The transaction has one input, so index 5 must be refused before any input is looked up.
  expect_panic([&] { (void)tx_signature_hash(cache, SighashInput::transparent_input(1, 5, {}, {}, 0)); },
               "index out of range");
}

}  // namespace
}  // namespace dravo_primitives
