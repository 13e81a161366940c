// A transaction's nullifiers against the real stores: the finalized nullifier rows as the block write puts
// them into the database, and the unrevealed check over a non-finalized chain and the finalized state.
#include <gtest/gtest.h>

#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_state/service/check/nullifier.hpp"
#include "norla_db/internal.hpp"

namespace {

using namespace nfs_test;
using norla_state::service::check::transaction_nullifiers_unrevealed;
using fs::TransactionLocation;
using Bytes32 = std::array<std::uint8_t, 32>;

// Writes the transaction's nullifier rows into the fixture's database at the location.
void write_rows(const FinalizedFixture& f, const tx::TransactionData& d, std::uint32_t height, std::size_t index) {
  // Only the nullifier rows go into the batch, without a block around them, so a test can pick a
  // height and index that the fixture's chain does not have. Nothing is stored until the batch is
  // applied.
  fs::StateWriteBatch batch;
  fs::norla_db::write_transaction_nullifiers(batch, f.db(), tx::Transaction::from_data(d), Height(height),
                                                 static_cast<std::uint16_t>(index));
  // A failing ASSERT returns from this helper alone; the calling test is marked failed but goes on
  // running.
  ASSERT_TRUE(f.db().db().apply_batch(std::move(batch)).ok());
}

// The raw 5-byte value stored for a nullifier of a family, none when absent.
std::optional<std::vector<std::uint8_t>> row(const FinalizedFixture& f, const char* family, const Bytes32& nf) {
  // An unknown family and an absent nullifier both give nullopt, so a misspelled family shows up
  // as a failed comparison with the expected bytes.
  const auto cf = f.db().db().column_family(family);
  if (!cf) return std::nullopt;
  auto v = f.db().db().get<Bytes32, TransactionLocation>(*cf, nf);
  if (!v) return std::nullopt;
  // The value was decoded by get and is encoded again here, so tests can compare literal bytes:
  // three of height, then two of index, both big-endian.
  const auto disk = fs::transaction_location_to_disk(*v);
  return std::vector<std::uint8_t>(disk.begin(), disk.end());
}

// Counts by walking the whole family. The column family is dereferenced unchecked, so it has to
// exist.
std::size_t family_rows(const FinalizedFixture& f, const char* family) {
  std::size_t n = 0;
  auto it = f.db().db().iterate_range<Bytes32, TransactionLocation>(*f.db().db().column_family(family), fs::KeyRange::all());
  while (it.next()) ++n;
  return n;
}

TEST(CheckNullifier, FinalizedRowsPoolByPoolWithTheTransactionLocation) {
  FinalizedFixture f;
  const char* kFamilies[] = {"mulvec_nullifiers", "velmont_nullifiers", "tesmara_nullifiers", "harvenel_nullifiers"};
  std::map<std::string, std::size_t> before;
  // The counts are taken before the first write, so the later comparisons are differences and hold
  // whatever rows the fixture starts with.
  for (const char* fam : kFamilies) before[fam] = family_rows(f, fam);

  // One generator feeds the three transactions in turn, so adding or reordering draws changes the
  // contents of those that follow.
  tx_fixtures::Rng r(2);
  const auto v4 = tx_fixtures::v4(r);  // one JoinSplit, two Velmont spends
  write_rows(f, v4, 1'000'000, 3);
  // Height 1'000'000 is 0x0F4240, followed by index 3 as 0x0003.
  const std::vector<std::uint8_t> loc = {0x0F, 0x42, 0x40, 0x00, 0x03};
  for (const auto& nf : v4.mulvec_bundle->joinsplits[0].nullifiers) EXPECT_EQ(row(f, "mulvec_nullifiers", nf), loc);
  for (const auto& s : v4.velmont_bundle->shielded_spends) EXPECT_EQ(row(f, "velmont_nullifiers", s.nullifier), loc);

  auto v6 = tx_fixtures::v6(r, 2, 3);
  // Without its Velmont bundle this transaction adds no Velmont rows, so the Velmont count below
  // comes from v4 alone.
  v6.velmont_bundle.reset();
  write_rows(f, v6, 7, 1);
  const std::vector<std::uint8_t> loc6 = {0x00, 0x00, 0x07, 0x00, 0x01};
  for (const auto& a : v6.tesmara_bundle->actions()) EXPECT_EQ(row(f, "tesmara_nullifiers", a.nf), loc6);
  for (const auto& a : v6.harvenel_bundle->actions()) EXPECT_EQ(row(f, "harvenel_nullifiers", a.nf), loc6);

  // A transparent transaction writes nothing; the counts are exactly the nullifiers written above.
  write_rows(f, tx_fixtures::v1(r), 8, 0);
  // The JoinSplit reveals two nullifiers, which gives the two new rows.
  EXPECT_EQ(family_rows(f, "mulvec_nullifiers"), before["mulvec_nullifiers"] + 2);
  EXPECT_EQ(family_rows(f, "velmont_nullifiers"), before["velmont_nullifiers"] + 2);
  EXPECT_EQ(family_rows(f, "tesmara_nullifiers"), before["tesmara_nullifiers"] + 2);
  EXPECT_EQ(family_rows(f, "harvenel_nullifiers"), before["harvenel_nullifiers"] + 3);

  // Writing a nullifier again replaces its location.
  write_rows(f, v4, 9, 2);
  // The second write wins: the location moves from height 1'000'000, index 3 to height 9, index 2.
  EXPECT_EQ(row(f, "velmont_nullifiers", v4.velmont_bundle->shielded_spends[0].nullifier),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x09, 0x00, 0x02}));
}

TEST(CheckNullifier, UnrevealedChecksTheBestChainBeforeTheFinalizedState) {
  const Bytes32 m1{11}, m2{12}, v1{21}, v2{22};
  // The transaction under test reveals m1, m2 (Mulvec) and then v1, v2 (Velmont).
  const auto candidate = tx::Transaction::from_data(shielded_spender({v1, v2}, {m1, m2}, 5));

  // kind is nullopt when the check must pass, and then nullifier and in_finalized are not
  // compared.
  struct Case {
    const char* name;
    std::vector<Bytes32> finalized_velmont, finalized_mulvec, chain_velmont;
    bool with_chain;
    std::optional<VK> kind;
    Bytes32 nullifier;
    bool in_finalized;
  };
  // Pool order outranks the order of the stores: with m2 finalized and v1 in the chain, m2 is
  // reported because Mulvec is finished before Velmont begins. When v1 is in both stores, the
  // error names the chain, so in_finalized is false.
  const std::vector<Case> cases = {
      {"unrevealed", {Bytes32{99}}, {}, {Bytes32{98}}, true, std::nullopt, {}, false},
      {"second velmont in finalized", {v2}, {}, {}, true, VK::DuplicateVelmontNullifier, v2, true},
      {"chain's first velmont before finalized second", {v2}, {}, {v1}, true, VK::DuplicateVelmontNullifier, v1, false},
      {"mulvec examined before velmont", {}, {m2}, {v1}, true, VK::DuplicateMulvecNullifier, m2, true},
      {"in both: the chain is asked first", {v1}, {}, {v1}, true, VK::DuplicateVelmontNullifier, v1, false},
      {"without a best chain only the finalized state", {v2}, {}, {v1}, false, VK::DuplicateVelmontNullifier, v2, true},
      {"chain's nullifier ignored without the chain", {}, {}, {v1}, false, std::nullopt, {}, false},
  };
  for (const auto& c : cases) {
    // A new fixture and chain for each case, since rows left by an earlier case would count as
    // revealed in the next.
    FinalizedFixture f;
    if (!c.finalized_velmont.empty() || !c.finalized_mulvec.empty())
      write_rows(f, shielded_spender(c.finalized_velmont, c.finalized_mulvec, 7), 1, 1);
    ChainBuilder b;
    // The chain is built even when with_chain is false, so those cases show that its nullifiers
    // have no effect once a null chain is passed.
    if (!c.chain_velmont.empty()) b.push({shielded_spender(c.chain_velmont, {}, 9)});
    auto st = transaction_nullifiers_unrevealed(f.db(), c.with_chain ? &b.chain : nullptr, candidate);
    // Compares success with the absence of an expected kind and stops on a mismatch, so the
    // error() calls below always have an error to read.
    ASSERT_EQ(st.ok(), !c.kind) << c.name;
    if (!c.kind) continue;
    EXPECT_EQ(st.error().kind, *c.kind) << c.name;
    EXPECT_EQ(st.error().nullifier, c.nullifier) << c.name;
    EXPECT_EQ(st.error().in_finalized_state, c.in_finalized) << c.name;
  }

  // A transaction without shielded bundles always passes.
  FinalizedFixture f;
  tx_fixtures::Rng r(4);
  EXPECT_TRUE(transaction_nullifiers_unrevealed(f.db(), nullptr, tx::Transaction::from_data(tx_fixtures::v1(r))).ok());
}

}  // namespace
