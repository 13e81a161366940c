// PCDT creation's database work: the single-transaction check, the annotations and the error table.
#include <gtest/gtest.h>

#include "components/database/pcdt_creation.hpp"
#include "dravo_transparent/address.hpp"
#include "wallet_ops_fixture.hpp"

namespace kirrow_core::database {
namespace pcdt_creation_test {

namespace backend = dravo_client_backend;
using Pcdt = testing::WalletOpsFixture;

// Runs the database part of PCDT creation with its proposing, policy and creating steps replaced
// by lambdas, so that each outcome can be forced. The helpers build proposals that balance and
// bare PCDTs with a chosen number of inputs. One test follows the successful path and reads back
// the proprietary fields written for the signer; another makes each step fail in turn and compares
// the RPC error. The last test calls the hint writer directly, for a case with fewer inputs than
// hints.
backend::SpendableTransparentOutput input_at(const store::TransparentAddress& address, std::uint32_t n) {
  backend::SpendableTransparentOutput o;
  o.outpoint.txid.fill(static_cast<std::uint8_t>(n + 1));
  o.outpoint.index = n;
  o.value = dravo_protocol::dribs_const_from_u64(10'000);
  o.script = dravo_transparent::transparent_address_script_bytes(address);
  return o;
}

// Expects at least one input made by input_at, since it counts 10,000 for each. Inputs must equal
// change plus the fee of 1,000: three inputs give 30,000 = 29,000 + 1,000. With no inputs the
// unsigned subtraction would wrap around.
backend::ProposalStep step_spending(std::vector<backend::SpendableTransparentOutput> inputs) {
  const std::uint64_t total = 10'000 * inputs.size();
  auto balance = backend::TransferBalance::create(
                     {backend::ChangeEntry::internal_transparent(dravo_protocol::dribs_const_from_u64(total - 1000))},
                     dravo_protocol::dribs_const_from_u64(1000))
                     .value();
  auto step = backend::ProposalStep::build({}, {}, {}, std::move(inputs), std::nullopt, 100, {}, std::move(balance),
                                           false, false);
  // ASSERT macros work only in functions returning void, so a proposal that cannot be built ends
  // the test by an exception.
  if (!step) throw std::runtime_error(step.error().message());
  return std::move(*step);
}

backend::Proposal proposal_of(std::vector<backend::ProposalStep> steps) {
  auto p = backend::Proposal::with_steps({}, 100, std::move(steps));
  if (!p) throw std::runtime_error(p.error().message());
  return std::move(*p);
}

// Gives default inputs with no proprietary fields, so whatever the tests find there was written by
// the code under test.
pcdt::Pcdt pcdt_with_inputs(std::size_t n) {
  pcdt::Pcdt p;
  p.transparent.inputs.resize(n);
  return p;
}

pcdt::Bytes bytes(std::string_view s) { return pcdt::Bytes(s.begin(), s.end()); }

TEST_F(Pcdt, AnnotatesThePolicyTheDerivationAndTheInputsWhoseAddressesTheAccountKnows) {
  create(1);
  const auto acct = create(1);  // the seed's second account: index 1
  ASSERT_TRUE(write_wallet_chain_tip(c, 100).ok());
  auto reserved = write_wallet_reserve_internal(c, acct.account.uuid, 2);
  ASSERT_TRUE(reserved.ok()) << reserved.error().text();
  std::array<std::uint8_t, 20> stranger{};
  stranger.fill(0x5a);
  // The reserved addresses are used in reverse order with a stranger between them. Hints assigned
  // by position or by order of reservation, rather than by the address of each input, would end up
  // on the wrong inputs.
  const auto proposal = proposal_of({step_spending({input_at((*reserved)[1].first, 0),
                                                    input_at(store::TransparentAddress::public_key_hash(stranger), 1),
                                                    input_at((*reserved)[0].first, 2)})});
  // The three steps are propose, name the required policy, and create the PCDT. The number of
  // inputs created must equal that of the proposal, here 3, or the work ends with a count
  // mismatch.
  PcdtCreationSteps steps{
      [&](DbConnection&) -> platform::Result<backend::Proposal, RpcError> { return proposal; },
      [](const backend::Proposal&) { return PrivacyPolicy::AllowRevealedSenders; },
      [](DbConnection&, const backend::Proposal&) -> platform::Result<pcdt::Pcdt, PcdtCreateError> {
        return pcdt_with_inputs(3);
      }};
  auto r = pcdt_create_db_work(c, {acct.account.uuid, *acct.account.derivation()}, steps);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->required_policy, PrivacyPolicy::AllowRevealedSenders);
  const auto& global = r->pcdt.global.proprietary;
  EXPECT_EQ(global.at("kirrow.v1.privacy_policy"), bytes("AllowRevealedSenders"));
  const auto& fp = acct.account.derivation()->seed_fingerprint.bytes;
  EXPECT_EQ(global.at("kirrow.v1.seed_fingerprint"), pcdt::Bytes(fp.begin(), fp.end()));
  // Numbers are stored as four bytes, lowest first, so account index 1 becomes 1, 0, 0, 0.
  EXPECT_EQ(global.at("kirrow.v1.account_index"), (pcdt::Bytes{1, 0, 0, 0}));
  const auto& inputs = r->pcdt.transparent.inputs;
  const auto hint = [&](std::size_t n, const char* key) { return inputs[n].proprietary.at(key); };
  // Both known inputs carry scope 1, as both addresses were reserved as internal ones.
  EXPECT_EQ(hint(0, "kirrow.v1.scope"), (pcdt::Bytes{1, 0, 0, 0}));
  EXPECT_EQ(hint(2, "kirrow.v1.scope"), (pcdt::Bytes{1, 0, 0, 0}));
  // Splits the child index into the same low-byte-first form; 258, for example, would give 2, 1,
  // 0, 0.
  const auto index_of = [&](std::size_t k) {
    const auto i = (*reserved)[k].second.child_index.value();
    return pcdt::Bytes{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i >> 16),
                       static_cast<std::uint8_t>(i >> 24)};
  };
  EXPECT_EQ(hint(0, "kirrow.v1.address_index"), index_of(1));
  EXPECT_EQ(hint(2, "kirrow.v1.address_index"), index_of(0));
  EXPECT_TRUE(inputs[1].proprietary.empty());  // the stranger's input is left as it was

  // An account without a derivation records the policy alone.
  auto imported = pcdt_create_db_work(c, {acct.account.uuid, std::nullopt}, steps);
  ASSERT_TRUE(imported.ok());
  // Neither the seed fingerprint nor the account index is written, which leaves the policy as the
  // sole global entry.
  EXPECT_EQ(imported->pcdt.global.proprietary.size(), 1u);
}

TEST_F(Pcdt, EachFailingStepEndsWithItsRpcError) {
  const auto acct = create(1);
  ASSERT_TRUE(write_wallet_chain_tip(c, 100).ok());
  std::array<std::uint8_t, 20> h{};
  // All calls share h, which is refilled each time; the hash is used before the next call
  // overwrites it.
  const auto one = [&](std::uint8_t fill, std::uint32_t n) {
    h.fill(fill);
    return input_at(store::TransparentAddress::public_key_hash(h), n);
  };
  const auto single = proposal_of({step_spending({one(1, 0)})});
  // The steps use different outpoints, so this proposal is refused for its number of transactions
  // and not for spending an output twice.
  const auto two_steps = proposal_of({step_spending({one(1, 0)}), step_spending({one(2, 1)})});
  // The returned lambda holds its own copy of the proposal, so it does not depend on the argument
  // staying alive.
  const auto proposing = [](const backend::Proposal& p) {
    return [p](DbConnection&) -> platform::Result<backend::Proposal, RpcError> { return p; };
  };
  const auto policy = [](const backend::Proposal&) { return PrivacyPolicy::FullPrivacy; };
  // The input count is a parameter so that a case can return a PCDT that disagrees with its
  // one-input proposal.
  const auto creating = [](std::size_t inputs) {
    return [inputs](DbConnection&, const backend::Proposal&) -> platform::Result<pcdt::Pcdt, PcdtCreateError> {
      return pcdt_with_inputs(inputs);
    };
  };
  struct Case {
    const char* name;
    PcdtCreationSteps steps;
    RpcError expected;
  };
  // The cases follow the order of the work, each letting the earlier steps succeed. The lookup
  // case has to stay last: it renames the addresses table and does not put it back, so a later
  // case would run against a broken wallet.
  const Case cases[] = {
      {"proposal refused",
       {[](DbConnection&) -> platform::Result<backend::Proposal, RpcError> {
          return platform::err(RpcError{-6, "Failed to propose transaction: insufficient funds"});
        },
        policy, creating(1)},
       {-6, "Failed to propose transaction: insufficient funds"}},
      {"two transactions",
       {proposing(two_steps), policy, creating(1)},
       {-8, "This payment requires more than one transaction, which a PCDT cannot\nrepresent. Use z_sendmany instead."}},
      {"creation failed",
       {proposing(single), policy,
        [](DbConnection&, const backend::Proposal&) -> platform::Result<pcdt::Pcdt, PcdtCreateError> {
          return platform::err(PcdtCreateError(pcdt_create_error::BackendRefused{"no anchor"}));
        }},
       {-4, "Failed to create PCDT: no anchor"}},
      {"input count differs", {proposing(single), policy, creating(2)}, {-1, "Internal error: transparent input count mismatch"}},
      {"lookup failed",
       {proposing(single), policy,
        [this](DbConnection&, const backend::Proposal&) -> platform::Result<pcdt::Pcdt, PcdtCreateError> {
          // Renamed from within the creating step, which shows that the metadata lookup comes
          // after the PCDT has been created.
          exec("ALTER TABLE addresses RENAME TO addresses_gone");  // the lookup's table is gone
          return pcdt_with_inputs(1);
        }},
       {-20, ""}},
  };
  for (const auto& k : cases) {
    auto r = pcdt_create_db_work(c, {acct.account.uuid, std::nullopt}, k.steps);
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_EQ(r.error().code, k.expected.code) << k.name;
    // The message ends with the store's own error text, so only its fixed beginning is compared,
    // and the expected message in the table stays empty.
    if (k.expected.code == -20)
      EXPECT_TRUE(r.error().message.starts_with("Failed to look up transparent address metadata: ")) << r.error().message;
    else
      EXPECT_EQ(r.error().message, k.expected.message) << k.name;
  }
}

TEST(PcdtSigningHints, AHintForAnInputThePcdtLacksIsRefused) {
  // Hints match inputs by position, and an empty one means there is nothing to record for that
  // input. The second holds scope 2 and address index 7.
  const std::vector<std::optional<TransparentSigningHint>> hints{std::nullopt, TransparentSigningHint{2, 7}};
  // With one input, only position 0 exists. The empty hint there is fine; the hint at position 1
  // has no input to go to and is refused by that number.
  auto refused = record_transparent_signing_hints(pcdt_with_inputs(1), hints);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "transparent input 1 does not exist");
  auto ok = record_transparent_signing_hints(pcdt_with_inputs(2), hints);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->transparent.inputs[0].proprietary.empty());
  EXPECT_EQ(ok->transparent.inputs[1].proprietary.at("kirrow.v1.address_index"), (pcdt::Bytes{7, 0, 0, 0}));
  // Runs through the codes 0 to 6 to check that each has a name. The bound is written by hand, so
  // a policy with a higher code would need it raised.
  for (std::uint8_t code = 0; code <= 6; ++code)
    EXPECT_FALSE(privacy_policy_name(static_cast<PrivacyPolicy>(code)).empty());
  EXPECT_EQ(privacy_policy_name(PrivacyPolicy::AllowLinkingAccountAddresses), "AllowLinkingAccountAddresses");
  EXPECT_EQ(privacy_policy_name(PrivacyPolicy::NoPrivacy), "NoPrivacy");
}

}  // namespace pcdt_creation_test
}  // namespace kirrow_core::database
