// The zAVI payload writers: count refusals, the two extreme transfer sizes and their push prefixes, the
// wrapping refusals, and round trips through brelm-zavi's readers and the carrier classification.
#include <gtest/gtest.h>

#include "zavi_engine/carrier.hpp"
#include "zavi_engine/envelope.hpp"

namespace zavi_engine {
namespace envelope_test {

// The three counts are set apart from each other so that a test can ask for a mismatch.
// Identifiers, authorisations and outputs each vary with their index, so a swap would change the
// encoded bytes.
TransferRecord transfer_of(std::size_t spends, std::size_t auths, std::size_t outputs) {
  TransferRecord t;
  for (std::size_t i = 0; i < spends; ++i) {
    std::array<std::uint8_t, 32> id{};
    id[0] = static_cast<std::uint8_t>(i + 1);
    t.spends.push_back(id);
  }
  for (std::size_t i = 0; i < auths; ++i) {
    std::array<std::uint8_t, 97> a{};
    // Neighbouring bytes differ, which lets the round trip tell the signature part from the key
    // part.
    for (std::size_t j = 0; j < a.size(); ++j) a[j] = static_cast<std::uint8_t>(i * 7 + j);
    t.authorizations.push_back(a);
  }
  for (std::size_t i = 0; i < outputs; ++i) {
    brelm_zavi::PublicOutput o;
    o.amount = 1000 + i;
    o.key_hash[0] = static_cast<std::uint8_t>(0x40 + i);
    t.outputs.push_back(o);
  }
  t.expiry_height = 77;
  return t;
}

TEST(Envelope, TransferCountsOutsideTheirRangesAreRefused) {
  struct Case {
    std::size_t spends, auths, outputs;
  };
  // In order: one spend past the 16 allowed, no output, one output past the 3 allowed, fewer
  // authorisations than spends, and no spend at all.
  for (const Case c : {Case{17, 17, 1}, Case{1, 1, 0}, Case{1, 1, 4}, Case{3, 2, 1}, Case{0, 0, 1}}) {
    auto r = encode_transfer_envelope(transfer_of(c.spends, c.auths, c.outputs));
    ASSERT_FALSE(r.ok()) << c.spends << "/" << c.auths << "/" << c.outputs;
    EXPECT_EQ(brelm_zavi::message(r.error()), "BTC wire: Count");
  }
}

TEST(Envelope, SmallestAndLargestTransfersRoundTrip) {
  struct Case {
    std::size_t spends, outputs, size;
    std::vector<std::uint8_t> prefix;
  };
  // Both sizes fit 12 + 129 per spend + 28 per output: 12 + 129 + 28 = 169 and 12 + 2064 + 84 =
  // 2160. After the 0x6a opcode, 169 fits the one-byte length form 0x4c, while 2160 needs 0x4d and
  // two bytes, low byte first: 0x70 0x08 is 0x0870.
  for (const Case& c : {Case{1, 1, 169, {0x6a, 0x4c, 0xa9}}, Case{16, 3, 2160, {0x6a, 0x4d, 0x70, 0x08}}}) {
    const TransferRecord t = transfer_of(c.spends, c.spends, c.outputs);
    auto bytes = encode_transfer_envelope(t);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->size(), c.size);
    auto script = wrap_transfer_script(bytes.value());
    ASSERT_TRUE(script.ok());
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), script->begin()));
    EXPECT_EQ(script->size(), c.size + c.prefix.size());
    // Classified back to the payload, and that payload encodes to the same bytes.
    auto classified = carrier::classify_output_script(script.value(), true);
    auto* payload = std::get_if<brelm_zavi::UtxoTransferPayload>(&classified);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->expiry, 77u);
    auto again = encode_transfer_envelope(transfer_record(*payload));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), bytes.value());
    // Public key then signature on the wire, signature first in the authorisation.
    EXPECT_EQ((*bytes)[7 + 32], t.authorizations[0][64]);
    // The first spend starts at byte 7 with its 32-byte identifier. The 33-byte key follows at 39
    // and the signature at 72, whereas the 97-byte authorisation holds the 64 signature bytes
    // first and the key from 64.
    EXPECT_EQ((*bytes)[7 + 32 + 33], t.authorizations[0][0]);
  }
}

TEST(Envelope, WrappingRefusesOversizedOrForeignEnvelopes) {
  // One byte over the largest transfer of 2160. The magic and version are valid, so the length
  // alone is at fault.
  std::vector<std::uint8_t> big(2161, 0);
  std::copy_n("ZAVI\x01", 5, big.begin());
  EXPECT_EQ(brelm_zavi::message(wrap_transfer_script(big).error()), "BTC wire: Length");
  const std::vector<std::uint8_t> v5 = {'Z', 'A', 'V', 'I', 5, 1, 0, 0};
  EXPECT_EQ(brelm_zavi::message(wrap_transfer_script(v5).error()), "BTC wire: Version");
  const std::vector<std::uint8_t> tiny = {'Z', 'A', 'V', 'I', 1};
  EXPECT_EQ(brelm_zavi::message(wrap_transfer_script(tiny).error()), "BTC wire: Length");
  // A 75-byte envelope takes a direct push; 76 bytes the one-byte length form.
  std::vector<std::uint8_t> e(75, 0);
  std::copy_n("ZAVI\x01", 5, e.begin());
  // In a direct push the opcode is the length itself, which ends at 75; one byte more needs 0x4c
  // with the length after it.
  EXPECT_EQ((*wrap_transfer_script(e))[1], 75);
  e.push_back(0);
  EXPECT_EQ((*wrap_transfer_script(e))[1], 0x4c);
}

// One input with one matching authorisation is the smallest valid shape, so proof_len alone
// decides whether the payload is accepted.
brelm_zavi::PrivatePoolPayload private_payload(std::size_t proof_len) {
  brelm_zavi::PrivatePoolPayload p;
  p.kind = 1;
  p.expiry = 90;
  p.fee = 5000;
  brelm_zavi::Hash32 id{};
  id[3] = 9;
  p.inputs.push_back(id);
  p.proof.assign(proof_len, 0x5c);
  brelm_zavi::InputAuthorization a;
  a.public_key[0] = 2;
  a.signature[63] = 1;
  p.authorizations.push_back(a);
  return p;
}

TEST(Envelope, PrivatePayloadRoundTripsAndRefusesBadShapes) {
  for (std::size_t proof : {std::size_t{10}, std::size_t{400}}) {
    const auto p = private_payload(proof);
    auto bytes = encode_private_payload(p);
    ASSERT_TRUE(bytes.ok());
    // The input costs 129 bytes: 32 of identifier, 33 of key and 64 of signature. With 22 fixed
    // bytes, proofs of 10 and 400 give 161 and 551.
    EXPECT_EQ(bytes->size(), 22 + 129 + proof);
    auto back = brelm_zavi::parse_private_pool_payload(bytes.value());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->proof, p.proof);
    EXPECT_EQ(back->authorizations[0].public_key, p.authorizations[0].public_key);
    auto script = wrap_private_payload_script(p);
    ASSERT_TRUE(script.ok());
    // 161 bytes: the one-byte length form; 551 bytes: the two-byte form.
    EXPECT_EQ((*script)[1], bytes->size() <= 255 ? 0x4c : 0x4d);
    auto classified = carrier::classify_output_script(script.value(), true);
    EXPECT_TRUE(std::holds_alternative<brelm_zavi::PrivatePoolPayload>(classified));
  }
  auto no_inputs = private_payload(10);
  // Inputs and authorisations are cleared together so that their counts still agree and only the
  // lack of inputs is refused.
  no_inputs.inputs.clear();
  no_inputs.authorizations.clear();
  EXPECT_EQ(brelm_zavi::name(encode_private_payload(no_inputs).error()), "Shape");
  EXPECT_EQ(brelm_zavi::name(encode_private_payload(private_payload(0)).error()), "Length");
  // The proof is too long here, yet the error has the same name as for the empty proof above.
  EXPECT_EQ(brelm_zavi::name(wrap_private_payload_script(private_payload(40000)).error()), "Length");
}

}  // namespace envelope_test
}  // namespace zavi_engine
