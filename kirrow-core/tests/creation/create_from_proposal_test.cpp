// Transactions created from proposals against a real wallet file: a version 6 transaction spending
// transparent, Velmont and Harvenel funds, proven with the project's parameters and accepted by the
// consensus checks, then recorded by the store; the two-step TEX payment chaining its ephemeral output;
// the wiping of the step's keys and the reservations that outlive a failed creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "components/database/connection/pool.hpp"
#include "components/database/creation_store.hpp"
#include "components/database/write_ops.hpp"
#include "consensus_check.hpp"
#include "creation_fixture.hpp"
#include "dravo_address/unified.hpp"
#include "dravo_primitives/serialize.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_consensus/cache/caches.hpp"
#include "norla_consensus/checks/transaction_checks.hpp"
#include "norla_consensus/primitives/velmont.hpp"
#include "norla_consensus/primitives/vird2_backend.hpp"
#include "norla_script/script.hpp"
#include "platform/hex.hpp"
#include "tesmara_test_support/builder_support.hpp"

namespace kirrow_core::creation_testing {
namespace create_from_proposal_test {

// A version-6 proposal over a transparent coin, a Velmont and a Harvenel note of the fixture, paying a Tesmara
// receiver and a P2PKH: one transparent input and output, two Velmont outputs (padded), two Harvenel actions:
// 5 actions, fee 5,000.
struct VersionSix {
  be::SpendableTransparentOutput coin;
  be::Proposal proposal;
};

VersionSix version_six_proposal(WalletFixture& w) {
  const auto velmont_ref = w.add_velmont_note(50'000, 3, 0);
  const auto harvenel_ref = w.add_harvenel_note(40'000, 4, 0);
  w.commit_trees();
  const auto coin = w.coin(0x21, 20'000);
  drp321::TransactionRequest request{{0, payment(foreign_tesmara_receiver(), 30'000)},
                                     {1, payment(foreign_p2pkh(0x5A), 10'000)}};
  const std::map<std::uint32_t, ValuePool> pools{{0, ValuePool::harvenel()}, {1, ValuePool::transparent()}};
  const std::vector<be::SpendableNote> notes{
      {be::ShieldedProtocol::Velmont, D(50'000), txid_of(0x11), 0, velmont_ref},
      {be::ShieldedProtocol::Harvenel, D(40'000), txid_of(0x11), 0, harvenel_ref}};
  const std::uint64_t fee = 5'000;
  auto proposal = be::Proposal::with_single_step(
      request, pools, {coin}, notes,
      balance({be::ChangeEntry::shielded(be::ShieldedProtocol::Velmont, D(110'000 - 40'000 - fee))}, fee),
      WalletFixture::kAnchor, WalletFixture::kTarget, be::ConfirmationsPolicy{}, false, true);
  if (!proposal.ok()) throw std::runtime_error(proposal.error().message());
  return {coin, std::move(proposal).value()};
}

TEST(CreateFromProposal, VersionSixTransparentVelmontHarvenelAcceptedByConsensusAndStored) {
  try {
    WalletFixture w;
    const auto [coin, proposal] = version_six_proposal(w);

    auto ids = create(w, proposal);
    ASSERT_TRUE(ids.ok()) << ids.error().message();
    ASSERT_EQ(ids.value().size(), 1u);
    const std::string txid_hex = w.column("SELECT hex(txid) FROM transactions WHERE fee IS NOT NULL").at(0);

    // Read back from the store: the raw bytes the wallet will broadcast.
    const auto raw = w.column("SELECT hex(raw) FROM transactions WHERE fee = 5000");
    ASSERT_EQ(raw.size(), 1u);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < raw[0].size(); i += 2)
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(raw[0].substr(i, 2), nullptr, 16)));
    auto stored = dravo_primitives::read_transaction(bytes, dravo_protocol::BranchId::Nu7);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->txid(), ids.value()[0]);
    EXPECT_EQ(stored->data().version, dravo_primitives::TxVersion::v6());
    ASSERT_TRUE(stored->data().transparent_bundle && stored->data().velmont_bundle && stored->data().harvenel_bundle);
    EXPECT_FALSE(stored->data().tesmara_bundle.has_value());
    EXPECT_EQ(stored->data().transparent_bundle->vin.size(), 1u);
    EXPECT_EQ(stored->data().velmont_bundle->spends.size(), 1u);

    install_verifiers();
    // One script check, one Velmont and one Harvenel bundle check.
    EXPECT_EQ(consensus_failures(*stored, {{coin.value.value(), coin.script}}, 3), std::vector<std::string>{});

    // The store recorded the payments, the change note and the spends.
    EXPECT_EQ(w.column("SELECT COUNT(*) FROM sent_notes"), std::vector<std::string>{"3"});
    EXPECT_EQ(w.column("SELECT value FROM velmont_received_notes WHERE value = 65000"),
              std::vector<std::string>{"65000"});
    EXPECT_EQ(w.column("SELECT COUNT(*) FROM velmont_received_note_spends"), std::vector<std::string>{"1"});
    EXPECT_EQ(w.column("SELECT COUNT(*) FROM harvenel_received_note_spends"), std::vector<std::string>{"1"});
    EXPECT_FALSE(txid_hex.empty());

    // Classified as its decryption shows it: the payment is the one Harvenel output the account sees
    // (the change is Velmont), and the transparent and Velmont parts make it ordinary (store code 1).
    const auto shape = database::decrypted_transaction_shape(w.network())(
        *stored, {{w.uuid(), w.ufvk()}}, WalletFixture::kTarget);
    EXPECT_EQ(shape.tesmara_actions, 0u);
    EXPECT_EQ(shape.harvenel_actions, 2u);
    EXPECT_TRUE(shape.transparent_or_velmont);
    EXPECT_TRUE(shape.single_harvenel_output);
    EXPECT_EQ(shape.harvenel_output_value, 30'000u);
    EXPECT_FALSE(shape.all_tesmara_outputs_internal);
    EXPECT_EQ(w.column("SELECT drp318_kind FROM transactions WHERE fee = 5000"), std::vector<std::string>{"1"});
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}

// A Harvenel payment with Harvenel change at an expiry that a migration could use: both outputs decrypt
// for the account, so it is no crossing; two Harvenel actions make it ordinary, and that is what is stored.
TEST(CreateFromProposal, ACreatedTransactionIsStoredWithTheKindOfItsShape) {
  try {
    WalletFixture w;
    const auto ref = w.add_harvenel_note(40'000, 4, 0);
    w.commit_trees();
    const std::vector<be::SpendableNote> notes{{be::ShieldedProtocol::Harvenel, D(40'000), txid_of(0x11), 0, ref}};
    auto proposal = be::Proposal::with_single_step(
        {{0, payment(foreign_tesmara_receiver(), 30'000)}}, {{0, ValuePool::harvenel()}}, {}, notes,
        balance({be::ChangeEntry::shielded(be::ShieldedProtocol::Harvenel, D(8'000))}, 2'000), WalletFixture::kAnchor,
        WalletFixture::kTarget, be::ConfirmationsPolicy{}, false, true);
    ASSERT_TRUE(proposal.ok()) << proposal.error().message();
    auto ids = create(w, proposal.value(), 69'120);
    ASSERT_TRUE(ids.ok()) << ids.error().message();

    const auto raw = w.column("SELECT hex(raw) FROM transactions WHERE fee = 2000");
    ASSERT_EQ(raw.size(), 1u);
    auto stored = dravo_primitives::read_transaction(*platform::hex_decode(raw[0]), dravo_protocol::BranchId::Nu7);
    ASSERT_TRUE(stored.ok());
    const auto shape = database::decrypted_transaction_shape(w.network())(
        *stored, {{w.uuid(), w.ufvk()}}, WalletFixture::kTarget);
    EXPECT_EQ(shape.harvenel_actions, 2u);
    EXPECT_EQ(shape.tesmara_actions, 0u);
    EXPECT_FALSE(shape.transparent_or_velmont);
    EXPECT_TRUE(shape.migration_expiry);
    EXPECT_FALSE(shape.single_harvenel_output);  // the payment and the change
    // Without the account's keys nothing decrypts.
    const auto blind = database::decrypted_transaction_shape(w.network())(*stored, {}, WalletFixture::kTarget);
    EXPECT_FALSE(blind.single_harvenel_output);
    EXPECT_EQ(blind.harvenel_actions, 2u);
    EXPECT_EQ(w.column("SELECT expiry_height FROM transactions WHERE fee = 2000"), std::vector<std::string>{"69120"});
    EXPECT_EQ(w.column("SELECT drp318_kind FROM transactions WHERE fee = 2000"), std::vector<std::string>{"1"});
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}

// Step 0 pays its transparent input to a fresh ephemeral address; step 1 spends it to a TEX address.
be::Proposal tex_proposal(WalletFixture& w, bool spend_in_second_step, std::uint64_t second_fee = 2'000) {
  const auto coin = w.coin(0x31, 100'000);
  std::vector<be::ProposalStep> steps;
  auto s0 = be::ProposalStep::build(steps, {}, {}, {coin}, std::nullopt, std::nullopt, {},
                                    balance({be::ChangeEntry::ephemeral_transparent(D(98'000))}, 2'000), false, true);
  if (!s0.ok()) throw std::runtime_error(s0.error().message());
  steps.push_back(std::move(s0).value());
  std::array<std::uint8_t, 20> h{};
  h.fill(0x66);
  drp321::TransactionRequest request{{0, payment(ParsedAddress::tex(NetworkType::Regtest, h), 98'000 - second_fee)}};
  std::vector<be::StepOutput> prior;
  if (spend_in_second_step) prior.push_back(be::StepOutput::change(0, 0));
  auto s1 = be::ProposalStep::build(steps, request, {{0, ValuePool::transparent()}}, {}, std::nullopt, std::nullopt,
                                    prior, balance({}, second_fee), false, true);
  if (!s1.ok()) throw std::runtime_error(s1.error().message());
  steps.push_back(std::move(s1).value());
  auto p = be::Proposal::with_steps(be::ConfirmationsPolicy{}, WalletFixture::kTarget, std::move(steps));
  if (!p.ok()) throw std::runtime_error(p.error().message());
  return std::move(p).value();
}

TEST(CreateFromProposal, TexTwoStepChainsTheEphemeralOutput) {
  try {
    WalletFixture w;
    auto ids = create(w, tex_proposal(w, true));
    ASSERT_TRUE(ids.ok()) << ids.error().message();
    ASSERT_EQ(ids.value().size(), 2u);
    // Step 1 spends output 0 of step 0, which pays the one reserved ephemeral address.
    const auto tx0 = w.column("SELECT hex(txid) FROM transactions ORDER BY id_tx");
    EXPECT_EQ(w.column("SELECT COUNT(*) FROM transactions WHERE fee = 2000"), std::vector<std::string>{"2"});
    EXPECT_EQ(w.column("SELECT COUNT(*) FROM addresses WHERE key_scope = 2 AND exposed_at_height IS NOT NULL"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(w.column("SELECT COUNT(*) FROM sent_notes"), std::vector<std::string>{"2"});
    EXPECT_FALSE(tx0.empty());
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}

// Every random draw of the creation (the proofs' draws among them) happens with the pool-wide lock free,
// and a write on another connection of the pool, as a sync step makes, completes at each of those points.
TEST(CreateFromProposal, ProvingHoldsNoDatabaseLock) {
  struct WritingRng final : reddsa::RandomSource {
    builder_test::SeededRng inner{91};
    database::DbConnection* creating = nullptr;
    database::DbConnection* other = nullptr;
    std::size_t draws = 0, under_lock = 0, failed_writes = 0;
    void fill(std::span<std::uint8_t> out) override {
      inner.fill(out);
      ++draws;
      if (creating->lock().held()) {
        ++under_lock;
        return;
      }
      auto wrote = database::with_connection_write(*other, [](database::SqlConnection& c) {
        return c.execute("UPDATE blocks SET time = time WHERE height = 0").ok();
      });
      if (!wrote) ++failed_writes;
    }
  };
  try {
    WalletFixture w;
    const auto six = version_six_proposal(w);

    auto other = w.other_connection();
    WritingRng rng;
    rng.creating = &w.connection();
    rng.other = &*other;
    database::WalletCreationStore store(w.connection());
    const da::CreationContext ctx{store, w.network(), WalletFixture::velmont_prover(), WalletFixture::action_keys(), rng};
    auto ids = da::create_from_proposal(ctx, w.usk(), da::OutgoingKeyPolicy::from_account(), six.proposal, std::nullopt);
    ASSERT_TRUE(ids.ok()) << ids.error().message();
    EXPECT_GT(rng.draws, 0u);
    EXPECT_EQ(rng.under_lock, 0u);
    EXPECT_EQ(rng.failed_writes, 0u);
    EXPECT_EQ(w.column("SELECT COUNT(*) FROM transactions WHERE fee = 5000"), std::vector<std::string>{"1"});
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}

TEST(CreateFromProposal, FailedCreationKeepsReservedAddressesAndStoresNothing) {
  try {
    WalletFixture w;
    // Step 1 asks a fee the builder does not compute: it fails after step 0 reserved its address.
    auto ids = create(w, tex_proposal(w, true, 1'000));
    ASSERT_FALSE(ids.ok());
    EXPECT_EQ(ids.error().kind, be::WalletBackendError::Kind::BuildFailure);
    EXPECT_EQ(w.column("SELECT COUNT(*) FROM addresses WHERE key_scope = 2 AND exposed_at_height IS NOT NULL"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(w.column("SELECT COUNT(*) FROM sent_notes"), std::vector<std::string>{"0"});
    EXPECT_EQ(w.column("SELECT COUNT(*) FROM transactions WHERE fee IS NOT NULL"), std::vector<std::string>{"0"});
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}

TEST(CreateFromProposal, AnEphemeralOutputNoLaterStepSpendsFailsAfterBothStepsAreBuilt) {
  try {
    WalletFixture w;
    std::vector<be::ProposalStep> steps;
    steps.push_back(*be::ProposalStep::build(steps, {}, {}, {w.coin(0x31, 100'000)}, std::nullopt, std::nullopt, {},
                                             balance({be::ChangeEntry::ephemeral_transparent(D(98'000))}, 2'000), false,
                                             true));
    std::array<std::uint8_t, 20> h{};
    h.fill(0x66);
    // The second step pays the TEX address from a coin of its own.
    steps.push_back(*be::ProposalStep::build(steps, {{0, payment(ParsedAddress::tex(NetworkType::Regtest, h), 18'000)}},
                                             {{0, ValuePool::transparent()}}, {w.coin(0x32, 20'000)}, std::nullopt,
                                             std::nullopt, {}, balance({}, 2'000), false, true));
    auto p = be::Proposal::with_steps(be::ConfirmationsPolicy{}, WalletFixture::kTarget, std::move(steps));
    ASSERT_TRUE(p.ok()) << p.error().message();
    auto ids = create(w, p.value());
    ASSERT_FALSE(ids.ok());
    EXPECT_EQ(ids.error().message(),
              "Input selection attempted to construct an invalid proposal: The proposal created an ephemeral output at "
              "step StepOutput { step_index: 0, output_index: Change(0) } that was not spent in any later step.");
    EXPECT_EQ(w.column("SELECT COUNT(*) FROM addresses WHERE key_scope = 2 AND exposed_at_height IS NOT NULL"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(w.column("SELECT COUNT(*) FROM transactions WHERE fee IS NOT NULL"), std::vector<std::string>{"0"});
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}

TEST(CreateFromProposal, TheSpendAuthorisingKeyIsZeroAfterSuccessAndFailure) {
  try {
    WalletFixture w;
    database::WalletCreationStore store(w.connection());
    builder_test::SeededRng rng(92);
    const da::CreationContext ctx{store, w.network(), WalletFixture::velmont_prover(), WalletFixture::action_keys(),
                                  rng};
    for (std::uint64_t second_fee : {2'000u, 1'000u}) {
      const auto p = tex_proposal(w, true, second_fee);
      da::PendingTransparentOutputs pending;
      std::vector<da::BuiltStep> built;
      for (std::size_t i = 0; i < 2; ++i) {
        da::StepSecrets secrets;
        const auto ovk_policy = da::OutgoingKeyPolicy::from_account();
        auto step = da::build_proposal_step(ctx,
                                            {.usk = w.usk(),
                                             .params = {.account = w.uuid(),
                                                        .ovk_policy = ovk_policy,
                                                        .proposal = p,
                                                        .requested_expiry = std::nullopt,
                                                        .now = std::chrono::system_clock::now(),
                                                        .prior_results = built,
                                                        .step_index = i}},
                                            pending, secrets);
        // The key was held for the build (the failure is the build's own) and its bytes are now zero.
        ASSERT_TRUE(secrets.action.has_value());
        EXPECT_TRUE(secrets.wiped());
        EXPECT_TRUE(secrets.velmont.empty());
        EXPECT_FALSE(secrets.transparent.has_value());
        if (i == 1) {
          EXPECT_EQ(step.ok(), second_fee == 2'000u);
        }
        if (!step.ok()) break;
        built.push_back(std::move(step).value());
      }
    }
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}

}  // namespace create_from_proposal_test
}  // namespace kirrow_core::creation_testing
