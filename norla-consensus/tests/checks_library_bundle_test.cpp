// The pool library's form of an action bundle built from the transaction's parsed fields is the bundle the
// library reads from the transaction's bytes, and a bundle the library refuses is refused with the reader's text.
#include <gtest/gtest.h>

#include "dravo_primitives/serialize.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"
#include "norla_consensus/checks/transaction_checks.hpp"

namespace norla_consensus::checks {
namespace {

namespace tx = norla_chain::transaction;
namespace fx = tx_fixtures;

// A bundle whose every field the library accepts: points for rk, cv_net and epk, and a canonical proof length
// for the versions that fix one.
tx::ActionBundle valid_bundle(fx::Rng& r, std::size_t n, tx::ActionPool pool, std::uint8_t version, tx::Flags flags,
                              std::int64_t balance) {
  std::vector<tx::Action> actions;
  for (std::size_t i = 0; i < n; ++i) {
    tx::Action a = fx::action(r);
    // Replaces the key from the fixture with a curve point, since the library refuses a bundle
    // whose epk does not decode to one.
    a.ephemeral_key = fx::moravi_point(r);
    actions.push_back(a);
  }
  // Version 1 accepts any length, so 77 is deliberately off the formula. Other versions need the
  // exact size: 4992 bytes for one action, 9536 for three.
  std::vector<std::uint8_t> proof(version == 1 ? 77 : 2720 + 2272 * n);
  for (auto& b : proof) b = static_cast<std::uint8_t>(r.next());
  auto b = tx::ActionBundle::from_parts(std::move(actions), flags, balance, fx::field(r), std::move(proof),
                                        r.bytes<64>(), pool, version);
  if (!b) ADD_FAILURE() << "flags refused";
  return *b;
}

// Rebuilds the bundle around an edited copy of its actions and leaves the source bundle as it was,
// so one valid bundle can serve several cases. The flags, pool and version were accepted before
// and are passed unchanged, so from_parts accepts them again. The index must be below the action
// count, and edit is a plain function pointer, so a lambda passed here cannot capture.
tx::ActionBundle with_action(const tx::ActionBundle& b, std::size_t i, void (*edit)(tx::Action&)) {
  std::vector<tx::Action> actions = b.actions();
  edit(actions[i]);
  return *tx::ActionBundle::from_parts(std::move(actions), b.flags(), b.value_balance(), b.anchor(), b.proof(),
                                       b.binding_sig(), b.pool(), b.bundle_version());
}

// Only the length matters here; the bytes are all 7 and form no real proof.
tx::ActionBundle with_proof_size(const tx::ActionBundle& b, std::size_t size) {
  return *tx::ActionBundle::from_parts(b.actions(), b.flags(), b.value_balance(), b.anchor(),
                                       std::vector<std::uint8_t>(size, 7), b.binding_sig(), b.pool(),
                                       b.bundle_version());
}

// Serialises through the library's own writer, so two bundles can be compared by their bytes
// instead of field by field.
std::vector<std::uint8_t> library_bytes(const dravo_primitives::ActionBundle& b) {
  std::vector<std::uint8_t> out;
  dravo_primitives::VecSink s(out);
  EXPECT_TRUE(dravo_primitives::write_action_bundle(&b, s).ok());
  return out;
}

// The refused flag covers both routes: the conversion from fields and the reading of the whole
// transaction must fail together or succeed together.
struct Case {
  const char* name;
  tx::TransactionData data;
  bool refused;
};

std::vector<Case> cases() {
  // One seeded generator feeds the bundles in turn, so an extra valid_bundle call shifts the bytes
  // of those built after it.
  fx::Rng r(90);
  const tx::Flags all{true, true, true}, spends{true, false, false}, outputs{false, true, false};
  // Either bundle may be absent, which lets a case place its fault in the first pool, the second,
  // or a pool that stands alone.
  const auto v6 = [](std::optional<tx::ActionBundle> tes, std::optional<tx::ActionBundle> har) {
    tx::TransactionData d;
    d.version = tx::TxVersion::v6();
    d.consensus_branch_id = tx::BranchId::Nu7;
    d.transparent_bundle = tx::TransparentBundle{};
    d.tesmara_bundle = std::move(tes);
    d.harvenel_bundle = std::move(har);
    d.expiry_height = 5;
    return d;
  };
  tx::TransactionData v5;
  v5.version = tx::TxVersion::v5();
  v5.consensus_branch_id = tx::BranchId::Nu6;
  // Two actions with a 77-byte proof, where the fixed formula would demand 7264.
  v5.tesmara_bundle = valid_bundle(r, 2, tx::ActionPool::Tesmara, 1, {true, true, true}, 300);
  v5.expiry_height = 9;

  const auto har1 = valid_bundle(r, 1, tx::ActionPool::Harvenel, 3, all, -5000);
  const auto har3 = valid_bundle(r, 3, tx::ActionPool::Harvenel, 3, outputs, 1234);
  const auto tes2 = valid_bundle(r, 2, tx::ActionPool::Tesmara, 3, spends, 0);
  std::vector<Case> out;
  out.push_back({"one Harvenel action, spends and outputs", v6(std::nullopt, har1), false});
  out.push_back({"three Harvenel outputs", v6(std::nullopt, har3), false});
  out.push_back({"Tesmara spends beside Harvenel", v6(tes2, har1), false});
  out.push_back({"version 1 Tesmara, any proof length", v5, false});
  // The spoiled actions sit at different positions (index 1 of three, 0 of one, 2 of three), so a
  // check that looked only at the first action would be caught.
  out.push_back({"identity rk", v6(std::nullopt, with_action(har3, 1, [](tx::Action& a) { a.rk = {}; })), true});
  out.push_back({"epk not a point",
                 v6(std::nullopt, with_action(har1, 0, [](tx::Action& a) { a.ephemeral_key.fill(0xff); })), true});
  // The Tesmara bundle is good here, so the conversion must get past it and report the refusal
  // from Harvenel.
  out.push_back({"cv_net not a point",
                 v6(tes2, with_action(har3, 2, [](tx::Action& a) { a.cv_net.fill(0xff); })), true});
  // The reverse order: the first bundle is already refused, and the good Harvenel bundle after it
  // must not hide that.
  out.push_back({"rk not a point in Tesmara, Harvenel fine",
                 v6(with_action(tes2, 0, [](tx::Action& a) { a.rk.fill(0xff); }), har1), true});
  // One byte short of the 9536 that three actions require.
  out.push_back({"non-canonical proof length", v6(std::nullopt, with_proof_size(har3, 2720 + 2272 * 3 - 1)), true});
  return out;
}

TEST(ChecksLibraryBundle, FromFieldsMatchesTheLibraryReadingOfTheTransaction) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto bytes = fx::bytes_of(c.data);
    // The cases carry Nu6 or Nu7 in their own data, and the accepted ones must read correctly
    // although Nu5 is passed here. The conversion below is given the transaction's own branch
    // instead.
    const auto read = dravo_primitives::read_transaction(bytes, dravo_protocol::BranchId::Nu5);
    const auto branch = dravo_protocol::branch_id_from_u32(tx::branch_id_value(c.data.consensus_branch_id));
    ASSERT_TRUE(branch.has_value());
    // Tesmara before Harvenel, as the transaction is read: the first refusal is the transaction's.
    std::optional<std::string> refusal;
    // Each converted bundle is paired with a pointer into read, so read must outlive this vector.
    std::vector<std::pair<dravo_primitives::ActionBundle, const std::optional<dravo_primitives::ActionBundle>*>> built;
    for (const auto* b : {&c.data.tesmara_bundle, &c.data.harvenel_bundle}) {
      if (!*b) continue;
      auto lib = library_action_bundle(**b, *branch);
      if (!lib.ok()) {
        EXPECT_EQ(lib.error().kind, TransactionError::Kind::Io);
        refusal = lib.error().text;
        break;
      }
      // A good Tesmara bundle can be followed by a refused Harvenel one. The read as a whole has
      // then failed and holds no value to point into, so nothing is stored.
      if (read.ok())
        built.emplace_back(std::move(lib).value(), b == &c.data.tesmara_bundle ? &read.value().data().tesmara_bundle
                                                                              : &read.value().data().harvenel_bundle);
    }
    // These two assertions must come first: they establish that read holds an error when there is
    // a refusal, and a value otherwise, before either is accessed.
    ASSERT_EQ(refusal.has_value(), c.refused) << refusal.value_or("");
    ASSERT_EQ(read.ok(), !c.refused);
    if (refusal) {
      EXPECT_EQ(*refusal, read.error().message);
      continue;
    }
    for (const auto& [lib, want] : built) {
      ASSERT_TRUE(want->has_value());
      EXPECT_EQ(library_bytes(lib), library_bytes(**want));
      EXPECT_EQ(lib.bundle_version(), (*want)->bundle_version());
    }
  }
}

}  // namespace
}  // namespace norla_consensus::checks
