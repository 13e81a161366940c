/*
 * Checks that private_deposits_view turns a stored zAVI state and a genesis context into a summary
 * and, on request, a page of reserve index assignments. state_with builds a valid state through
 * the library's own assignment call, and context supplies the status that decides whether there is
 * a view. The first test follows the page cursor through three assignments; the second copies a
 * good state, breaks one part per copy and checks the kind of refusal. Descriptor and directory
 * must be in place before indexes are assigned.
 */
#include <gtest/gtest.h>

#include "brelm_zavi/bitcoin_reserve.hpp"
#include "brelm_zavi/service_operations.hpp"
#include "norla_state/zavi/private_deposits_view.hpp"

using namespace norla_state::zavi;
namespace bz = brelm_zavi;
using K = bz::BtcSpvError::Kind;

namespace {

// BIP 32 test vector 1.
const std::string kM0h = "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw";
const std::string kM0h1 = "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ";
const std::string kM0h12h = "xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7epu4trkrX7x7DogT5Uv6fcLW5";

// Fills the array with n and zeroes the last byte. That zero sets these receivers apart from the
// all-0xFF one that Refusals expects to be turned down as noncanonical.
std::array<std::uint8_t, 43> receiver(std::uint8_t n) {
  std::array<std::uint8_t, 43> r{};
  r.fill(n);
  r[42] = 0;
  return r;
}

bz::ZaviState state_with(std::size_t assignments) {
  bz::ZaviState s;
  s.first.policy.chain_genesis_hash = Hash32{7};
  s.deposit_right = bz::DepositRightOnPayment{true, 1, Hash32{0xD1}};
  s.reserve.emplace();
  s.reserve->descriptor = bz::parse_reserve_descriptor("wsh(sortedmulti(2," + kM0h12h + "/4/*,[3442193e/0h/1]" + kM0h1 +
                                                       "/4/*,[3442193e/0h]" + kM0h + "/4/*))")
                              .value();
  s.reserve->first_bitcoin_height = 900;
  s.directory.emplace();
  s.directory->first_index = 100;
  // Indexes are handed out downwards from here, so assignment i gets index 109 - i, receiver i + 1
  // and registered height 20 + i.
  s.directory->next_free_index = 110;
  for (std::size_t i = 0; i < assignments; ++i) {
    const auto r = receiver(static_cast<std::uint8_t>(i + 1));
    const auto address = bz::deposit_address_for_receiver(s.reserve->descriptor, Hash32{7}, r).value();
    // A P2WSH output script is 34 bytes long, so the copy fills the array exactly.
    std::array<std::uint8_t, 34> script;
    std::copy(address.script_pub_key.begin(), address.script_pub_key.end(), script.begin());
    EXPECT_TRUE(bz::assign_reserve_index(s, 20 + static_cast<std::uint32_t>(i), r, script).ok());
  }
  return s;
}

ZaviGenesisContext context(std::uint8_t status) {
  ZaviGenesisContext c;
  c.deposit_right_id = Hash32{0xD1};
  c.deposit_right_status = status;
  return c;
}

}  // namespace

TEST(ZaviPrivateDepositsView, PagesThroughAssignments) {
  const bz::ZaviState s = state_with(3);  // indexes 109, 108, 107
  EXPECT_FALSE(private_deposits_view(context(2), s, AssignmentPage{std::nullopt, 5})->has_value());
  auto bare = private_deposits_view(context(1), s, std::nullopt);
  ASSERT_TRUE(bare.ok() && bare->has_value());
  EXPECT_TRUE((*bare)->activation_by_deposit);
  EXPECT_EQ((*bare)->policy_id, Hash32{0xD1});
  EXPECT_EQ((*bare)->activation_height, 1u);
  EXPECT_TRUE((*bare)->assignments.empty());
  EXPECT_FALSE((*private_deposits_view(context(0), s, std::nullopt))->activation_by_deposit);

  auto first = private_deposits_view(context(1), s, AssignmentPage{std::nullopt, 2}).value().value();
  ASSERT_EQ(first.assignments.size(), 2u);
  // The page runs in rising index order, the reverse of the order of assignment: index 107 went to
  // the third receiver, registered at 20 + 2 = 22.
  EXPECT_EQ(first.assignments[0].index, 107u);
  EXPECT_EQ(first.assignments[1].index, 108u);
  EXPECT_EQ(first.assignments[0].receiver, receiver(3));
  EXPECT_EQ(first.assignments[0].status.registered_height, 22u);
  EXPECT_EQ(first.assignments[0].address.substr(0, 4), "bc1q");
  EXPECT_EQ(first.next_after, 108u);
  // The cursor is exclusive: after 108 the page starts at 109.
  auto rest = private_deposits_view(context(1), s, AssignmentPage{108, 2}).value().value();
  ASSERT_EQ(rest.assignments.size(), 1u);
  EXPECT_EQ(rest.assignments[0].index, 109u);
  EXPECT_FALSE(rest.next_after.has_value());
  // A page that ends exactly at the last entry has nothing after it.
  EXPECT_FALSE(private_deposits_view(context(1), s, AssignmentPage{std::nullopt, 3})->value().next_after.has_value());
}

TEST(ZaviPrivateDepositsView, Refusals) {
  const bz::ZaviState s = state_with(1);
  bz::ZaviState no_directory = s;
  no_directory.directory.reset();
  bz::ZaviState no_reserve = s;
  no_reserve.reserve.reset();
  bz::ZaviState no_epoch = s;
  no_epoch.deposit_right.installed = false;
  bz::ZaviState noncanonical = s;
  auto bad = receiver(9);
  bad.fill(0xFF);
  // Both maps get the entry, so the lookup succeeds and the refusal comes from the receiver's
  // bytes.
  noncanonical.directory->indexes.insert(50, bad);
  noncanonical.directory->receivers.insert(bad, bz::ReceiverAssignment{});
  bz::ZaviState dangling = s;
  dangling.directory->indexes.insert(50, receiver(8));  // no receiver record
  // The walk checks every taken index's receiver before any entry's own checks.
  bz::ZaviState dangling_late = no_epoch;
  // Index 200 sorts after the valid 109, which on its own would give Inactive in this state.
  // Registration is expected, so the dangling index must be found first.
  dangling_late.directory->indexes.insert(200, receiver(8));
  const struct {
    const char* name;
    const bz::ZaviState* state;
    std::uint32_t limit;
    K kind;
  } cases[] = {
      {"limit 0", &s, 0, K::Registration},          {"limit 33", &s, 33, K::Registration},
      {"no directory", &no_directory, 5, K::Inactive}, {"no reserve", &no_reserve, 5, K::Inactive},
      {"no epoch", &no_epoch, 5, K::Inactive},       {"noncanonical receiver", &noncanonical, 5, K::Registration},
      {"dangling index", &dangling, 5, K::Registration},
      {"dangling index after an entry, no epoch", &dangling_late, 5, K::Registration},
  };
  for (const auto& c : cases)
    EXPECT_EQ(private_deposits_view(context(1), *c.state, AssignmentPage{std::nullopt, c.limit}).error().kind(), c.kind)
        << c.name;
  // 32 is the largest page accepted, one below the refused 33.
  EXPECT_TRUE(private_deposits_view(context(1), s, AssignmentPage{std::nullopt, 32}).ok());
}
