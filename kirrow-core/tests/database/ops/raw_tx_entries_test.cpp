// The transparent entries of the verbose transaction methods.
#include <gtest/gtest.h>

#include "components/database/ops/raw_tx_entries.hpp"

namespace kirrow_core::database::ops {
namespace {

TEST(RawTransactionEntries, CoinbaseInputsHaveNoPreviousOutputAndAmountsComeInBothUnits) {
  dravo_transparent::TxIn in;
  in.prevout.txid[0] = 0x01;
  in.prevout.txid[31] = 0xab;
  in.prevout.index = 3;
  in.script_sig.bytes = {0x51, 0xAF};
  in.sequence = 7;
  EXPECT_EQ(transparent_input_entry(in, true), (TransparentInputEntry{std::nullopt, std::nullopt, "51af", 7}));
  const auto spent = transparent_input_entry(in, false);
  ASSERT_TRUE(spent.txid.has_value());
  EXPECT_EQ(spent.txid->substr(0, 2), "ab");  // display order
  EXPECT_EQ(spent.txid->substr(62), "01");
  EXPECT_EQ(spent.vout, std::optional<std::uint32_t>(3));

  std::vector<std::uint8_t> seen;
  const config::ScriptDescriber describe = [&](const dravo_protocol::WalletNetwork&, std::span<const std::uint8_t> s) {
    seen.assign(s.begin(), s.end());
    return config::ScriptDescription{"", std::nullopt, "nulldata", {}};
  };
  const auto net = dravo_protocol::WalletNetwork::regtest({});
  EXPECT_EQ(transparent_output_entry({0, dravo_transparent::Script{{0x6a}}}, 2, net, describe),
            (TransparentOutputEntry{"0.00000000", 0, 2, "6a", "nulldata"}));
  EXPECT_EQ(seen, std::vector<std::uint8_t>{0x6a});
  EXPECT_EQ(transparent_output_entry({123'456'789, {}}, 0, net, describe).value, "1.23456789");
}

}  // namespace
}  // namespace kirrow_core::database::ops
