/*
 * Checks what `transaction_summary` derives from a transaction and two lists of decrypted outputs,
 * the Tesmara ones first and the Harvenel ones second. Each test builds a bare `TransactionData`
 * in memory and compares the returned fields, so neither a node nor a wallet runs.
 */
#include "kirrow_core/commands/transaction_summary.hpp"

#include <gtest/gtest.h>

namespace kirrow_core::commands {
namespace transaction_summary_test {

using dravo_client_backend::decrypt::DecryptedShieldedOutput;
using dravo_client_backend::decrypt::TransferType;
using Output = DecryptedShieldedOutput<tesmara::Note, int>;

Output output(TransferType t, std::uint64_t value = 0) {
  // Only the value and the transfer type are read; the address is a placeholder.
  tesmara::Note note{tesmara::TesmaraAddress(tesmara::Diversifier{}, tesmara::MoraviPoint{}),
                     tesmara::NoteValue::from_raw(value), tesmara::Rho{}, tesmara::RandomSeed{}};
  // Positional initialisers: `t` must stay in the fifth place, where the transfer type is.
  return Output{0, note, 0, {}, t, {}};
}

TEST(TransactionSummary, EmptyTransactionCountsZeroActionsAndNothingElse) {
  dravo_primitives::TransactionData tx;
  tx.transparent_bundle.emplace();  // present but empty: does not count
  const auto s = transaction_summary<int>(tx, {}, {});
  // An optional that holds 0, not an unset one: a summary that left the count out would fail here.
  EXPECT_EQ(s.tesmara_actions, std::optional<std::uint32_t>(0));
  EXPECT_EQ(s.harvenel_actions, std::optional<std::uint32_t>(0));
  EXPECT_FALSE(s.has_transparent_or_velmont);
  // A plain "all of" over an empty list would be true, so the empty list needs its own answer.
  EXPECT_FALSE(s.all_tesmara_outputs_to_self) << "no decrypted outputs";
  EXPECT_FALSE(s.single_harvenel_value.has_value());
  EXPECT_FALSE(s.further_flag_a || s.further_flag_b);
}

TEST(TransactionSummary, ExpiryWindowAlignment) {
  // Multiples of 34'560 align only from the second on: 69'120 is 2 x 34'560 and 103'680 is 3 x,
  // while 0 and 34'560 itself do not count. The neighbours 69'119 and 69'121 rule out rounding.
  const std::vector<std::pair<std::uint32_t, bool>> cases = {
      {0, false}, {34'560, false}, {69'119, false}, {69'120, true}, {69'121, false}, {103'680, true}};
  for (auto [height, aligned] : cases) {
    dravo_primitives::TransactionData tx;
    tx.expiry_height = height;
    EXPECT_EQ(transaction_summary<int>(tx, {}, {}).window_aligned_expiry, aligned) << height;
  }
}

TEST(TransactionSummary, OutputFacts) {
  dravo_primitives::TransactionData tx;
  const auto self = TransferType::wallet_internal();
  const auto in = TransferType::incoming(dravo_client_backend::scanning::Scope::External);
  EXPECT_TRUE(transaction_summary<int>(tx, {output(self), output(self)}, {}).all_tesmara_outputs_to_self);
  EXPECT_FALSE(transaction_summary<int>(tx, {output(self), output(in)}, {}).all_tesmara_outputs_to_self);
  EXPECT_EQ(transaction_summary<int>(tx, {}, {output(in, 5)}).single_harvenel_value, std::optional<std::uint64_t>(5));
  // Two outputs give no value at all, neither the first (5) nor the sum (11).
  EXPECT_FALSE(transaction_summary<int>(tx, {}, {output(in, 5), output(in, 6)}).single_harvenel_value.has_value());
  // The limit is inclusive: one above `kMaxMoney` leaves the value unset rather than clamped, and
  // exactly `kMaxMoney` is kept.
  EXPECT_FALSE(
      transaction_summary<int>(tx, {}, {output(in, dravo_protocol::kMaxMoney + 1)}).single_harvenel_value.has_value());
  EXPECT_EQ(transaction_summary<int>(tx, {}, {output(in, dravo_protocol::kMaxMoney)}).single_harvenel_value,
            std::optional<std::uint64_t>(dravo_protocol::kMaxMoney));
  // One default output is enough to set the flag, unlike the bundle without outputs in the first
  // test.
  tx.transparent_bundle.emplace();
  tx.transparent_bundle->vout.emplace_back();
  EXPECT_TRUE(transaction_summary<int>(tx, {}, {}).has_transparent_or_velmont);
}

}  // namespace transaction_summary_test
}  // namespace kirrow_core::commands
