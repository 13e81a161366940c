// Compact transactions and blocks in both forms, and the mempool exclusion rule, on fixture transactions.
#include <gtest/gtest.h>

#include <algorithm>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain/primitives/node_rules.hpp"
#include "norla_rpc/glimmerd/service.hpp"

namespace {

namespace lw = norla_rpc::glimmerd;
namespace tx = norla_chain::transaction;
using lw::CompactForm;

tx::Transaction make(tx::TransactionData d) { return tx::Transaction::from_data(std::move(d)); }

TEST(GlimmerdCompact, TransactionsKeepTheirShieldedElementsInOrder) {
  tx_fixtures::Rng r(11);
  // Asks the fixture for two tesmara and three harvenel actions. The different numbers would
  // expose a mix-up of the two lists.
  const auto v6 = make(tx_fixtures::v6(r, 2, 3));
  const auto& d = v6.data();

  auto full = lw::tx_to_compact(v6, 7, CompactForm::Full);
  EXPECT_EQ(full.index, 7u);
  EXPECT_EQ(full.hash, v6.hash().bytes);
  ASSERT_EQ(full.spends.size(), 1u);
  EXPECT_EQ(full.spends[0].nf, d.velmont_bundle->shielded_spends[0].nullifier);
  ASSERT_EQ(full.outputs.size(), 1u);
  const auto& o = d.velmont_bundle->shielded_outputs[0];
  EXPECT_EQ(full.outputs[0].cmu, o.cmu);
  EXPECT_EQ(full.outputs[0].ephemeral_key, o.ephemeral_key);
  // The range is the length of the compact ciphertext, so this checks that it is the leading part
  // of the full one.
  EXPECT_TRUE(std::equal(full.outputs[0].ciphertext.begin(), full.outputs[0].ciphertext.end(), o.enc_ciphertext.begin()));
  ASSERT_EQ(full.actions.size(), 2u);
  ASSERT_EQ(full.harvenel_actions.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& a = d.harvenel_bundle->actions()[i];
    EXPECT_EQ(full.harvenel_actions[i].nullifier, a.nf);
    EXPECT_EQ(full.harvenel_actions[i].cmx, a.cmx);
    EXPECT_EQ(full.harvenel_actions[i].ephemeral_key, a.ephemeral_key);
    // The ciphertext is optional and is dereferenced next, so the test has to stop here if it is
    // missing.
    ASSERT_TRUE(full.harvenel_actions[i].ciphertext);
    EXPECT_TRUE(std::equal(full.harvenel_actions[i].ciphertext->begin(), full.harvenel_actions[i].ciphertext->end(),
                           a.enc_ciphertext.begin()));
  }

  auto nf = lw::tx_to_compact(v6, 7, CompactForm::NullifiersOnly);
  EXPECT_EQ(nf.spends.size(), 1u);
  // Outputs carry no nullifier and disappear in this form. Actions keep their entry, but with the
  // nullifier alone and the other fields unset.
  EXPECT_TRUE(nf.outputs.empty());
  ASSERT_EQ(nf.actions.size(), 2u);
  EXPECT_EQ(nf.actions[0].nullifier, d.tesmara_bundle->actions()[0].nf);
  EXPECT_FALSE(nf.actions[0].cmx || nf.actions[0].ephemeral_key || nf.actions[0].ciphertext);
}

TEST(GlimmerdCompact, VelmontOutputsComeOutInTransactionOrder) {
  tx_fixtures::Rng r(12);
  tx::TransactionData d = tx_fixtures::v6(r, 0, 0);
  d.velmont_bundle = tx_fixtures::velmont(r, 1, 3, 10);
  const auto& outputs = d.velmont_bundle->shielded_outputs;
  ASSERT_EQ(outputs.size(), 3u);
  // d is copied and not moved, because outputs refers into its bundle and is still compared below.
  const auto t = make(d);
  const auto full = lw::tx_to_compact(t, 0, CompactForm::Full);
  ASSERT_EQ(full.outputs.size(), outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(full.outputs[i].cmu, outputs[i].cmu);
    EXPECT_EQ(full.outputs[i].ephemeral_key, outputs[i].ephemeral_key);
    EXPECT_TRUE(std::equal(full.outputs[i].ciphertext.begin(), full.outputs[i].ciphertext.end(),
                           outputs[i].enc_ciphertext.begin()));
  }
}

TEST(GlimmerdCompact, BlocksListOnlyTransactionsWithShieldedDataOfTheirForm) {
  tx_fixtures::Rng r(5);
  auto outputs_only = tx_fixtures::v4(r);
  // Without spends this transaction has no nullifier left, so it belongs in the full form but not
  // in the nullifier form.
  outputs_only.velmont_bundle->shielded_spends.clear();
  struct Case {
    const char* name;
    tx::TransactionData data;
    bool full;
    bool nullifiers;
  };
  std::vector<Case> cases = {
      {"transparent only", tx_fixtures::v1(r), false, false},
      {"mulvec only", tx_fixtures::v3(r), false, false},
      {"velmont outputs only", outputs_only, true, false},
      {"velmont spends and outputs", tx_fixtures::v4(r), true, true},
      {"tesmara actions", tx_fixtures::v5(r), true, true},
      {"harvenel actions only", tx_fixtures::v6(r, 0, 1), true, true},
  };
  norla_chain::block::Block block;
  block.header = chain_test::test_header(36);
  // The coinbase takes index 0, which puts case i at block index i + 1.
  block.transactions.push_back(chain_test::share(chain_test::coinbase_data(9)));
  for (auto& c : cases) block.transactions.push_back(chain_test::share(c.data));

  for (CompactForm form : {CompactForm::Full, CompactForm::NullifiersOnly}) {
    const lw::ChainMetadata sizes{1, 2, 3};
    auto b = lw::block_to_compact(block, block.hash(), 9, sizes, form);
    EXPECT_EQ(b.height, 9u);
    EXPECT_EQ(b.hash, block.hash().bytes);
    EXPECT_EQ(b.prev_hash, block.header->previous_block_hash.bytes);
    EXPECT_EQ(b.chain_metadata, sizes);
    // The full form should list 3, 4, 5 and 6, and the nullifier form 4, 5 and 6. Indexes are not
    // renumbered after the left-out transactions, so a client can still find each one in the
    // block.
    std::vector<std::uint64_t> listed, expected;
    for (const auto& t : b.vtx) listed.push_back(t.index);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      // The predicate is checked on its own as well as through the block, so a disagreement
      // between the two shows up under the case's name.
      EXPECT_EQ(lw::has_compact_data(*block.transactions[i + 1], form),
                form == CompactForm::Full ? cases[i].full : cases[i].nullifiers);
      if (form == CompactForm::Full ? cases[i].full : cases[i].nullifiers) expected.push_back(i + 1);
    }
    EXPECT_EQ(listed, expected);  // indexes count every transaction, the coinbase and the left-out ones
  }
}

TEST(GlimmerdCompact, ExcludeEntriesMatchUniqueIdSuffixesOnly) {
  auto id = [](std::uint8_t last, std::uint8_t second_last) {
    lw::Bytes32 b{};
    b[31] = last;
    b[30] = second_last;
    // Gives the front of the id a value unlike its end. For id(2, 3) the first byte is 2 ^ 3 = 1,
    // so the entry {1} would hit it if entries were matched from the front.
    b[0] = static_cast<std::uint8_t>(last ^ second_last);
    return b;
  };
  // The second and third ids both end in 2 and differ in the byte before it. The entry {2} is
  // therefore ambiguous and excludes neither, while {1, 2} fits the second alone, with its bytes
  // in the same order as in the id.
  const std::vector<lw::Bytes32> ids = {id(1, 1), id(2, 1), id(2, 3), id(4, 4)};
  struct Case {
    const char* name;
    std::vector<lw::Bytes> exclude;
    std::vector<bool> excluded;
  };
  // An empty entry would be a suffix of every id, and one of 33 bytes is longer than an id, so
  // neither can select anything. Repeating {4} must not look like two matches, or the unique id
  // would wrongly count as ambiguous.
  const std::vector<Case> cases = {
      {"nothing", {}, {false, false, false, false}},
      {"unique last byte", {{1}}, {true, false, false, false}},
      {"last byte shared by two ids excludes neither", {{2}}, {false, false, false, false}},
      {"two bytes tell them apart", {{1, 2}}, {false, true, false, false}},
      {"whole id", {lw::Bytes(ids[3].begin(), ids[3].end())}, {false, false, false, true}},
      {"empty and 33-byte entries are ignored", {{}, lw::Bytes(33, 4)}, {false, false, false, false}},
      {"duplicate entries count once", {{4}, {4}}, {false, false, false, true}},
      {"no match", {{9}}, {false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto set = norla_chain::primitives::excluded_mempool_ids(ids, c.exclude);
    std::vector<bool> excluded;
    for (const auto& i : ids) excluded.push_back(set.contains(i));
    EXPECT_EQ(excluded, c.excluded);
    // The loop above looks up just the known ids; comparing sizes also rules out extra members in
    // the set.
    EXPECT_EQ(set.size(), static_cast<std::size_t>(std::count(c.excluded.begin(), c.excluded.end(), true)));
  }
}

}  // namespace
