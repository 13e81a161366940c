// The refusals of transaction creation before and around the build, with their texts, and the recorded
// wallet-internal outputs of the action pools.
#include <gtest/gtest.h>

#include "consensus_check.hpp"
#include "creation_fixture.hpp"

namespace kirrow_core::creation_testing {
namespace creation_errors_test {

// One transparent coin of the account paying `to` 18,000 dribs (fee 2,000), anchored at `anchor`.
be::Proposal transparent_payment(WalletFixture& w, ParsedAddress to, ValuePool pool,
                                 std::uint32_t anchor = WalletFixture::kAnchor, std::uint8_t coin_byte = 0x41) {
  // The coin's 20,000 is used up exactly, 18,000 to the recipient and 2,000 as fee, so the balance
  // lists no change.
  auto p = be::Proposal::with_single_step({{0, payment(std::move(to), 18'000)}}, {{0, pool}},
                                          {w.coin(coin_byte, 20'000)}, std::nullopt, balance({}, 2'000), anchor,
                                          WalletFixture::kTarget, be::ConfirmationsPolicy{}, false, true);
  // A helper that returns a value cannot use the ASSERT macros, so a proposal that is refused here
  // leaves as an exception.
  if (!p.ok()) throw std::runtime_error(p.error().message());
  return std::move(p).value();
}

// One wallet serves all the cases. The refusals come first and must leave no transaction with a
// fee, so the last query sees just the two accepted creations.
TEST(CreationRefusals, BeforeAnythingIsBuilt) {
  try {
    WalletFixture w;
    {  // A spending key the wallet has no account for.
      database::WalletCreationStore store(w.connection());
      builder_test::SeededRng rng(1);
      const da::CreationContext ctx{store, w.network(), WalletFixture::velmont_prover(), WalletFixture::action_keys(),
                                    rng};
      // Derived from another seed than the wallet's accounts. The proposal itself is an ordinary
      // one, which leaves the key as the reason for the refusal.
      const auto stranger = *dravo_keys::usk_from_seed(w.network(), seed_of(0x99), 0);
      auto r =
          da::create_from_proposal(ctx, stranger, da::OutgoingKeyPolicy::from_account(),
                                   transparent_payment(w, foreign_p2pkh(1), ValuePool::transparent()), std::nullopt);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "Wallet does not contain an account corresponding to the provided spending key");
    }
    // One refusal: the proposal, the expiry asked for (nullopt asks for none) and the start of the
    // expected message. The name only labels a failing assertion.
    struct Case {
      const char* name;
      be::Proposal proposal;
      std::optional<std::uint32_t> expiry;
      std::string error;
    };
    std::array<std::uint8_t, 20> stranger_hash{};
    stranger_hash.fill(0xEE);
    // Starts as a valid payment. The block below swaps the script of its coin for one paying a
    // hash of 0xEE bytes, and the proposal is put together again from the edited steps.
    auto unknown_coin = transparent_payment(w, foreign_p2pkh(1), ValuePool::transparent());
    {
      // A copy of the steps, so the edit reaches the proposal only through the with_steps call
      // that rebuilds it.
      auto steps = unknown_coin.steps();
      steps[0].transparent_inputs[0].script = dravo_transparent::transparent_address_script_bytes(
          dravo_transparent::TransparentAddress::public_key_hash(stranger_hash));
      unknown_coin = *be::Proposal::with_steps(be::ConfirmationsPolicy{}, WalletFixture::kTarget, steps);
    }
    // The version is set after the proposal was accepted, so the mismatch with the branch is left
    // for creation to find.
    auto versioned = [&](dravo_primitives::TxVersion v) {
      auto p = transparent_payment(w, foreign_p2pkh(1), ValuePool::transparent());
      p.set_proposed_version(v);
      return p;
    };
    // The target height is 20, so an expiry of 19 is the nearest value that must be refused. The
    // Harvenel case replaces the default anchor with 12, which is the height its message names.
    // The other cases leave the expiry open, and each changes one thing about the plain payment.
    const std::vector<Case> cases = {
        {"expiry below the target", transparent_payment(w, foreign_p2pkh(1), ValuePool::transparent()), 19,
         "The requested expiry height 19 is below the proposal's minimum target height 20; the transaction would "
         "already be expired at the earliest height at which it could be mined."},
        {"a Harvenel payment needs the Harvenel anchor",
         transparent_payment(w, foreign_tesmara_receiver(), ValuePool::harvenel(), 12), std::nullopt,
         "Input selection attempted to construct an invalid proposal: Unable to compute anchor for block height "
         "BlockHeight(12)"},
        {"a coin of an address the wallet does not derive", unknown_coin, std::nullopt,
         "The specified transparent address was not recognized as belonging to the wallet."},
        {"a payment address of another network",
         transparent_payment(
             w,
             [] {
               std::array<std::uint8_t, 20> h{};
               return ParsedAddress::p2pkh(NetworkType::Main, h);
             }(),
             ValuePool::transparent()),
         std::nullopt, "An error occurred decoding the address from a payment request: Address is for"},
        {"a version the target's branch cannot carry", versioned(dravo_primitives::TxVersion::v4()), std::nullopt,
         "An error occurred building the transaction: Proposed transaction version V4 is not valid for consensus "
         "branch Nu7"},
    };
    for (const auto& c : cases) {
      auto r = create(w, c.proposal, c.expiry);
      ASSERT_FALSE(r.ok()) << c.name;
      // Only as many characters as the expected text has are compared, so an entry may stop early,
      // as the one ending in "Address is for" does.
      EXPECT_EQ(r.error().message().substr(0, c.error.size()), c.error) << c.name;
    }
    // None of them stored anything.
    EXPECT_EQ(w.column("SELECT COUNT(*) FROM transactions WHERE fee IS NOT NULL"), std::vector<std::string>{"0"});
    // An expiry equal to the target passes the check; 0 means no expiry.
    for (std::uint32_t expiry : {WalletFixture::kTarget, 0u}) {
      // The coin byte differs per expiry, so the second payment does not reuse the coin the first
      // one spent: 20 % 7 = 6 gives 0x56, and 0 gives 0x50. Both also differ from the default
      // 0x41.
      auto r = create(w,
                      transparent_payment(w, foreign_p2pkh(2), ValuePool::transparent(), WalletFixture::kAnchor,
                                          static_cast<std::uint8_t>(0x50 + expiry % 7)),
                      expiry);
      ASSERT_TRUE(r.ok()) << expiry << ": " << r.error().message();
    }
    // The rows come back in the order of creation. An expiry of 0 is stored as the number 0, not
    // replaced by a default height.
    EXPECT_EQ(w.column("SELECT expiry_height FROM transactions WHERE fee IS NOT NULL ORDER BY id_tx"),
              (std::vector<std::string>{"20", "0"}));
  } catch (const platform::Panic& p) {
    // Turns a Panic into a test failure that shows its message. The std::runtime_error thrown by
    // transparent_payment is not caught here and goes on to the test framework.
    FAIL() << p.message();
  }
}

// A unified address paid at its transparent receiver cannot take the payment's memo: the payment is
// refused rather than sent without it.
TEST(CreationRefusals, AMemoPaidToATransparentReceiverIsRefused) {
  try {
    WalletFixture w;
    std::array<std::uint8_t, 20> h{};
    h.fill(0x31);
    // Takes the receivers of the shielded unified address and adds a P2PKH one, so the same
    // address could be paid in either way.
    auto items = foreign_tesmara_receiver().unified->items();
    items.push_back(dravo_address::ReceiverItem::p2pkh(h));
    const auto both = dravo_address::container_from_items(dravo_address::Revision::R0, std::move(items));
    ASSERT_TRUE(both.ok());
    auto with_memo = payment(ParsedAddress::from_unified(NetworkType::Regtest, both.value()), 18'000);
    // The empty memo is still a memo that was asked for: setting it is enough to have the payment
    // refused, and leaving the field unset is what means no memo.
    with_memo.memo = dravo_protocol::memo_bytes_empty();
    // The transparent pool chosen for payment 0 directs it to the P2PKH receiver. The proposal is
    // accepted with the memo in place; the refusal comes only from create.
    auto p = be::Proposal::with_single_step({{0, with_memo}}, {{0, ValuePool::transparent()}}, {w.coin(0x41, 20'000)},
                                            std::nullopt, balance({}, 2'000), WalletFixture::kAnchor,
                                            WalletFixture::kTarget, be::ConfirmationsPolicy{}, false, true);
    ASSERT_TRUE(p.ok()) << p.error().message();
    auto r = create(w, p.value());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "An error occurred constructing a payment: Cannot send a memo to a transparent recipient address");
    EXPECT_EQ(w.column("SELECT COUNT(*) FROM transactions WHERE fee IS NOT NULL"), std::vector<std::string>{"0"});
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}

// Spends a 40,000 note into a payment of 30,000 and change of 8,000, with a fee of 2,000. It calls
// the step builder directly, since the bundle and the recorded outputs are checked on the built
// step itself.
TEST(CreationRecording, HarvenelChangeIsTheAccountsNoteAndOnlyItsActionOpens) {
  try {
    WalletFixture w;
    const auto note_ref = w.add_harvenel_note(40'000, 4, 0);
    w.commit_trees();
    const std::vector<be::SpendableNote> notes{{be::ShieldedProtocol::Harvenel, D(40'000), txid_of(0x11), 0, note_ref}};
    auto proposal = be::Proposal::with_single_step(
        {{0, payment(foreign_tesmara_receiver(), 30'000)}}, {{0, ValuePool::harvenel()}}, {}, notes,
        balance({be::ChangeEntry::shielded(be::ShieldedProtocol::Harvenel, D(8'000))}, 2'000), WalletFixture::kAnchor,
        WalletFixture::kTarget, be::ConfirmationsPolicy{}, false, true);
    ASSERT_TRUE(proposal.ok()) << proposal.error().message();

    database::WalletCreationStore store(w.connection());
    builder_test::SeededRng rng(5);
    const da::CreationContext ctx{store, w.network(), WalletFixture::velmont_prover(), WalletFixture::action_keys(),
                                  rng};
    da::PendingTransparentOutputs pending;
    da::StepSecrets secrets;
    const auto ovk_policy = da::OutgoingKeyPolicy::from_account();
    // Step 0 has no steps before it, so its prior results are empty.
    const std::vector<da::BuiltStep> none_built;
    auto step = da::build_proposal_step(ctx,
                                        {.usk = w.usk(),
                                         .params = {.account = w.uuid(),
                                                    .ovk_policy = ovk_policy,
                                                    .proposal = proposal.value(),
                                                    .requested_expiry = std::nullopt,
                                                    .now = std::chrono::system_clock::now(),
                                                    .prior_results = none_built,
                                                    .step_index = 0}},
                                        pending, secrets);
    ASSERT_TRUE(step.ok()) << step.error().message();
    const auto& bundle = *step->built.transaction->harvenel_bundle;
    // One spend and two outputs share two actions, as an action has room for one of each.
    ASSERT_EQ(bundle.actions().size(), 2u);
    // The change goes to the account's internal scope and the payment to a foreign receiver, so
    // this key should open the change alone.
    const auto ivk = w.ufvk().tesmara->scoped_ivk(tesmara::TesmaraKeyScope::Internal);
    std::vector<std::uint64_t> opened;
    // Tries every action, so the test does not depend on where in the bundle the change was
    // placed.
    for (std::size_t i = 0; i < bundle.actions().size(); ++i)
      if (auto d = da::decrypt_bundle_action(bundle, i, ivk)) opened.push_back(d->note.value.inner());
    EXPECT_EQ(opened, std::vector<std::uint64_t>{8'000});
    // An index one past the last action gives no value instead of failing.
    EXPECT_FALSE(da::decrypt_bundle_action(bundle, bundle.actions().size(), ivk).has_value());
    // The payment is recorded for its address, the change as the account's own note.
    ASSERT_EQ(step->outputs.size(), 2u);
    // Recorded outputs are checked by position: the payment first, then the change.
    EXPECT_EQ(step->outputs[0].recipient, da::RecordedOutput::Recipient::External);
    EXPECT_EQ(step->outputs[1].recipient, da::RecordedOutput::Recipient::InternalNote);
    // Neither the payment nor the change asked for a memo: both carry the empty memo the output was built with.
    EXPECT_EQ(step->outputs[0].memo, dravo_protocol::memo_bytes_empty());
    EXPECT_EQ(step->outputs[1].memo, dravo_protocol::memo_bytes_empty());
    // A Harvenel input is recorded under the TesmaraProtocol pool; there is one entry for the
    // single note spent.
    EXPECT_EQ(step->input_pools, std::vector<da::InputPool>{da::InputPool::TesmaraProtocol});
    // No expiry was requested, so the default of 120 blocks past the target applies: 20 + 120 =
    // 140.
    EXPECT_EQ(step->built.transaction->expiry_height, WalletFixture::kTarget + 120);
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}

// The 30,000 note covers the payment of 27,000 and the fee of 3,000 exactly, so there is no change
// and the only wallet note involved is the one being spent.
TEST(CreationSpends, AVelmontChangeNoteIsSpentWithTheInternalKey) {
  try {
    WalletFixture w;
    // The internal flag places the note under the change key; the rest of the test is an ordinary
    // spend.
    const auto ref = w.add_velmont_note(30'000, 6, 0, /*internal=*/true);
    w.commit_trees();
    const std::vector<be::SpendableNote> notes{{be::ShieldedProtocol::Velmont, D(30'000), txid_of(0x11), 0, ref}};
    // One spend and two (padded) outputs, one transparent output: 3 actions.
    auto proposal = be::Proposal::with_single_step(
        {{0, payment(foreign_p2pkh(3), 27'000)}}, {{0, ValuePool::transparent()}}, {}, notes, balance({}, 3'000),
        WalletFixture::kAnchor, WalletFixture::kTarget, be::ConfirmationsPolicy{}, false, true);
    ASSERT_TRUE(proposal.ok()) << proposal.error().message();
    auto ids = create(w, proposal.value());
    ASSERT_TRUE(ids.ok()) << ids.error().message();
    // The spend's signature verifies only under the internal key's randomised verification key.
    const auto raw = w.column("SELECT hex(raw) FROM transactions WHERE fee = 3000");
    ASSERT_EQ(raw.size(), 1u);
    std::vector<std::uint8_t> bytes;
    // Each pair of hex digits becomes one byte, so "1F" gives 31. The condition i + 1 < size keeps
    // a lone last digit from being read as a pair.
    for (std::size_t i = 0; i + 1 < raw[0].size(); i += 2)
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(raw[0].substr(i, 2), nullptr, 16)));
    auto stored = dravo_primitives::read_transaction(bytes, dravo_protocol::BranchId::Nu7);
    ASSERT_TRUE(stored.ok());
    install_verifiers();
    // No spent outputs are passed because the transaction has no transparent input. That also
    // means no script check, which leaves the Velmont bundle check as the one expected.
    EXPECT_EQ(consensus_failures(*stored, {}, 1), std::vector<std::string>{});
    EXPECT_EQ(w.column("SELECT COUNT(*) FROM velmont_received_note_spends"), std::vector<std::string>{"1"});
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}

// NU6.3 at `nu6_3`, every earlier upgrade from height 1, no NU7.
dravo_protocol::WalletNetwork nu6_3_at(std::uint32_t nu6_3) {
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  // Upgrades are indexed by their enumerator value, so the loop sets those declared before Nu6_3.
  // Entries after it keep their initial value.
  for (std::size_t i = 0; i < static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu6_3); ++i) h[i] = 1;
  h[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu6_3)] = nu6_3;
  return dravo_protocol::WalletNetwork::regtest(h);
}

// Tesmara change at the NU6.3 activation height takes the NU6.3 form (the only one a bundle that refuses
// transfers to other addresses accepts), one block earlier the plain form; both pass the consensus checks.
TEST(CreationSpends, TesmaraChangeFormFollowsTheNu6_3Activation) {
  try {
    // The activation height given to the wallet, with the upgrade the checks run under and the
    // action circuit whose key must verify the proof.
    struct Case {
      std::uint32_t activation;
      norla_chain::parameters::NetworkUpgrade upgrade;
      tesmara::ProtocolVersion circuit;
    };
    // Both sides of the boundary at target 20: activation at 20 is already in force for the
    // transaction, activation at 21 is not, so that one is proved with V2 and checked under Nu6_2.
    for (const auto& c :
         {Case{WalletFixture::kTarget, norla_chain::parameters::NetworkUpgrade::Nu6_3, tesmara::ProtocolVersion::V3},
          Case{WalletFixture::kTarget + 1, norla_chain::parameters::NetworkUpgrade::Nu6_2,
               tesmara::ProtocolVersion::V2}}) {
      // A new wallet for each case, since the network is fixed on construction and the query by
      // fee below expects exactly one row.
      WalletFixture w(nu6_3_at(c.activation));
      const auto ref = w.add_action_note(be::ShieldedProtocol::Tesmara, 40'000, 8, 0);
      w.commit_trees();
      const std::vector<be::SpendableNote> notes{{be::ShieldedProtocol::Tesmara, D(40'000), txid_of(0x11), 0, ref}};
      // Follows from the heights: 20 <= 20 is true and 21 <= 20 is false. It sets the last
      // argument of the proposal and the branch used to read the bytes back.
      const bool harvenel_active = c.activation <= WalletFixture::kTarget;
      // The 40,000 note is split into 10,000 for the payment, 27,000 of Tesmara change and a fee
      // of 3,000.
      auto proposal = be::Proposal::with_single_step(
          {{0, payment(foreign_p2pkh(4), 10'000)}}, {{0, ValuePool::transparent()}}, {}, notes,
          balance({be::ChangeEntry::shielded(be::ShieldedProtocol::Tesmara, D(27'000))}, 3'000), WalletFixture::kAnchor,
          WalletFixture::kTarget, be::ConfirmationsPolicy{}, false, harvenel_active);
      ASSERT_TRUE(proposal.ok()) << proposal.error().message();
      auto ids = create(w, proposal.value());
      ASSERT_TRUE(ids.ok()) << c.activation << ": " << ids.error().message();
      const auto raw = w.column("SELECT hex(raw) FROM transactions WHERE fee = 3000");
      ASSERT_EQ(raw.size(), 1u);
      std::vector<std::uint8_t> bytes;
      for (std::size_t i = 0; i + 1 < raw[0].size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(raw[0].substr(i, 2), nullptr, 16)));
      const auto branch = harvenel_active ? dravo_protocol::BranchId::Nu6_3 : dravo_protocol::BranchId::Nu6_2;
      auto stored = dravo_primitives::read_transaction(bytes, branch);
      ASSERT_TRUE(stored.ok());
      ASSERT_TRUE(stored->data().tesmara_bundle.has_value());
      // Installed in every round, as the two cases need the key of a different circuit. The
      // default list holds V3 alone and would not cover the V2 case.
      install_verifiers({c.circuit});
      // The upgrade is passed explicitly because the default is Nu7, which this network does not
      // activate. With no transparent input, the single check expected is that of the Tesmara
      // bundle.
      EXPECT_EQ(consensus_failures(*stored, {}, 1, c.upgrade), std::vector<std::string>{}) << c.activation;
      // The change is the account's own Tesmara note.
      EXPECT_EQ(w.column("SELECT value FROM tesmara_received_notes WHERE value = 27000"),
                std::vector<std::string>{"27000"});
    }
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}

}  // namespace creation_errors_test
}  // namespace kirrow_core::creation_testing
