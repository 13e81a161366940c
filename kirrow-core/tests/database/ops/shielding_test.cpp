// Shielding sources and transparent funds over a real regtest wallet file: resolving the source, the
// coinbase total, and the unspent gathering for z_listunspent.
#include <gtest/gtest.h>

#include "../wallet_ops_fixture.hpp"
#include "components/database/ops/spend_checks.hpp"
#include "components/database/write_ops.hpp"
#include "dravo_transparent/address.hpp"
#include "platform/hex.hpp"

namespace kirrow_core::database::ops {
namespace shielding_test {

struct Shielding : testing::WalletOpsFixture {
  // One mature coinbase output (transaction index 0, mined at 50) and one ordinary output (index 3,
  // mined at 190) paid to the account's first transparent receiver; the tip is 200.
  store::TransparentAddress fund(const store::AccountUuid& account) {
    EXPECT_TRUE(write_wallet_chain_tip(c, 200).ok());
    const auto address = get_transparent_receivers(c, account, false).value().begin()->first;
    const std::string text = dravo_transparent::encode_transparent_address(address, c.network());
    const std::string script = platform::hex_encode(dravo_transparent::transparent_address_script_bytes(address).bytes);
    exec("INSERT INTO transactions (txid, mined_height, tx_index, min_observed_height) VALUES (x'" +
         std::string(64, 'c') + "', 50, 0, 50), (x'" + std::string(64, 'b') + "', 190, 3, 190);"
         "INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, address_id, address, "
         "script, value_drib, max_observed_unspent_height) SELECT t.id_tx, 0, a.account_id, a.id, '" + text +
         "', x'" + script + "', CASE t.id_tx WHEN 1 THEN 625000000 ELSE 50000 END, 200 "
         "FROM addresses a, transactions t WHERE a.cached_transparent_receiver_address = '" + text + "';");
    return address;
  }
};

TEST_F(Shielding, AccountSourceListsEveryReceiverAndUnknownSourcesAreRefused) {
  const auto acct = create(1);
  auto resolved = resolve_shielding_source(c, ShieldingSource(acct.account.uuid));
  ASSERT_TRUE(resolved.ok()) << resolved.error().message;
  EXPECT_EQ(resolved->account, acct.account.uuid);
  EXPECT_EQ(resolved->addresses.size(), get_transparent_receivers(c, acct.account.uuid, true).value().size());
  EXPECT_FALSE(resolved->addresses.empty());

  AccountUuid unknown{};
  unknown[0] = 0xab;
  unknown[15] = 0x01;
  EXPECT_EQ(resolve_shielding_source(c, ShieldingSource(unknown)).error(),
            (RpcError{-8, "Unknown account UUID: ab000000-0000-0000-0000-000000000001"}));

  std::array<std::uint8_t, 20> hash{};
  hash[0] = 0x0f;
  hash[19] = 0xa0;
  const auto stranger = store::TransparentAddress::script_hash(hash);
  EXPECT_EQ(resolve_shielding_source(c, ShieldingSource(stranger)).error(),
            (RpcError{-5, "Transparent address is not owned by any account in this wallet: ScriptHash(\"0f" +
                              std::string(36, '0') + "a0\")"}));
  // The account's own receiver resolves to it, alone.
  const auto own = resolved->addresses.front();
  auto single = resolve_shielding_source(c, ShieldingSource(own));
  ASSERT_TRUE(single.ok()) << single.error().message;
  EXPECT_EQ(single->account, acct.account.uuid);
  EXPECT_EQ(single->addresses, std::vector{own});
}

TEST_F(Shielding, CoinbaseTotalCountsCoinbaseOnlyAndListUnspentPutsOrdinaryOutputsFirst) {
  const auto acct = create(1);
  EXPECT_EQ(transparent_value_total(c, {}, 101).value(), FundsTotal{});
  const auto address = fund(acct.account.uuid);
  auto total = transparent_value_total(c, {address}, 201);
  ASSERT_TRUE(total.ok()) << total.error().message;
  EXPECT_EQ(*total, (FundsTotal{1, 625000000}));
  // The same address twice is read twice.
  EXPECT_EQ(transparent_value_total(c, {address, address}, 201).value(), (FundsTotal{2, 1250000000}));

  auto unspent = collect_transparent_unspent(c, {address}, 201, {1, 1, true});
  ASSERT_TRUE(unspent.ok()) << unspent.error().error.message;
  ASSERT_EQ(unspent->size(), 2u);
  EXPECT_FALSE((*unspent)[0].coinbase);
  EXPECT_EQ((*unspent)[0].output.value, 50000u);
  EXPECT_TRUE((*unspent)[1].coinbase);
  EXPECT_EQ((*unspent)[1].output.value, 625000000u);

  // A failing store: the total answers -20 with the store's text, the listing its fixed message and
  // the text as data.
  exec("ALTER TABLE transparent_received_outputs RENAME TO tro_gone;");
  auto failed_total = transparent_value_total(c, {address}, 201);
  ASSERT_FALSE(failed_total.ok());
  EXPECT_EQ(failed_total.error().code, -20);
  auto failed = collect_transparent_unspent(c, {address}, 201, {1, 1, true});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().error, (RpcError{-20, "WalletDb::get_spendable_transparent_outputs failed"}));
  ASSERT_TRUE(failed.error().data.has_value());
  EXPECT_NE(failed.error().data->find("no such table"), std::string::npos) << *failed.error().data;
}

namespace be = dravo_client_backend;

// A shielding proposal that spends the two funded outputs into Harvenel (fee 10,000).
be::Proposal shield_both(const std::vector<store::SpendableTransparentOutput>& utxos, std::uint32_t target) {
  std::vector<be::SpendableTransparentOutput> inputs;
  std::uint64_t total = 0;
  for (const auto& u : utxos) {
    inputs.push_back({u.outpoint, dravo_protocol::dribs_const_from_u64(u.value), dravo_transparent::Script{u.script},
                      std::nullopt});
    total += u.value;
  }
  auto balance = be::TransferBalance::create(
      {be::ChangeEntry::shielded(be::ShieldedProtocol::Harvenel, dravo_protocol::dribs_const_from_u64(total - 10'000))},
      dravo_protocol::dribs_const_from_u64(10'000));
  auto p = be::Proposal::with_single_step({}, {}, inputs, std::nullopt, balance.value(), target - 1, target,
                                          be::ConfirmationsPolicy{}, true, true);
  if (!p.ok()) throw std::runtime_error(p.error().message());
  return std::move(p).value();
}

TEST_F(Shielding, ProposalInputsAreSummedAndLockedForTheOwner) {
  const auto acct = create(1);
  const auto address = fund(acct.account.uuid);
  const auto utxos = get_spendable_transparent_outputs(c, address, 201, {1, 1, true}, store::CoinbaseFilter::All).value();
  ASSERT_EQ(utxos.size(), 2u);
  const auto proposal = shield_both(utxos, 201);
  EXPECT_EQ(shielding_inputs_total(proposal).value(), (FundsTotal{2, 625050000}));

  EXPECT_TRUE(rows("SELECT 1 FROM transparent_received_outputs WHERE lock_owner IS NOT NULL").empty());
  std::array<std::uint8_t, 32> owner{};
  owner.fill(0x5a);
  ASSERT_TRUE(lock_proposal_inputs(c, proposal, owner, 40).ok());
  std::string locked_by_5a;
  for (int i = 0; i < 32; ++i) locked_by_5a += "5A";
  EXPECT_EQ(rows("SELECT hex(lock_owner), lock_expiry_height FROM transparent_received_outputs"),
            std::vector<std::string>(2, locked_by_5a + "|241"));
  // A delta past the largest height saturates.
  ASSERT_TRUE(lock_proposal_inputs(c, proposal, owner, UINT32_MAX).ok());
  EXPECT_EQ(rows("SELECT DISTINCT lock_expiry_height FROM transparent_received_outputs"),
            std::vector<std::string>{"4294967295"});
  // A failing store fails the lock and leaves no partial lock behind.
  exec("UPDATE transparent_received_outputs SET lock_owner = NULL, lock_expiry_height = NULL;"
       "CREATE TRIGGER refuse_second AFTER UPDATE OF lock_owner ON transparent_received_outputs "
       "WHEN NEW.id = 2 BEGIN SELECT RAISE(ABORT, 'lock refused'); END;");
  auto refused = lock_proposal_inputs(c, proposal, owner, 40);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("lock refused"), std::string::npos) << refused.error().text();
  EXPECT_TRUE(rows("SELECT 1 FROM transparent_received_outputs WHERE lock_owner IS NOT NULL").empty());
}

TEST_F(Shielding, AnInputHeldByAnotherRequestRefusesTheLockUntilItIsReleasedOrLapses) {
  const auto acct = create(1);
  const auto address = fund(acct.account.uuid);
  const auto utxos = get_spendable_transparent_outputs(c, address, 201, {1, 1, true}, store::CoinbaseFilter::All).value();
  ASSERT_EQ(utxos.size(), 2u);
  const auto both = shield_both(utxos, 201);
  const auto second_only = shield_both({utxos[1]}, 201);
  std::array<std::uint8_t, 32> first{}, other{};
  first.fill(0x11);
  other.fill(0x22);
  auto lock_rows = [&] { return rows("SELECT COALESCE(hex(substr(lock_owner, 1, 1)) || '|' || lock_expiry_height, '') "
                                     "FROM transparent_received_outputs ORDER BY 1"); };

  ASSERT_TRUE(lock_proposal_inputs(c, second_only, first, 40).ok());
  ASSERT_EQ(lock_rows(), (std::vector<std::string>{"", "11|241"}));
  // The other request would spend the held output too: refused as the store's ineligible-notes error,
  // and the free output it locked first is not kept either.
  auto refused = lock_proposal_inputs(c, both, other, 40);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), dravo_client_sqlite::WalletStoreError::Kind::IneligibleNotes);
  EXPECT_EQ(lock_rows(), (std::vector<std::string>{"", "11|241"}));
  // The holder itself may lock again, and more.
  ASSERT_TRUE(lock_proposal_inputs(c, both, first, 40).ok());
  EXPECT_EQ(lock_rows(), (std::vector<std::string>{"11|241", "11|241"}));

  // Released (the holder's send failed before storing): the other request gets both.
  EXPECT_EQ(write_wallet_release_locks(c, other).value(), 0u);
  EXPECT_EQ(write_wallet_release_locks(c, first).value(), 2u);
  ASSERT_TRUE(lock_proposal_inputs(c, both, other, 40).ok());
  EXPECT_EQ(lock_rows(), (std::vector<std::string>{"22|241", "22|241"}));
  // A lock lapses once the chain reaches its expiry height.
  ASSERT_TRUE(write_wallet_chain_tip(c, 241).ok());
  EXPECT_TRUE(lock_proposal_inputs(c, both, first, 40).ok());
}

}  // namespace shielding_test
}  // namespace kirrow_core::database::ops
