/*
 * Tests the helpers that tie a transaction to a network upgrade: reading a value balance from the
 * end of its bytes, strict parsing from a reader, and preparing the data for signature hashes.
 * Transactions come from seeded fixtures and are either serialized and read back or wrapped in
 * shared pointers. The sighash tests pair them with spent outputs from spent_for and check branch
 * ids and ownership.
 */
#include <gtest/gtest.h>

#include "norla_chain/parameters/upgrade_rules.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transaction;
using norla_chain::parameters::NetworkUpgrade;
using norla_chain::parameters::sighash_data_for_upgrade;
using norla_chain::parameters::SpentOutputs;
using tx_fixtures::bytes_of;
using tx_fixtures::Rng;
using Code = std::optional<std::pair<std::size_t, std::vector<std::uint8_t>>>;

// Makes one output of 5000 per transparent input, since the two lists are matched by index.
// Without a transparent bundle the list is empty, not null, and every call returns a new list with
// one owner.
SpentOutputs spent_for(const TransactionData& d) {
  auto prev = std::make_shared<std::vector<transparent::Output>>();
  if (d.transparent_bundle)
    for (std::size_t i = 0; i < d.transparent_bundle->vin.size(); ++i)
      prev->push_back(transparent::Output{*norla_chain::amount::Amount<NonNegative>::from_i64(5000), transparent::Script{{0x51}}});
  return prev;
}

TEST(UpgradeRules, ValueBalanceIsFoundBeforeTheJoinSplitPart) {
  Rng r(31);
  // JoinSplit counts 0 (no Mulvec part), 1 and 2: the balance ends n * 1698 + 96 + 1 + 2 bytes before the end.
  for (std::size_t joinsplits : {0u, 1u, 2u}) {
    SCOPED_TRACE(joinsplits);
    auto d = tx_fixtures::v4(r);
    // With no velmont bundle the balance is 0 and both list counts are single zero bytes, the form
    // the helper accepts.
    d.velmont_bundle.reset();
    if (joinsplits == 0) d.mulvec_bundle.reset();
    else d.mulvec_bundle = tx_fixtures::mulvec(r, joinsplits, true);
    auto bytes = bytes_of(d);
    const auto tx = read_chain_transaction(bytes);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    EXPECT_EQ(velmont_value_balance_from_tail(bytes, *tx), std::optional<std::uint64_t>(0));

    // The tail is what follows the two list counts: 1 byte without JoinSplits, 1698 + 96 + 1 =
    // 1795 with one, 3493 with two. The 8-byte balance and the two counts come before it.
    const std::size_t tail = joinsplits == 0 ? 1 : joinsplits * 1698 + 96 + 1;
    const std::size_t at = bytes.size() - tail - 2 - 8;
    // The field is little-endian, so the first byte is the lowest and the eighth the highest. tx
    // was parsed before this change, so the new value can only come from the bytes.
    bytes[at] = 0x34;
    bytes[at + 7] = 0x12;
    EXPECT_EQ(velmont_value_balance_from_tail(bytes, *tx), std::optional<std::uint64_t>(0x1200000000000034));

    // Bytes that cannot hold the field there, or whose list counts are not both zero, give none.
    EXPECT_EQ(velmont_value_balance_from_tail(std::span(bytes).first(tail + 9), *tx), std::nullopt);
    // The span above is one byte short of the tail + 10 needed. Here there is nothing at all, a
    // length from which an unsigned subtraction would wrap.
    EXPECT_EQ(velmont_value_balance_from_tail(std::span(bytes).first(0), *tx), std::nullopt);
    bytes[bytes.size() - tail - 1] = 1;
    EXPECT_EQ(velmont_value_balance_from_tail(bytes, *tx), std::nullopt);
  }
}

TEST(UpgradeRules, StrictReadSharesTheTransactionAndKeepsLaterBytes) {
  Rng r(32);
  auto bytes = bytes_of(tx_fixtures::v5(r));
  const std::size_t len = bytes.size();
  // A byte beyond the transaction: the reader must stop at len and leave it for the next read.
  bytes.push_back(0xAB);
  SliceReader reader(bytes);
  auto tx = read_transaction_strict(reader);
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  EXPECT_EQ((*tx)->version().kind, TxVersion::Kind::V5);
  EXPECT_EQ(reader.position(), len);

  const std::vector<std::uint8_t> three{0x04, 0x00, 0x00};
  SliceReader short_reader(three);
  auto e = read_transaction_strict(short_reader);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.error().message().find("failed to fill whole buffer"), std::string::npos) << e.error().message();
}

TEST(UpgradeRules, SighashDataChecksTheBranchOfTheUpgrade) {
  Rng r(33);
  auto v5 = tx_fixtures::v5(r);
  v5.consensus_branch_id = BranchId::Nu5;
  const auto tx5 = std::make_shared<const Transaction>(Transaction::from_data(v5));
  const auto tx4 = std::make_shared<const Transaction>(Transaction::from_data(tx_fixtures::v4(r)));

  struct Case {
    SharedTransaction tx;
    NetworkUpgrade upgrade;
    bool ok;
  };
  // Version 5 carries its own branch id, so only the matching upgrade passes. Version 4 carries
  // none, so it passes for Worsel and Nu6 alike, but not for Nu8 or the two earliest entries.
  const Case cases[] = {
      {tx5, NetworkUpgrade::Nu5, true},
      {tx5, NetworkUpgrade::Nu6, false},
      {tx5, NetworkUpgrade::Nu8, false},
      {tx4, NetworkUpgrade::Nu6, true},
      {tx4, NetworkUpgrade::Worsel, true},
      {tx4, NetworkUpgrade::Nu8, false},
      {tx4, NetworkUpgrade::Genesis, false},
      {tx4, NetworkUpgrade::BeforeCravensole, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.upgrade));
    // A new list per case, so that a count of 1 after a failure shows that no other owner is left.
    auto spent = spent_for(c.tx->data());
    const auto data = sighash_data_for_upgrade(c.tx, c.upgrade, spent);
    ASSERT_EQ(data.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(data.error().kind, ChainError::Kind::InvalidConsensusBranchId);
      EXPECT_EQ(data.error().message(), "invalid consensus branch id");
      EXPECT_EQ(spent.use_count(), 1);  // the failure released its share
      continue;
    }
    // Compares pointers: the outputs are shared, not copied.
    EXPECT_EQ(data->spent_outputs, spent);
    EXPECT_EQ(data->context.transaction().hash(), c.tx->hash());
  }
}

TEST(UpgradeRules, OlderFormatsAreSignedUnderTheVerifyingUpgrade) {
  Rng r(34);
  const auto tx4 = std::make_shared<const Transaction>(Transaction::from_data(tx_fixtures::v4(r)));
  // The fixture must start at Worsel, or the Nu6 result below would not show a changed branch id.
  ASSERT_EQ(tx4->data().consensus_branch_id, BranchId::Worsel);
  const auto spent = spent_for(tx4->data());

  const auto nu6 = sighash_data_for_upgrade(tx4, NetworkUpgrade::Nu6, spent);
  const auto worsel = sighash_data_for_upgrade(tx4, NetworkUpgrade::Worsel, spent);
  ASSERT_TRUE(nu6.ok() && worsel.ok());
  EXPECT_EQ(nu6->context.transaction().data().consensus_branch_id, BranchId::Nu6);
  EXPECT_EQ(tx4->data().consensus_branch_id, BranchId::Worsel);  // the caller's transaction is untouched
  // The branch id enters the version-4 personalisation, so the two upgrades sign different digests.
  const Code input{{0, {0x76, 0xac}}};
  // The input, script code and hash type are the same in both calls, which leaves the branch id as
  // the only difference.
  EXPECT_NE(*compute_transparent_sighash(nu6->context, 0x01, input),
            *compute_transparent_sighash(worsel->context, 0x01, input));
}

}  // namespace
