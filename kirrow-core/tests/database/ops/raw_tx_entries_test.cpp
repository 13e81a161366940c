// The transparent and Velmont entries of the verbose transaction methods.
#include <gtest/gtest.h>

#include "components/database/ops/raw_tx_entries.hpp"
#include "platform/hex.hpp"

namespace kirrow_core::database::ops {
namespace raw_tx_entries_test {

// Builds a transparent input, two outputs and a Velmont spend in memory and compares the entries
// made from them with the expected texts; no wallet file is opened. The first test covers the
// previous output, which is left out for coinbase, and the amount in both units. The second covers
// the Velmont fields. Together they fix the byte order: the previous transaction id is shown
// reversed, while scripts and Velmont fields are hex in stored order.
TEST(RawTransactionEntries, CoinbaseInputsHaveNoPreviousOutputAndAmountsComeInBothUnits) {
  dravo_transparent::TxIn in;
  in.prevout.txid[0] = 0x01;
  in.prevout.txid[31] = 0xab;
  in.prevout.index = 3;
  in.script_sig.bytes = {0x51, 0xAF};
  in.sequence = 7;
  // The previous output is filled in above, yet the coinbase flag alone drops both its id and its
  // index. Hex comes out in lower case.
  EXPECT_EQ(transparent_input_entry(in, true), (TransparentInputEntry{std::nullopt, std::nullopt, "51af", 7}));
  const auto spent = transparent_input_entry(in, false);
  ASSERT_TRUE(spent.txid.has_value());
  EXPECT_EQ(spent.txid->substr(0, 2), "ab");  // display order
  EXPECT_EQ(spent.txid->substr(62), "01");
  EXPECT_EQ(spent.vout, std::optional<std::uint32_t>(3));

  // Keeps the bytes handed to the describer, to check below that they are the output's own script.
  std::vector<std::uint8_t> seen;
  const config::ScriptDescriber describe = [&](const dravo_protocol::WalletNetwork&, std::span<const std::uint8_t> s) {
    seen.assign(s.begin(), s.end());
    return config::ScriptDescription{"", std::nullopt, "nulldata", {}};
  };
  const auto net = dravo_protocol::WalletNetwork::regtest({});
  EXPECT_EQ(transparent_output_entry({0, dravo_transparent::Script{{0x6a}}}, 2, net, describe),
            (TransparentOutputEntry{"0.00000000", 0, 2, "6a", "nulldata"}));
  EXPECT_EQ(seen, std::vector<std::uint8_t>{0x6a});
  // 123,456,789 / 100,000,000 = 1.23456789; the zero amount above still shows eight decimals.
  EXPECT_EQ(transparent_output_entry({123'456'789, {}}, 0, net, describe).value, "1.23456789");
}

TEST(RawTransactionEntries, VelmontSpendFieldsInStoredOrder) {
  velmont_crypto::Nullifier nf;
  nf.bytes[0] = 0xa1;
  velmont_crypto::ProofBytes proof{};
  // The last of 192 bytes, so its two digits follow 191 * 2 = 382 zeros.
  proof[191] = 0x0f;
  reddsa::Signature sig;
  sig.r_bytes[0] = 0x5c;
  const velmont_crypto::SpendDescription spend{
      velmont_crypto::ValueCommitment{}, ternak::TernakBase{}, nf,
      velmont_crypto::RedTernakVerificationKey::from_point(ternak::ExtendedPoint::identity()), proof, sig};
  const auto e = velmont_spend_entry(spend);
  EXPECT_EQ(e.cv, platform::hex_encode(velmont_crypto::velmont_value_commitment_to_bytes(spend.cv)));
  EXPECT_EQ(e.anchor, std::string(64, '0'));
  EXPECT_EQ(e.nullifier, "a1" + std::string(62, '0'));
  EXPECT_EQ(e.rk, platform::hex_encode(spend.rk.bytes().bytes));
  EXPECT_EQ(e.proof, std::string(382, '0') + "0f");
  EXPECT_EQ(e.spend_auth_sig, "5c" + std::string(126, '0'));
}

}  // namespace raw_tx_entries_test
}  // namespace kirrow_core::database::ops
