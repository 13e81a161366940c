// The privacy policy a proposal requires, and the outputs a shielding proposal draws from.
#include <gtest/gtest.h>

#include <map>

#include "dravo_client_backend/data_api/shielding_sources.hpp"
#include "dravo_client_backend/privacy_policy.hpp"
#include "fixtures.hpp"

namespace privacy_sources_test {

using namespace dravo_client_backend;
using namespace dcb_test;
using PP = PrivacyPolicy;

// Two steps: the first pays nothing but an ephemeral output, the second a TEX recipient.
Proposal two_steps() {
  // The amounts balance across both steps: the 55,000 note pays 52,000 of ephemeral output and a
  // 3,000 fee, and that 52,000 then covers the 50,000 payment and a 2,000 fee.
  auto balance = TransferBalance::create({ChangeEntry::ephemeral_transparent(dribs(52'000))}, dribs(3000)).value();
  drp321::TransactionRequest none;
  auto first = ProposalStep::build({}, none, {}, {}, std::vector<SpendableNote>{note(ShieldedProtocol::Velmont, 55'000, 1)},
                                   1, {}, balance, false, false).value();
  drp321::TransactionRequest tex_request{{0, pay(tex(), 50'000)}};
  // The first step is handed over as a prior step so that the reference to its change output 0 can
  // be resolved.
  auto second = ProposalStep::build({first}, tex_request, {{0, ValuePool::transparent()}}, {}, std::nullopt, 1,
                                    {StepOutput::change(0, 0)}, TransferBalance::create({}, dribs(2000)).value(), false,
                                    false).value();
  return Proposal::with_steps({}, 10, {first, second}).value();
}

TEST(PrivacyPolicy, JoinOfTheSteps) {
  struct Case {
    std::optional<PP> first, second;
    PP joined;
  };
  // Policies that do not cover one another join to the lowest one covering both: revealed senders
  // with revealed recipients gives fully transparent. Linking addresses already covers revealed
  // senders, but joined with revealed recipients it leaves only NoPrivacy. A step without a
  // requirement adds nothing, and with none at all the result is FullPrivacy.
  const Case cases[] = {
      {PP::AllowRevealedRecipients, PP::AllowRevealedSenders, PP::AllowFullyTransparent},
      {PP::AllowRevealedSenders, PP::AllowRevealedRecipients, PP::AllowFullyTransparent},
      {PP::AllowRevealedSenders, PP::AllowLinkingAccountAddresses, PP::AllowLinkingAccountAddresses},
      {PP::AllowFullyTransparent, PP::AllowLinkingAccountAddresses, PP::NoPrivacy},
      {PP::AllowLinkingAccountAddresses, PP::AllowRevealedRecipients, PP::NoPrivacy},
      {std::nullopt, PP::AllowRevealedAmounts, PP::AllowRevealedAmounts},
      {std::nullopt, std::nullopt, PP::FullPrivacy},
  };
  const Proposal p = two_steps();
  for (const auto& c : cases) {
    // The steps are told apart by their requests: the first has no payments and takes the first
    // column, the second pays the TEX address and takes the other.
    auto requirement = [&](const ProposalStep& s) { return s.request.empty() ? c.first : c.second; };
    EXPECT_EQ(proposal_privacy_policy(p, requirement), c.joined);
  }
  // The join is symmetric and idempotent, with FullPrivacy below and NoPrivacy above everything.
  for (int a = 0; a < 7; ++a) {
    // The loops cast the integers 0 to 6 to policies, so their bounds have to follow the enum if
    // it grows.
    const auto pa = static_cast<PP>(a);
    EXPECT_EQ(privacy_policy_join(pa, pa), pa);
    EXPECT_EQ(privacy_policy_join(pa, PP::FullPrivacy), pa);
    EXPECT_EQ(privacy_policy_join(pa, PP::NoPrivacy), PP::NoPrivacy);
    for (int b = 0; b < 7; ++b) EXPECT_EQ(privacy_policy_join(pa, static_cast<PP>(b)), privacy_policy_join(static_cast<PP>(b), pa));
  }
}

// Per-address answers; one address can be made to fail. The backend sits below the store.
class SourcesDb : public data_api::WalletDb {
 public:
  std::map<dravo_transparent::TransparentAddress, std::vector<data_api::SpendableUtxo>> outputs;
  std::optional<dravo_transparent::TransparentAddress> failing;
  // Records the lookups in call order, so a test can see where the collection stopped.
  std::vector<dravo_transparent::TransparentAddress> queried;
  platform::Result<std::vector<data_api::SpendableUtxo>, StoreError> spendable_transparent_outputs(
      const dravo_transparent::TransparentAddress& address, std::uint32_t, const ConfirmationsPolicy&,
      data_api::CoinbaseFilter, const data_api::InputLockOptions&) override {
    // The address is recorded before the failure check, so a failing lookup also shows up in the
    // list.
    queried.push_back(address);
    // An unset optional equals no address, so lookups succeed until a test sets one to fail.
    if (failing == address) return platform::err(StoreError{"disk I/O error"});
    // An address without an entry gets an empty list from the map, which counts as success with no
    // outputs.
    return outputs[address];
  }
};

TEST(ShieldingSources, ConcatenatedInAddressOrder) {
  const auto a = dravo_transparent::TransparentAddress::public_key_hash(filled<20>(1));
  const auto b = dravo_transparent::TransparentAddress::public_key_hash(filled<20>(2));
  const auto c = dravo_transparent::TransparentAddress::script_hash(filled<20>(3));
  // The index doubles as a label: the test identifies outputs by it alone, and the value follows
  // as 1000 plus the index.
  auto utxo_at = [](const dravo_transparent::TransparentAddress& addr, std::uint32_t index) {
    data_api::SpendableUtxo u;
    u.outpoint.index = index;
    u.value = dribs(1000 + index);
    u.address = addr;
    return u;
  };
  SourcesDb db;
  db.outputs[a] = {utxo_at(a, 1), utxo_at(a, 2)};
  db.outputs[c] = {utxo_at(c, 3)};
  // The addresses are passed in an order that differs from the order they were created in. The
  // result must follow the request, so c's output 3 comes before a's 1 and 2, and b adds nothing.
  auto r = data_api::collect_shielding_sources(db, {c, b, a}, 100, {});
  ASSERT_TRUE(r.ok());
  std::vector<std::uint32_t> order;
  for (const auto& o : r.value()) order.push_back(o.outpoint.index);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 1, 2}));
  EXPECT_TRUE(data_api::collect_shielding_sources(db, {}, 100, {}).value().empty());

  db.failing = b;
  // Drops the lookups of the successful calls, so that the list below holds those of the failing
  // call alone.
  db.queried.clear();
  auto failed = data_api::collect_shielding_sources(db, {a, b, c}, 100, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "disk I/O error");
  // The first error ends the collection: c is not queried after b fails, and the outputs already
  // found for a are not returned as a partial result.
  EXPECT_EQ(db.queried, (std::vector<dravo_transparent::TransparentAddress>{a, b}));
}

}  // namespace privacy_sources_test
