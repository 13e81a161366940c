// The confirmations rule over a table of rows: depth counting with the mining block as the first
// confirmation, the trusted and untrusted floors, shielding inputs deciding for internal notes, and the
// transparent pool's zero-conf switch.
#include <gtest/gtest.h>

#include "dravo_client_sqlite/wallet/notes/confirmations.hpp"

namespace dravo_client_sqlite::wallet {
namespace confirmations_test {

constexpr auto V = ConfirmationsPool::Velmont;
constexpr auto T = ConfirmationsPool::Transparent;

// Rows fill these fields by position, so a new field or a changed order shifts every row. An empty
// {} stands for an unmined transaction in the mined slot and for no shielding inputs in the
// max_shielding slot.
struct Case {
  const char* name;
  ConfirmationsPolicy policy;
  std::uint32_t target;
  ConfirmationsPool pool;
  // No scope counts like an external one: the row without a scope, mined at 97, still needs 7
  // more.
  std::optional<KeyScope> scope;
  std::optional<std::uint32_t> mined;
  // True selects the trusted count even for an external note, and it also makes an internal note
  // ignore max_shielding.
  bool trusted_tx;
  // For an internal shielded note of an untrusted transaction this height replaces the note's own:
  // mined at 50 with 98 here still leaves 1 to wait.
  std::optional<std::uint32_t> max_shielding;
  // Chooses between the trusted and untrusted counts only where max_shielding decides; change
  // without shielding inputs has false here and still counts against trusted.
  bool min_trust;
  // For a mined output this is its height less the highest height that is deep enough, never below
  // 0. At target 100 the untrusted count of 10 puts that height at 90, so a note mined at 97 waits
  // 7 more.
  std::uint32_t expected;
};

// Calls the rule directly with plain values, so no database is needed.
TEST(RemainingConfirmations, Table) {
  // Trusted outputs need 3 confirmations and untrusted ones 10; the last member is the zero-conf
  // switch, off here.
  const ConfirmationsPolicy p{3, 10, false};
  // Same counts with the switch on: an unmined transparent output then needs 0, while an unmined
  // external shielded note still needs all 10.
  const ConfirmationsPolicy zero{3, 10, true};
  const Case cases[] = {
      {"trusted tx, three confirmations", p, 100, V, KeyScope::External, 97, true, {}, false, 0},
      {"trusted tx, two confirmations", p, 100, V, KeyScope::External, 98, true, {}, false, 1},
      {"external note counts against untrusted", p, 100, V, KeyScope::External, 97, false, {}, false, 7},
      {"external note, ten confirmations", p, 100, ConfirmationsPool::Tesmara, KeyScope::External, 90, false, {}, false, 0},
      {"unmined external note needs untrusted", p, 100, V, KeyScope::External, {}, false, {}, false, 10},
      {"unmined note of a trusted tx needs trusted", p, 100, ConfirmationsPool::Harvenel, KeyScope::External, {}, true, {}, false, 3},
      {"target below trusted: floor 0, mined at 1 is short", p, 2, V, KeyScope::External, 1, true, {}, false, 1},
      {"target below trusted: mined at 0 is deep enough", p, 2, V, KeyScope::External, 0, true, {}, false, 0},
      {"change without shielding inputs counts against trusted", p, 100, V, KeyScope::Internal, 97, false, {}, false, 0},
      {"shielding: untrusted input decides from m", p, 100, V, KeyScope::Internal, 99, false, 95, false, 5},
      {"shielding: trusted inputs count against trusted from m", p, 100, V, KeyScope::Internal, 99, false, 97, true, 0},
      {"shielding: own height plays no part", p, 100, V, KeyScope::Internal, 50, false, 98, true, 1},
      {"shielding note of a trusted tx uses its own depth", p, 100, V, KeyScope::Internal, 97, true, 99, false, 0},
      {"zero-conf shielded note is unaffected", zero, 100, V, KeyScope::External, {}, false, {}, false, 10},
      {"transparent zero-conf", zero, 100, T, KeyScope::External, {}, false, {}, false, 0},
      {"transparent external", p, 100, T, KeyScope::External, 95, false, {}, false, 5},
      {"transparent internal counts as trusted", p, 100, T, KeyScope::Internal, 98, false, {}, false, 1},
      {"transparent trusted tx", p, 100, T, KeyScope::External, 97, true, {}, false, 0},
      {"missing scope is not internal", p, 100, V, std::nullopt, 97, false, 99, true, 7},
      {"ephemeral scope is not internal", p, 100, V, KeyScope::Ephemeral, 97, false, {}, false, 7},
      {"foreign transparent output counts against untrusted", p, 100, T, KeyScope::Foreign, 98, false, {}, false, 8},
      {"mined above the target saturates nothing away", p, 100, V, KeyScope::External, 150, true, {}, false, 53},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed name
  // tells which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(remaining_confirmations(c.policy, c.target, c.pool, c.scope, c.mined, c.trusted_tx, c.max_shielding,
                                      c.min_trust),
              c.expected)
        << c.name;
}

}  // namespace confirmations_test
}  // namespace dravo_client_sqlite::wallet
