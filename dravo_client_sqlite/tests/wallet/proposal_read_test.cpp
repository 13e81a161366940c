// Transfer proposals over a real wallet file: notes of a derived account are put in with the store's
// own note operations, and the driver reads notes, note counts, account keys and transparent outputs
// through the store's proposal reader.
#include <gtest/gtest.h>

#include "../balances/store_fixture.hpp"
#include "../notes/note_fixture.hpp"
#include "dravo_client_sqlite/wallet/common/received_notes.hpp"
#include "dravo_client_backend/data_api/wallet/input_selection/transfer.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"
#include "dravo_client_sqlite/wallet/creation/proposal_read.hpp"

namespace dravo_client_sqlite::testing {
namespace proposal_read_test {

namespace dcb = dravo_client_backend;
namespace is = dcb::data_api::input_selection;
using dcb::ShieldedProtocol;
using dcb::ValuePool;
using FK = is::SelectionFailure::Kind;

// The anchor is 101 - 98 = 3 blocks below the target, equal to the first number of kPolicy. Notes
// are recorded at height 80, which is 21 blocks below the target and so beyond both numbers of the
// policy. Moving one of these constants can make the notes unspendable and turn the expected
// selections into shortfalls.
constexpr std::uint32_t kTarget = 101;
constexpr std::uint32_t kAnchor = 98;
const dcb::ConfirmationsPolicy kPolicy{3, 10, false};

dcb::Dribs dribs(std::uint64_t v) { return dravo_protocol::dribs_const_from_u64(v); }

// A fixed byte pattern, not derived from the account's keys, so payments to it are not meant to
// return to the wallet.
dravo_address::ParsedAddress velmont_address() {
  std::array<std::uint8_t, 43> b{};
  b.fill(3);
  return dravo_address::ParsedAddress::velmont(dravo_address::NetworkType::Regtest, b);
}
// Both forms carry the same 20-byte hash and differ only in the address kind, so a different
// result for the two comes from the kind alone.
dravo_address::ParsedAddress transparent_address(bool tex) {
  std::array<std::uint8_t, 20> h{};
  h.fill(0x42);
  return tex ? dravo_address::ParsedAddress::tex(dravo_address::NetworkType::Regtest, h)
             : dravo_address::ParsedAddress::p2pkh(dravo_address::NetworkType::Regtest, h);
}

// Keeps the payments in the order given, which the tests rely on when they look up payment 0. The
// optional fields of each payment stay empty.
drp321::TransactionRequest request(std::vector<std::pair<dravo_address::ParsedAddress, std::uint64_t>> payments) {
  std::vector<drp321::Payment> list;
  for (auto& [to, amount] : payments) list.push_back({std::move(to), dribs(amount), {}, {}, {}, {}});
  return drp321::transaction_request_new(std::move(list)).value();
}

// A wallet with one account and enough chain state for its notes to be selected. The base class is
// constructed first, so the member initializers can already use conn(), network() and tx();
// account has to come before acct and id, which copy from it.
struct ProposalStore : StoreFixture {
  StoredAccount account = store_account(conn(), network(), 0x52, 0, 1);
  std::int64_t acct = account.id;
  AccountUuid id = account.uuid;
  // The one transaction that receives all notes made by add(), which is why each note needs its
  // own output index.
  std::int64_t rx = tx(1, {.mined = 80});
  // The first byte serves as a counter and is the only one that changes.
  wallet::Nullifier32 nf{};
  std::uint32_t next_index = 0;
  // Shared by all pools, like next_index, so no two notes get the same position even when their
  // pools differ.
  std::uint64_t next_position = 0;

  ProposalStore() {
    // Each shielded pool gets a shard, but only Velmont and Tesmara get a checkpoint, at the
    // height that propose() passes as the anchor. The scan range runs from 1 to 1000 and so takes
    // in the receiving height 80, the anchor and the target.
    for (auto pool : wallet::kShieldedPools) shard(pool, 0, std::nullopt);
    scan_range(1, 1000, 10);
    checkpoint(ShieldedPool::Velmont, kAnchor);
    checkpoint(ShieldedPool::Tesmara, kAnchor);
  }
  // A received note of the account, as the scanner records it.
  void add(std::uint64_t value, ShieldedPool pool = ShieldedPool::Velmont) {
    // Incremented before use, so the first note has seed 1. The seed is cut to one byte, so the
    // 257th note of a store would repeat the seed of the first.
    ++nf[0];
    const auto seed = static_cast<std::uint8_t>(nf[0]);
    const std::uint32_t index = next_index++;
    const std::uint64_t position = next_position++;
    // Velmont has its own note type and store operation. The other pools share the Tesmara note
    // type below and differ only in the pool argument, which is how a Harvenel note is made.
    if (pool == ShieldedPool::Velmont) {
      // A failing ASSERT leaves only add(), not the calling test, which runs on with the note
      // missing; look at the first failure reported.
      ASSERT_TRUE(wallet::put_velmont_received_note(
          conn(), network(),
          wallet::ScannedNoteOutput<velmont_crypto::Note>{id, velmont_note(account.keys, false, value, seed), index,
                                                          nf, false, position, wallet::KeyScope::External},
          rx, 80, std::nullopt));
      return;
    }
    ASSERT_TRUE(wallet::put_received_tesmara_note(
        conn(), network(), pool,
        wallet::ScannedNoteOutput<tesmara::Note>{id, tesmara_note(account.keys, false, value, seed), index, nf, false,
                                                 position, wallet::KeyScope::External},
        rx, 80, std::nullopt));
  }
  platform::Result<dcb::Proposal, is::SelectionFailure> propose(drp321::TransactionRequest r,
                                                                is::FundingSource funding = {},
                                                                dcb::fees::ChangeStrategy strategy = {}) {
    // Made anew for each call on the same connection, so a proposal sees what was added since the
    // one before.
    wallet::ProposalReader reader(conn(), network());
    return is::select_and_propose({}, network(), reader,
                                  {.target_height = kTarget,
                                   .anchor_height = kAnchor,
                                   .rule = dcb::fees::AnchorBucketRule::for_network(network()),
                                   .policy = kPolicy,
                                   .account = id,
                                   .payments = std::move(r),
                                   .strategy = std::move(strategy),
                                   .funding = std::move(funding),
                                   .proposed_version = std::nullopt});
  }
};

// Sorted, so that the tests compare which notes were chosen and not the order in which they were
// selected. A step without shielded inputs gives an empty list.
std::vector<std::uint64_t> input_values(const dcb::ProposalStep& step) {
  std::vector<std::uint64_t> v;
  if (step.shielded_inputs)
    for (const auto& n : *step.shielded_inputs) v.push_back(n.value.value());
  std::sort(v.begin(), v.end());
  return v;
}

// The payment and fee need 60,000 + 2,000 = 62,000. The 50,000 note falls short, so the 70,000
// note joins it, and 120,000 - 62,000 = 58,000 comes back as change. Both are taken although
// 70,000 alone would do, and the larger notes of the other pools stay untouched.
TEST(TransferProposal, VelmontPaymentSpendsVelmontOnly) {
  ProposalStore s;
  s.add(50'000);
  s.add(70'000);
  s.add(500'000, ShieldedPool::Harvenel);
  s.add(400'000, ShieldedPool::Tesmara);
  auto p = s.propose(request({{velmont_address(), 60'000}}));
  ASSERT_TRUE(p.ok()) << p.error().message();
  ASSERT_EQ(p.value().steps().size(), 1u);
  const auto& step = p.value().steps()[0];
  EXPECT_EQ(input_values(step), (std::vector<std::uint64_t>{50'000, 70'000}));
  for (const auto& n : *step.shielded_inputs) EXPECT_EQ(n.pool, ShieldedProtocol::Velmont);
  EXPECT_EQ(step.pool_by_payment.at(0), ValuePool::velmont());
  EXPECT_EQ(step.balance.fee().value(), 2000u);
  ASSERT_EQ(step.balance.change().size(), 1u);
  EXPECT_EQ(step.balance.change()[0].pool(), ValuePool::velmont());
  EXPECT_EQ(step.balance.change()[0].value.value(), 58'000u);
  EXPECT_EQ(step.anchor_height, kAnchor);
  EXPECT_EQ(p.value().minimum_target_height(), kTarget);
  EXPECT_TRUE(step.transparent_inputs.empty());
  EXPECT_TRUE(p.value().check_block_size_limit().ok());
}

// The address has only a Tesmara receiver, yet the output is made in Harvenel. The larger Velmont
// note is there to show that the choice goes by pool and not by value.
TEST(TransferProposal, TesmaraReceiverPaidInHarvenelFromTesmaraNotes) {
  ProposalStore s;
  s.add(500'000, ShieldedPool::Tesmara);
  s.add(800'000);
  std::array<std::uint8_t, 43> r{};
  r.fill(7);
  auto ua = dravo_address::ParsedAddress::from_unified(
      dravo_address::NetworkType::Regtest,
      dravo_address::container_from_items(dravo_address::Revision::R0,
                                          std::vector<dravo_address::ReceiverItem>{dravo_address::ReceiverItem::tesmara(r)})
          .value());
  auto p = s.propose(request({{ua, 100'000}}));
  ASSERT_TRUE(p.ok()) << p.error().message();
  const auto& step = p.value().steps()[0];
  EXPECT_EQ(step.pool_by_payment.at(0), ValuePool::harvenel());
  // Checked before the optional is dereferenced in the following lines.
  ASSERT_TRUE(step.shielded_inputs.has_value());
  ASSERT_EQ(step.shielded_inputs->size(), 1u);
  EXPECT_EQ((*step.shielded_inputs)[0].pool, ShieldedProtocol::Tesmara);
  ASSERT_EQ(step.balance.change().size(), 1u);
  // Less than the Tesmara value spent may return to Tesmara.
  EXPECT_EQ(step.balance.change()[0].pool(), ValuePool::tesmara());
  // The total covers change and fee, so it has to be 500,000 - 100,000 = 400,000. Written this
  // way, the check holds the value balance without fixing the fee.
  EXPECT_EQ(step.balance.total().value() + 100'000, 500'000u);
}

TEST(TransferProposal, InsufficientFundsCarriesWhatTheWalletHolds) {
  ProposalStore s;
  s.add(50'000);
  s.add(70'000);
  s.add(500'000, ShieldedPool::Harvenel);
  auto p = s.propose(request({{velmont_address(), 10'000'000}}));
  ASSERT_FALSE(p.ok());
  ASSERT_EQ(p.error().kind, FK::InsufficientFunds) << p.error().message();
  // 50,000 + 70,000 + 500,000: the Harvenel note counts as available here, although the payment
  // that succeeds in the first test leaves that pool alone.
  EXPECT_EQ(p.error().available.value(), 620'000u);
  // The required amount is more than the payment because it includes the fee; only the lower bound
  // is checked.
  EXPECT_GT(p.error().required.value(), 10'000'000u);
  EXPECT_EQ(p.error().to_backend_error().kind, dcb::WalletBackendError::Kind::InsufficientBalance);
}

// The three smaller notes add up to 90,000 and could pay the 62,000 needed, but none of them can
// do so alone. With covering_note set, the single note of 100,000 has to be chosen instead of a
// combination.
TEST(TransferProposal, CoveringNoteAlone) {
  ProposalStore s;
  s.add(20'000);
  s.add(30'000);
  s.add(40'000);
  s.add(100'000);
  is::FundingSource funding;
  funding.covering_note = true;
  auto p = s.propose(request({{velmont_address(), 60'000}}), funding);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(input_values(p.value().steps()[0]), (std::vector<std::uint64_t>{100'000}));
}

// A TEX recipient is paid from a transparent input only, so the shielded funds first go to an
// ephemeral transparent output, and a second transaction spends that output to the recipient.
TEST(TransferProposal, TexPaymentTakesTwoSteps) {
  ProposalStore s;
  s.add(100'000);
  auto p = s.propose(request({{velmont_address(), 10'000}, {transparent_address(true), 50'000}}));
  ASSERT_TRUE(p.ok()) << p.error().message();
  const auto& steps = p.value().steps();
  ASSERT_EQ(steps.size(), 2u);
  // The second transaction: one ephemeral P2PKH input and one P2PKH output, the grace fee.
  EXPECT_EQ(steps[1].balance.fee().value(), 2000u);
  // The ephemeral output is sized to be used up exactly, so nothing is left to return.
  EXPECT_TRUE(steps[1].balance.change().empty());
  // Stays empty if no ephemeral entry is found, which makes the comparison below fail instead of
  // reading a missing value.
  std::optional<std::uint64_t> ephemeral;
  for (const auto& c : steps[0].balance.change())
    if (c.target == dcb::ChangeEntry::Target::EphemeralTransparent) ephemeral = c.value.value();
  // The 50,000 payment plus the second step's fee of 2,000, which the first step has to fund in
  // advance.
  EXPECT_EQ(ephemeral, 52'000u);
  // The first step keeps only the Velmont payment. The TEX payment, second in the original
  // request, is payment 0 of the second step.
  EXPECT_EQ(steps[0].request.size(), 1u);
  EXPECT_EQ(steps[1].request.at(0).recipient, transparent_address(true));
  // The second step's only input refers back to an output of the first, and output_pool resolves
  // that reference to the transparent pool.
  ASSERT_EQ(steps[1].inputs_from_prior_steps.size(), 1u);
  EXPECT_EQ(p.value().output_pool(steps[1].inputs_from_prior_steps[0]), ValuePool::transparent());

  // A request of TEX payments alone: the first step pays nobody but the ephemeral output.
  auto only = s.propose(request({{transparent_address(true), 70'000}}));
  // The same 100,000 note backs this proposal as well, since proposing does not mark it as spent.
  ASSERT_TRUE(only.ok()) << only.error().message();
  ASSERT_EQ(only.value().steps().size(), 2u);
  EXPECT_TRUE(only.value().steps()[0].request.empty());
  const auto& change = only.value().steps()[0].balance.change();
  ASSERT_FALSE(change.empty());
  // The ephemeral entry comes last in the change list, after any shielded change.
  EXPECT_EQ(change.back().target, dcb::ChangeEntry::Target::EphemeralTransparent);
  EXPECT_EQ(change.back().value.value(), 70'000u + only.value().steps()[1].balance.fee().value());
}

// The same 200,000 output is offered under three funding settings: none, any address, and a list
// that leaves its address out.
TEST(TransferProposal, TransparentFunding) {
  ProposalStore s;
  const std::int64_t address = s.address(s.acct, 1);
  const std::int64_t funding_tx = s.tx(2, {.mined = 80});
  s.utxo({.tx = funding_tx, .index = 0, .address = address, .value = 200'000});

  // Without transparent funding the output is never spent.
  auto none = s.propose(request({{transparent_address(false), 60'000}}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind, FK::InsufficientFunds);
  // The output is not even counted as available, so the error does not hint at funds that this
  // funding source cannot reach.
  EXPECT_EQ(none.error().available.value(), 0u);

  // The default selector: an ordinary received output is spendable.
  is::FundingSource funding;
  funding.transparent = is::TransparentMode::Any;
  auto p = s.propose(request({{transparent_address(false), 60'000}}), funding);
  ASSERT_TRUE(p.ok()) << p.error().message();
  const auto& step = p.value().steps()[0];
  ASSERT_EQ(step.transparent_inputs.size(), 1u);
  EXPECT_EQ(step.transparent_inputs[0].value.value(), 200'000u);
  // With transparent inputs alone the shielded list is absent, not merely empty.
  EXPECT_FALSE(step.shielded_inputs.has_value());
  // A shielded change output after Harvenel activation goes to Harvenel.
  ASSERT_EQ(step.balance.change().size(), 1u);
  EXPECT_EQ(step.balance.change()[0].pool(), ValuePool::harvenel());
  // Change and fee together make up 200,000 - 60,000 = 140,000.
  EXPECT_EQ(step.balance.total().value() + 60'000, 200'000u);

  // Listed mode with an address that received nothing finds nothing.
  funding.transparent = is::TransparentMode::Listed;
  // A different address from the one that received the output above.
  funding.listed = {s.taddr(9)};
  auto listed = s.propose(request({{transparent_address(false), 60'000}}), funding);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().kind, FK::InsufficientFunds);
}

// One mature coinbase output, one received output and one whose transaction's block position is unknown
// (counted as received), against each selector: as the store reads the query's byte, and as the driver
// passes a funding source's selector to it.
TEST(TransferProposal, CoinbaseSelectorTable) {
  ProposalStore s;
  const std::int64_t address = s.address(s.acct, 1);
  // Index 0 in the block marks a coinbase transaction. Its height is 101 - 100 = 1, which gives it
  // exactly the 100 blocks that coinbase maturity asks for at the target height.
  s.utxo({.tx = s.tx(2, {.mined = kTarget - 100, .tx_index = 0}), .index = 0, .address = address, .value = 300'000});
  s.utxo({.tx = s.tx(3, {.mined = 80, .tx_index = 2}), .index = 0, .address = address, .value = 200'000});
  s.utxo({.tx = s.tx(4, {.mined = 80}), .index = 1, .address = address, .value = 50'000});
  using Selector = is::CoinbaseSelector;
  struct Case {
    const char* name;
    std::uint8_t query_byte;
    // Values in ascending order, because the rows are sorted before they are compared.
    std::optional<std::vector<std::uint64_t>> expected;  // none: refused
  };
  // The query stores the selector plus one, which leaves byte 0 for no selector at all. The sum is
  // cut back to one byte, so 255 + 1 = 256 would become 0 and be refused.
  const auto byte = [](Selector x) { return static_cast<std::uint8_t>(static_cast<std::uint8_t>(x) + 1); };
  const Case cases[] = {
      {"any", byte(Selector::Any), std::vector<std::uint64_t>{50'000, 200'000, 300'000}},
      {"coinbase only", byte(Selector::CoinbaseOnly), std::vector<std::uint64_t>{300'000}},
      {"non-coinbase only", byte(Selector::NonCoinbaseOnly), std::vector<std::uint64_t>{50'000, 200'000}},
      {"byte 0 (a selector of 255 wrapped)", 0, std::nullopt},
      {"byte 4", 4, std::nullopt},
      {"byte 255", 255, std::nullopt},
  };
  wallet::ProposalReader reader(s.conn(), s.network());
  for (const auto& c : cases) {
    is::TransparentOutputQuery q;
    q.account = s.id;
    q.target_height = kTarget;
    q.policy = kPolicy;
    q.coinbase = c.query_byte;
    // Far above the 550,000 that the three outputs hold, and max_rows is above their number, so
    // neither limit can cut the list short.
    q.target = dribs(10'000'000);
    q.max_rows = 100;
    auto rows = reader.spendable_transparent_outputs(q);
    if (!c.expected) {
      ASSERT_FALSE(rows.ok()) << c.name;
      EXPECT_EQ(rows.error().text, "Unknown coinbase selector: " + std::to_string(c.query_byte)) << c.name;
      continue;
    }
    ASSERT_TRUE(rows.ok()) << c.name << ": " << rows.error().text;
    std::vector<std::uint64_t> values;
    for (const auto& o : *rows) values.push_back(o.value.value());
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, *c.expected) << c.name;

    // The driver over the same store: everything the selector admits is offered, and a payment of more
    // than that fails with exactly that much available.
    if (c.query_byte == 0 || c.query_byte > 3) continue;
    is::FundingSource funding;
    funding.transparent = is::TransparentMode::Any;
    // Undoes the shift of byte(): query byte 2 is the selector with value 1. Bytes outside 1 to 3
    // were skipped before this point.
    funding.coinbase_selector = static_cast<Selector>(c.query_byte - 1);
    // More than all three outputs together, so each selector runs into a shortfall and reports
    // what it could reach: 550,000 for any, 300,000 for coinbase only and 250,000 for the rest.
    auto p = s.propose(request({{velmont_address(), 1'000'000}}), funding);
    ASSERT_FALSE(p.ok()) << c.name;
    ASSERT_EQ(p.error().kind, FK::InsufficientFunds) << c.name << ": " << p.error().message();
    std::uint64_t total = 0;
    for (auto v : *c.expected) total += v;
    EXPECT_EQ(p.error().available.value(), total) << c.name;
  }
}

TEST(TransferProposal, StoreErrorsPassThrough) {
  ProposalStore s;
  s.add(50'000);
  s.exec("DROP VIEW IF EXISTS v_received_outputs");
  // Dropped only after the note is stored, so add() succeeds and the first statement to miss the
  // table is one run for the proposal.
  s.exec("DROP TABLE velmont_received_note_spends");
  auto p = s.propose(request({{velmont_address(), 10'000}}));
  ASSERT_FALSE(p.ok());
  // A failed read has to stay distinct from a shortfall, or a broken database would look like an
  // empty wallet.
  EXPECT_EQ(p.error().kind, FK::Store);
  EXPECT_NE(p.error().message().find("The underlying datasource produced the following error: "), std::string::npos);
}

}  // namespace proposal_read_test
}  // namespace dravo_client_sqlite::testing
