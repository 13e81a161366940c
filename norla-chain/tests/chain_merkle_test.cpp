/*
 * Checks the two trees built over a block's transactions and the reading of the header's 32-byte
 * commitment field. Small trees are compared with roots composed by hand from merkle_node and
 * auth_data_node, and those node functions with plain SHA-256d and BLAKE2b-256. Larger trees are
 * compared with the sequential versions in block::detail. The commitment tests build regtest
 * networks with chosen activation heights, because the height decides whether the same bytes are
 * accepted and as which kind.
 */
#include <gtest/gtest.h>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain/block/commitment.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/transaction/txid.hpp"
#include "platform/blake2.hpp"
#include "platform/hex.hpp"

using namespace norla_chain;
using namespace norla_chain::block;
using namespace chain_test;
using U = parameters::NetworkUpgrade;

namespace {
Bytes32 leaf(std::uint8_t v) {
  Bytes32 b{};
  b.fill(v);
  return b;
}
std::vector<Bytes32> random_leaves(std::size_t n, std::uint64_t seed) {
  tx_fixtures::Rng r(seed);
  std::vector<Bytes32> out(n);
  for (auto& l : out) l = r.bytes<32>();
  return out;
}
}  // namespace

TEST(ChainMerkle, TransactionTreeShapes) {
  const Bytes32 a = leaf(1), b = leaf(2), c = leaf(3);
  // A single id is its own root, with no hashing. With three ids the odd c is paired with itself.
  EXPECT_EQ(merkle_root_from_ids({a}).bytes, a);
  EXPECT_EQ(merkle_root_from_ids({a, b}).bytes, merkle_node(a, b));
  EXPECT_EQ(merkle_root_from_ids({a, b, c}).bytes, merkle_node(merkle_node(a, b), merkle_node(c, c)));
  // The node is SHA-256d of the two children.
  std::vector<std::uint8_t> cat(a.begin(), a.end());
  // The left child goes first; swapping the two would give another hash.
  cat.insert(cat.end(), b.begin(), b.end());
  EXPECT_EQ(merkle_node(a, b), platform::sha256d(cat));
  // Over a block: the ids of its transactions.
  const Block blk = mixed_block(5);
  std::vector<Bytes32> ids;
  for (const auto& t : blk.transactions) ids.push_back(t->hash().bytes);
  EXPECT_EQ(merkle_root(blk.transactions), merkle_root_from_ids(ids));
  EXPECT_EQ(merkle_root(blk), merkle_root_from_ids(ids));
  EXPECT_EQ(auth_data_root(blk), auth_data_root(blk.transactions));
}

TEST(ChainMerkle, AuthDataTreePadding) {
  const Bytes32 ff = leaf(0xff), d1 = leaf(0xd1), d2 = leaf(0xd2), zero{};
  EXPECT_EQ(auth_data_root_from_leaves({}).bytes, zero);
  EXPECT_EQ(auth_data_root_from_leaves({d1}).bytes, d1);
  // The missing fourth leaf is filled with 32 zero bytes, where the transaction tree would repeat
  // d2. An empty list gives the zero value, and a single leaf is its own root.
  EXPECT_EQ(auth_data_root_from_leaves({ff, d1, d2}).bytes,
            auth_data_node(auth_data_node(ff, d1), auth_data_node(d2, zero)));
  std::vector<std::uint8_t> cat(ff.begin(), ff.end());
  cat.insert(cat.end(), d1.begin(), d1.end());
  EXPECT_EQ(auth_data_node(ff, d1), platform::blake2b_256("DravoAuthDatHash", cat));

  // Versions 4, 5 and 5: leaves FF x 32 and the two digests.
  tx_fixtures::Rng r(4);
  // Items in a braced list are evaluated left to right, so the calls that share r run in a fixed
  // order.
  std::vector<TransactionPtr> txs = {share(tx_fixtures::v4(r)), share(tx_fixtures::v5(r)), share(tx_fixtures::v5(r))};
  // A version 4 transaction contributes the FF leaf in place of a digest.
  EXPECT_EQ(auth_data_leaf(*txs[0]), ff);
  const Bytes32 e1 = transaction::auth_digest(txs[1]->data()), e2 = transaction::auth_digest(txs[2]->data());
  EXPECT_EQ(auth_data_root(txs).bytes, auth_data_node(auth_data_node(ff, e1), auth_data_node(e2, zero)));
  EXPECT_EQ(auth_data_root(std::span<const TransactionPtr>()).bytes, zero);
}

TEST(ChainMerkle, ParallelLevelsMatchSequential) {
  // 1024 fills the tree exactly. 1023 is odd at the bottom level, and 1025 stays odd further up
  // (513, 257, 129 and so on), so the lone last node is compared at many levels.
  for (std::size_t n : {1023u, 1024u, 1025u, 4097u, 37037u}) {
    SCOPED_TRACE(n);
    const auto leaves = random_leaves(n, n);
    EXPECT_EQ(merkle_root_from_ids(leaves), block::detail::merkle_root_sequential(leaves));
    EXPECT_EQ(auth_data_root_from_leaves(leaves), block::detail::auth_data_root_sequential(leaves));
  }
}

TEST(ChainCommitment, ReadingsByUpgrade) {
  parameters::ConfiguredRegtestParameters cfg;
  cfg.activation_heights = parameters::ConfiguredActivationHeights{}
                               .set(U::Velmont, 10)
                               .set(U::Farrund, 20)
                               .set(U::Lunderset, 30)
                               .set(U::Worsel, 40)
                               .set(U::Nu5, 50);
  const parameters::Network net = parameters::new_regtest(cfg).value();
  Bytes32 zero{}, one{}, ff;
  one[5] = 1;
  ff.fill(0xff);
  using K = Commitment::Kind;
  struct Case {
    std::uint32_t height;
    Bytes32 bytes;
    std::optional<K> kind;  // none: error
    // The default serves the accepted cases, where this field is not looked at.
    CommitmentError::Kind error = CommitmentError::Kind::InvalidVelmotRootBytes;
  };
  // Bytes of ff are kept as they are at height 5 but are no valid root at 25. At 30, the first
  // Lunderset block, the field must be zero; at 31 a nonzero value is a history root. Height 45
  // reads the same way although Worsel starts at 40, and Nu5 changes the kind at 50.
  const Case cases[] = {
      {5, ff, K::PreVelmontReserved},
      {10, one, K::FinalVelmontRoot},
      {25, ff, std::nullopt, CommitmentError::Kind::InvalidVelmotRootBytes},
      {30, zero, K::ChainHistoryActivationReserved},
      {30, one, std::nullopt, CommitmentError::Kind::InvalidChainHistoryActivationReserved},
      {31, one, K::ChainHistoryRoot},
      {45, one, K::ChainHistoryRoot},
      {50, one, K::ChainHistoryBlockTxAuthCommitment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    auto r = commitment_from_bytes(c.bytes, net, Height(c.height));
    if (c.kind) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->kind, *c.kind);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, c.error);
      // This error also carries the bytes found, which its message prints.
      if (c.error == CommitmentError::Kind::InvalidChainHistoryActivationReserved) {
        EXPECT_EQ(r.error().actual, c.bytes);
      }
    }
  }

  // Lunderset and Worsel at the same height: the block there follows the reserved rule.
  parameters::ConfiguredRegtestParameters same;
  same.activation_heights =
      parameters::ConfiguredActivationHeights{}.set(U::Velmont, 1).set(U::Lunderset, 7).set(U::Worsel, 7);
  const parameters::Network net2 = parameters::new_regtest(same).value();
  EXPECT_EQ(commitment_from_bytes(zero, net2, Height(7))->kind, K::ChainHistoryActivationReserved);
  EXPECT_EQ(commitment_from_bytes(one, net2, Height(7)).error().kind,
            CommitmentError::Kind::InvalidChainHistoryActivationReserved);

  // Through a block: its coinbase height; a block without transactions has none.
  Block b;
  b.header = test_header();
  EXPECT_EQ(block_commitment(b, net).error(), CommitmentError::missing_block_height(b.hash()));
  // Height 12 lies between Velmont at 10 and Farrund at 20, so the header's field is read as a
  // root.
  b.transactions.push_back(share(coinbase_data(12)));
  EXPECT_EQ(block_commitment(b, net)->kind, K::FinalVelmontRoot);

  // Through a header: the height given, not one carried by a block.
  Header h = *b.header;
  // h is a copy, so the block's own header keeps its bytes. The same ff bytes are then accepted at
  // 5 and refused at 25.
  h.commitment_bytes = ff;
  EXPECT_EQ(header_commitment(h, net, Height(5))->bytes, ff);
  EXPECT_EQ(header_commitment(h, net, Height(25)).error().kind, CommitmentError::Kind::InvalidVelmotRootBytes);
}

TEST(ChainCommitment, ErrorTextsAndCombinedHash) {
  Bytes32 e{}, a{};
  e[0] = 0x01;
  a[0] = 0x02;
  // Commitment bytes are printed in memory order, so byte 0 comes first. Block hashes are printed
  // reversed, which is why 0xab below ends up last.
  const std::string he = "\"01" + std::string(62, '0') + "\"", ha = "\"02" + std::string(62, '0') + "\"";
  EXPECT_EQ(CommitmentError::invalid_final_velmont_root(e, a).message(),
            "invalid final velmont root: expected " + he + ", actual: " + ha);
  EXPECT_EQ(CommitmentError::invalid_chain_history_activation_reserved(a).message(),
            "invalid chain history activation reserved block commitment: expected all zeroes, actual: " + ha);
  EXPECT_EQ(CommitmentError::invalid_chain_history_root(e, a).message(),
            "invalid chain history root: expected " + he + ", actual: " + ha);
  EXPECT_EQ(CommitmentError::invalid_chain_history_block_tx_auth_commitment(e, a).message(),
            "invalid block commitment root: expected " + he + ", actual: " + ha);
  norla_chain::block::Hash h;
  h.bytes[0] = 0xab;
  EXPECT_EQ(CommitmentError::missing_block_height(h).message(),
            "missing required block height: block commitments can't be parsed without a block height, block hash: "
            "block::Hash(\"" + std::string(62, '0') + "ab\")");
  EXPECT_EQ(CommitmentError::invalid_velmot_root_bytes().message(), "provided bytes are not a valid velmont root");
  EXPECT_EQ(CommitmentError::invalid_velmot_root_bytes().debug(), "InvalidVelmotRootBytes");

  const Bytes32 zero{};
  // The input is two 32-byte values followed by 32 zero bytes.
  const std::vector<std::uint8_t> ninety_six(96, 0);
  const Bytes32 expect = platform::blake2b_256("DravoBlockCommit", ninety_six);
  EXPECT_EQ(block_commitments_hash(zero, zero), expect);
  EXPECT_NE(expect, zero);
  std::vector<std::uint8_t> in(96, 0);
  in[0] = 1;
  // Different marks at offsets 0 and 32 prove the order of the two arguments; bytes 64 to 95 stay
  // zero.
  in[32] = 2;
  Bytes32 h1{}, a1{};
  h1[0] = 1;
  a1[0] = 2;
  EXPECT_EQ(block_commitments_hash(h1, a1), platform::blake2b_256("DravoBlockCommit", in));
}
