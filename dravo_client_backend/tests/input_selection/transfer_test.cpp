// The transfer driver's own rules: the version gate, payment routing, the selectable pool order and the
// checks it makes on what the store returns. The store here is scripted: a real wallet file cannot return
// an excluded note or a note of a pool it was not asked for, and the gates must fail before any read.
// The driver over a real wallet file is tested with the store.
#include <gtest/gtest.h>

#include "../fixtures.hpp"
#include "dravo_client_backend/data_api/wallet/input_selection/transfer.hpp"

namespace transfer_test {

using namespace dravo_client_backend;
using namespace dravo_client_backend::data_api::input_selection;
using namespace dcb_test;
using dravo_primitives::TxVersion;
using dravo_protocol::NetworkUpgrade;
using FK = SelectionFailure::Kind;
using PK = ProposalValidationError::Kind;
using SK = SelectorError::Kind;

// Upgrades up to `last` active at height 100, the later ones never.
dravo_protocol::WalletNetwork network_through(NetworkUpgrade last) {
  dravo_protocol::WalletNetwork::RegtestHeights h;
  // Relies on the enumerators being declared in activation order, since each one serves as an
  // index into the heights. Entries past `last` keep their empty default.
  for (std::size_t i = 0; i < h.size(); ++i)
    if (i <= static_cast<std::size_t>(last)) h[i] = 100u;
  return dravo_protocol::WalletNetwork::regtest(h);
}

// Plays both the wallet and the read handed to the driver, so one object counts the reads, records
// the note queries and supplies the answers. It applies none of a query's limits except the list
// of pools, which lets a test return what a correct store would not and see whether the driver
// notices.
struct ScriptedStore final : WalletRead, ProposalRead {
  PoolNotes notes;
  std::optional<SpendableNote> stray;  // returned in the Velmont list whatever was asked
  // The pools of each note query, in the order the driver gave them; the first entry belongs to
  // the first query.
  std::vector<std::vector<ShieldedProtocol>> asked;
  // Stays 0 when a rule refuses the request before any wallet read is opened.
  int reads = 0;

  void with_wallet_read(const std::function<void(ProposalRead&)>& read) override {
    ++reads;
    read(*this);
  }
  platform::Result<std::vector<SpendableTransparentOutput>, StoreError> spendable_transparent_outputs(
      const TransparentOutputQuery&) override {
    // No transparent funds are ever found, so proposals here must be paid for with shielded notes.
    return std::vector<SpendableTransparentOutput>{};
  }
  platform::Result<PoolNotes, StoreError> spendable_notes(const NoteQuery& q) override {
    asked.push_back(q.pools);
    PoolNotes out;
    // Copies the lists of the requested pools and ignores the exclusions, so a note the driver has
    // ruled out comes back on the next query.
    for (auto p : q.pools) out.of(p) = notes.of(p);
    if (stray) out.velmont.push_back(*stray);
    return out;
  }
  platform::Result<std::optional<SpendableNote>, StoreError> covering_note(const NoteQuery&) override {
    return std::optional<SpendableNote>{};
  }
  platform::Result<fees::WalletNoteMeta, StoreError> note_meta(const AccountUuid&, Dribs, std::uint32_t,
                                                               std::span<const fees::NoteRef>) override {
    // The account can receive change in every pool, so a failure in these tests does not come from
    // change that has nowhere to go.
    return fees::WalletNoteMeta{0, Dribs{}, true, true, fees::TransparentChangeAddress::P2pkh};
  }
};

SpendableNote stored(ShieldedProtocol pool, std::uint64_t value, std::int64_t ref) {
  // The txid takes just the low byte of the reference. The references used here are below 256, so
  // both stay distinct.
  auto n = note(pool, value, static_cast<std::uint8_t>(ref));
  n.note_ref = ref;
  return n;
}

// Every pool holds one note of 1,000,000, enough by itself for a payment of 5,000 and its fee. The
// route and the pool order therefore follow from the driver's rules and not from a shortage of
// funds.
ScriptedStore rich_store() {
  ScriptedStore s;
  s.notes.velmont = {stored(ShieldedProtocol::Velmont, 1'000'000, 1)};
  s.notes.tesmara = {stored(ShieldedProtocol::Tesmara, 1'000'000, 2)};
  s.notes.harvenel = {stored(ShieldedProtocol::Harvenel, 1'000'000, 3)};
  return s;
}

platform::Result<Proposal, SelectionFailure> propose(ScriptedStore& store, const dravo_protocol::WalletNetwork& net,
                                                     std::vector<drp321::Payment> payments,
                                                     std::optional<TxVersion> version = std::nullopt,
                                                     FundingSource funding = {}) {
  drp321::TransactionRequest r;
  std::uint32_t i = 0;
  // Payments are numbered from 0 in the order given; these numbers are the keys of
  // `pool_by_payment` and the index quoted in error texts.
  for (auto& p : payments) r.emplace(i++, std::move(p));
  return select_and_propose({}, net, store,
                            {.target_height = 150,
                             .anchor_height = 147,
                             .rule = fees::AnchorBucketRule{0, 0, 144},
                             .policy = ConfirmationsPolicy{},
                             .account = {},
                             .payments = std::move(r),
                             .strategy = fees::ChangeStrategy{},
                             .funding = std::move(funding),
                             .proposed_version = version});
}

// A unified address is routed by the active upgrades and the requested version together. With no
// version its Tesmara receiver is paid in Harvenel once Nu6_3 is active and in Tesmara before
// that. V4 leaves Velmont as the route, so an address with no Velmont receiver has nothing usable,
// while V5 after Nu6_3 is refused even though a Velmont receiver is present. A version unknown to
// the active branch fails whatever the address is.
TEST(TransferDriver, VersionGateAndRouting) {
  const auto nu6_3 = network_through(NetworkUpgrade::Nu6_3);
  const auto nu6_2 = network_through(NetworkUpgrade::Nu6_2);
  const auto both = unified(true, true);
  struct Case {
    const char* name;
    // Points at the networks declared above, which must outlive the cases.
    const dravo_protocol::WalletNetwork* net;
    drp321::Payment payment;
    std::optional<TxVersion> version;
    // Set when the proposal should succeed, while `failure` is set when it should not; each case
    // fills exactly one of the two.
    std::optional<ValuePool> pool;   // the route when the proposal succeeds
    std::optional<FK> failure;
    std::string text;                // the failure's display text
  };
  const std::vector<Case> cases = {
      {"V4 in Nu6_3 passes the gate", &nu6_3, pay(velmont(), 5000), TxVersion::v4(), ValuePool::velmont(), {}, ""},
      {"V6 in Nu6_2", &nu6_2, pay(velmont(), 5000), TxVersion::v6(), {}, FK::Proposal,
       "Input selection attempted to construct an invalid proposal: The requested transaction version is incompatible "
       "with consensus branch Nu6_2"},
      {"UA with V4 goes to Velmont", &nu6_3, pay(both, 5000), TxVersion::v4(), ValuePool::velmont(), {}, ""},
      {"UA without a version goes to Harvenel", &nu6_3, pay(both, 5000), std::nullopt, ValuePool::harvenel(), {}, ""},
      {"UA before NU6.3 goes to Tesmara", &nu6_2, pay(both, 5000), std::nullopt, ValuePool::tesmara(), {}, ""},
      {"UA with V5 after NU6.3", &nu6_3, pay(both, 5000), TxVersion::v5(), {}, FK::Proposal,
       "Input selection attempted to construct an invalid proposal: After NU6.3 activation, a payment to an Tesmara "
       "receiver requires a version 6 (Harvenel) transaction, but version V5 was requested."},
      {"Tesmara-only UA with V4", &nu6_3, pay(unified(true, false), 5000), TxVersion::v4(), {}, FK::Selector,
       "Note selection encountered the following error: Unified address contains no supported receivers."},
      {"UA with a P2PKH receiver only", &nu6_3, pay(unified(false, false, true), 5000), std::nullopt,
       ValuePool::transparent(), {}, ""},
      {"no amount", &nu6_3, pay(velmont(), std::nullopt), std::nullopt, {}, FK::Proposal,
       "Input selection attempted to construct an invalid proposal: Payment amount not specified for requested payment "
       "at index 0."},
      {"another network", &nu6_3, pay(ParsedAddress::velmont(NetworkType::Test, filled<43>(1)), 5000), std::nullopt, {},
       FK::Address, "An error occurred decoding the address from a payment request: Address is for Test but we "
       "expected Regtest."},
      // Transparent encodings have no regtest form, so a test-network one pays on regtest as creation accepts it.
      {"test-network P2PKH on regtest", &nu6_3, pay(ParsedAddress::p2pkh(NetworkType::Test, filled<20>(2)), 5000),
       std::nullopt, ValuePool::transparent(), {}, ""},
      {"main-network P2PKH on regtest", &nu6_3, pay(ParsedAddress::p2pkh(NetworkType::Main, filled<20>(2)), 5000),
       std::nullopt, {}, FK::Address,
       "An error occurred decoding the address from a payment request: Address is for Main but we expected Regtest."},
  };
  for (const auto& c : cases) {
    auto store = rich_store();
    auto p = propose(store, *c.net, {c.payment}, c.version);
    if (c.failure) {
      ASSERT_FALSE(p.ok()) << c.name;
      EXPECT_EQ(p.error().kind, *c.failure) << c.name;
      EXPECT_EQ(p.error().message(), c.text) << c.name;
      EXPECT_EQ(store.reads, 0) << c.name << ": the rule fails before any store read";
      continue;
    }
    ASSERT_TRUE(p.ok()) << c.name << ": " << p.error().message();
    EXPECT_EQ(p.value().steps()[0].pool_by_payment.at(0), *c.pool) << c.name;
    // The requested version must be carried over as given, and no version must stay no version
    // rather than become a chosen one.
    EXPECT_EQ(p.value().proposed_version(), c.version) << c.name;
  }
}

TEST(TransferDriver, TransparentTotalAboveTheMoneySupply) {
  auto store = rich_store();
  FundingSource funding;
  funding.transparent = TransparentMode::Any;
  const std::uint64_t max = dravo_protocol::kMaxMoney;
  // Either payment is a valid amount, but their sum is one drib above the largest one and cannot
  // be represented.
  auto p = propose(store, network_through(NetworkUpgrade::Nu6_3), {pay(velmont(), max), pay(velmont(), 1)},
                   std::nullopt, funding);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().kind, FK::InsufficientFunds);
  EXPECT_EQ(p.error().available.value(), 0u);
  // The reported need is held at the maximum, as max + 1 is not a valid amount. Nothing has been
  // read yet, hence 0 available.
  EXPECT_EQ(p.error().required.value(), max);
  EXPECT_EQ(store.reads, 0);
}

// Pools are asked for in an order set by the payments. With Velmont payments alone Velmont comes
// first, which keeps the value in its pool. Once a payment goes to an action pool, Harvenel and
// Tesmara come before Velmont. A pool the funding source does not allow drops out: without
// Harvenel the last case pays in Tesmara and asks for that pool first.
TEST(TransferDriver, SelectablePoolOrder) {
  using SP = ShieldedProtocol;
  struct Case {
    std::vector<drp321::Payment> payments;
    std::vector<SP> order;
    FundingSource funding;
  };
  FundingSource no_harvenel;
  no_harvenel.allowed_pools = {SP::Velmont, SP::Tesmara};
  const std::vector<Case> cases = {
      {{pay(velmont(), 5000)}, {SP::Velmont, SP::Harvenel, SP::Tesmara}, {}},
      {{pay(velmont(), 5000), pay(unified(true, false), 5000)}, {SP::Harvenel, SP::Tesmara, SP::Velmont}, {}},
      {{pay(unified(true, false), 5000)}, {SP::Tesmara, SP::Velmont}, no_harvenel},
  };
  for (const auto& c : cases) {
    auto store = rich_store();
    auto p = propose(store, network_through(NetworkUpgrade::Nu6_3), c.payments, std::nullopt, c.funding);
    ASSERT_TRUE(p.ok()) << p.error().message();
    ASSERT_FALSE(store.asked.empty());
    // Compared as a sequence, so the same pools in another order would fail. Later queries are not
    // checked.
    EXPECT_EQ(store.asked[0], c.order);
  }
  // Velmont first and holding enough: no action-pool note is spent.
  auto store = rich_store();
  auto p = propose(store, network_through(NetworkUpgrade::Nu6_3), {pay(velmont(), 5000)});
  ASSERT_TRUE(p.ok());
  for (const auto& n : *p.value().steps()[0].shielded_inputs) EXPECT_EQ(n.pool, ShieldedProtocol::Velmont);
}

TEST(TransferDriver, StoreResultsAreChecked) {
  struct Case {
    const char* name;
    SpendableNote stray;
    FundingSource funding;
    SK kind;
  };
  FundingSource velmont_refused;
  // Velmont is not in the query, yet the store still appends the stray note to the Velmont list,
  // so the driver must compare what it got with what it asked for.
  velmont_refused.allowed_pools = {ShieldedProtocol::Tesmara, ShieldedProtocol::Harvenel};
  // Its own pool, Tesmara, is among those asked for by default. The mismatch is between the note's
  // pool and the list it arrives in, so checking the note's pool against the query would not be
  // enough to catch it.
  auto mislabelled = stored(ShieldedProtocol::Tesmara, 1000, 9);
  const Case cases[] = {
      {"a pool not asked for", stored(ShieldedProtocol::Velmont, 1000, 9), velmont_refused, SK::UnrequestedPool},
      {"a note of another pool in the Velmont list", mislabelled, {}, SK::UnrequestedPool},
  };
  for (const auto& c : cases) {
    auto store = rich_store();
    store.stray = c.stray;
    auto p = propose(store, network_through(NetworkUpgrade::Nu6_3), {pay(unified(true, true), 5000)}, std::nullopt,
                     c.funding);
    ASSERT_FALSE(p.ok()) << c.name;
    EXPECT_EQ(p.error().kind, FK::Selector) << c.name;
    EXPECT_EQ(p.error().selector.kind, c.kind) << c.name;
  }
}

TEST(TransferDriver, ExcludedDustNoteReturnedAgain) {
  // Two dust notes beside a paying one: the second is reported uneconomic and excluded; a store that
  // returns it again is refused.
  auto store = rich_store();
  // The payment and the change make two Velmont outputs, which leave room for one dust note beside
  // the large one. The 500 fits there and the 600 is reported, as neither is worth the 1,000 that
  // an action costs. The store then returns the 600 again, and since the same notes would lead to
  // the same report, the driver has to stop with an error.
  store.notes.velmont = {stored(ShieldedProtocol::Velmont, 1'000'000, 1), stored(ShieldedProtocol::Velmont, 500, 5),
                         stored(ShieldedProtocol::Velmont, 600, 6)};
  auto p = propose(store, network_through(NetworkUpgrade::Nu6_3), {pay(velmont(), 5000)});
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().kind, FK::Selector);
  EXPECT_EQ(p.error().selector.kind, SK::ExcludedNoteReturned);
}

TEST(TransferDriver, FailuresWrappedForTheBackend) {
  using WK = WalletBackendError::Kind;
  // Each failure fills just the members that go with its kind; the kind decides which of them
  // `message` and `to_backend_error` draw on.
  SelectionFailure store;
  store.kind = FK::Store;
  store.store = StoreError{"database is locked"};
  SelectionFailure change;
  change.kind = FK::Change;
  change.change.kind = fees::ChangeComputationError::Kind::ChangeNotReceivable;
  change.change.pool = ValuePool::velmont();
  SelectionFailure funds;
  funds.kind = FK::InsufficientFunds;
  funds.available = dribs(5);
  funds.required = dribs(2005);
  const std::vector<std::tuple<SelectionFailure, WK, std::string>> cases = {
      {store, WK::StoreFailure, "The underlying datasource produced the following error: database is locked"},
      {change, WK::ChangeFailure, "Change output generation failed: The account cannot receive change in the Velmont pool."},
      {funds, WK::InsufficientBalance, "Insufficient balance (have 5, need 2005 including fee)"},
  };
  for (const auto& [failure, kind, text] : cases) {
    // The wrapped error is checked by its kind alone, and the text is taken from the failure
    // before wrapping.
    EXPECT_EQ(failure.to_backend_error().kind, kind);
    EXPECT_EQ(failure.message(), text);
  }
}

TEST(TransferDriver, SelectorErrorTexts) {
  // One object is reused, so the amounts set for ChangeAlreadyCovered are still there for the
  // kinds after it, whose texts must not show them. Amounts are printed as plain digits, 10000 for
  // 10'000.
  SelectorError e;
  e.kind = SK::TexUnsupported;
  EXPECT_EQ(e.message(), "Support for transparent-source-only (TEX) addresses requires the transparent-inputs feature.");
  e.kind = SK::ChangeAlreadyCovered;
  e.required = dribs(10'000);
  e.available = dribs(12'000);
  EXPECT_EQ(e.message(), "The change strategy required 10000 of inputs worth 12000, which already cover it.");
  e.kind = SK::UnknownDustInput;
  EXPECT_EQ(e.message(), "The change strategy reported as dust an input it was not given, or none at all.");
  e.kind = SK::ExcludedNoteReturned;
  EXPECT_EQ(e.message(), "The data source returned a note that input selection asked it to exclude.");
  e.kind = SK::UnrequestedPool;
  EXPECT_EQ(e.message(), "The data source returned a note from a pool that input selection did not ask for.");
}

}  // namespace transfer_test
