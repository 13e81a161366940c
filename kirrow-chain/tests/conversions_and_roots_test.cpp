// The chain conversions under the branch of a height, the subtree-root conversions, the chain error's
// texts, and the read-only state's networks (the pinned chain as the wallet builds it against the node
// library's own).
#include <gtest/gtest.h>

#include <optional>

#include "kirrow_chain/conversions.hpp"
#include "kirrow_chain/read_state.hpp"
#include "kirrow_chain/subtree_roots.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_state_test_support/finalized_chain_support.hpp"

namespace conversions_and_roots_test {

using kirrow_chain::ChainError;
namespace params = norla_chain::parameters;

// The exact texts matter beyond this test: callers see only message(), and the conversion tests
// below compare or match the "chain source returned invalid data: " prefix literally, so a changed
// prefix breaks them too.
TEST(ChainErrorText, EachKindPrefixesItsSource) {
  EXPECT_EQ(ChainError::source_unavailable("x").message(), "chain source unavailable: x");
  EXPECT_EQ(ChainError::view_expired("x").message(), "chain view expired: x");
  EXPECT_EQ(ChainError::invalid_data("x").message(), "chain source returned invalid data: x");
  EXPECT_EQ(ChainError::backend("x").message(), "chain backend error: x");
}

// A wallet regtest with Velmont at 1 and Lunderset at 10, nothing later.
dravo_protocol::WalletNetwork two_upgrades() {
  // The braces value-initialise every slot, so an upgrade that is not assigned below has no height
  // of its own. The regtest network test further down reads Nu5 and Nu7 back as unset because of
  // this.
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  h[static_cast<int>(dravo_protocol::NetworkUpgrade::Cravensole)] = 1;
  h[static_cast<int>(dravo_protocol::NetworkUpgrade::Velmont)] = 1;
  // Three upgrades share height 1, and the last of them is the one in force: heights 1 to 9 are
  // read under Farrund, which is what the parse at height 9 below expects.
  h[static_cast<int>(dravo_protocol::NetworkUpgrade::Farrund)] = 1;
  h[static_cast<int>(dravo_protocol::NetworkUpgrade::Lunderset)] = 10;
  return dravo_protocol::WalletNetwork::regtest(h);
}

TEST(Conversions, TransactionBytesAreReadUnderTheBranchOfTheHeight) {
  // A version 4 transaction does not carry its branch: it takes the one in force at the given height.
  auto d = chain_test::coinbase_data(12);
  d.version = norla_chain::transaction::TxVersion::v4();
  // The node's transaction is built for the branch that height 10 selects, so the parse at 10 has
  // to arrive at the same branch without finding it in the bytes.
  d.consensus_branch_id = norla_chain::parameters::BranchId::Lunderset;
  const auto node_tx = norla_chain::transaction::Transaction::from_data(d);
  auto bytes = kirrow_chain::encode_transaction(node_tx);
  ASSERT_TRUE(bytes.ok());
  // Height 10 is the first one of Lunderset and 9 the last one of Farrund, so these two parses of
  // the same bytes catch an activation comparison that is off by one in either direction.
  auto after = kirrow_chain::parse_transaction(bytes.value(), two_upgrades(), 10);
  ASSERT_TRUE(after.ok()) << after.error().message();
  // The ids are computed separately by the wallet's and the node's transaction types, so their
  // equality shows that the bytes were read with the same meaning and not merely accepted.
  EXPECT_EQ(after.value().txid().bytes, node_tx.hash().bytes);
  EXPECT_EQ(after.value().data().consensus_branch_id, dravo_protocol::BranchId::Lunderset);
  auto before = kirrow_chain::parse_transaction(bytes.value(), two_upgrades(), 9);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before.value().data().consensus_branch_id, dravo_protocol::BranchId::Farrund);
  // Truncated bytes are the reader's error as invalid data.
  auto cut = kirrow_chain::parse_transaction(std::span(bytes.value()).first(bytes.value().size() - 1), two_upgrades(), 10);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind, ChainError::Kind::InvalidData);
  // A search with rfind from position 0 can match only at the start, so a result of 0 means that
  // the message begins with the prefix. The reader's own text after it is left open.
  EXPECT_EQ(cut.error().message().rfind("chain source returned invalid data: ", 0), 0u);
  // And the wallet's own encoding gives the node's bytes back.
  auto again = kirrow_chain::encode_transaction(after.value().data());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), bytes.value());
}

TEST(Conversions, EmptyAndMalformedInputsAreInvalidData) {
  const std::vector<std::uint8_t> empty;
  // The error is read without asking ok() first, so empty input has to come back as a failed
  // result at any height, here the lowest one with upgrades active.
  EXPECT_EQ(kirrow_chain::parse_transaction(empty, two_upgrades(), 1).error().kind, ChainError::Kind::InvalidData);
  EXPECT_EQ(kirrow_chain::parse_block(empty, two_upgrades()).error().kind, ChainError::Kind::InvalidData);

  // A block whose first transaction is not a coinbase.
  auto transfer = finalized_test::transfer({finalized_test::spend(norla_chain::transaction::Hash{{1}}, 0)},
                                           {finalized_test::out(5, finalized_test::p2pkh(1))});
  // The block holds the transfer alone, which puts a spending transaction in first place. Encoding
  // it still has to succeed, so that the refusal checked below comes from parse_block and not from
  // the encoder.
  auto block = finalized_test::make_block(norla_chain::block::Hash{}, {transfer});
  auto bytes = kirrow_chain::encode_block(*block);
  ASSERT_TRUE(bytes.ok());
  auto parsed = kirrow_chain::parse_block(bytes.value(), two_upgrades());
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message(), "chain source returned invalid data: first tx of block is not coinbase");

  // The regtest genesis block goes through both encodings with its hash.
  auto genesis = kirrow_chain::encode_block(*norla_chain::block::regtest_genesis_block());
  ASSERT_TRUE(genesis.ok());
  // Unlike parse_transaction, parse_block is given no height. The genesis block lies below every
  // height set in two_upgrades(), so this also covers a block from before the first activation.
  auto wallet_genesis = kirrow_chain::parse_block(genesis.value(), two_upgrades());
  ASSERT_TRUE(wallet_genesis.ok()) << wallet_genesis.error().message();
  EXPECT_EQ(wallet_genesis.value().header.hash.bytes, norla_chain::block::regtest_genesis_block()->hash().bytes);
}

// Builds a root from a small integer through the field type, so its encoding is canonical. Tests
// that need a refused root overwrite the bytes afterwards.
norla_chain::tesmara::Node tesmara_node(std::uint8_t v) {
  marso_curves::Fp x = marso_curves::Fp::from_u64(v);
  return norla_chain::tesmara::Node::from_fp(x);
}

TEST(SubtreeRoots, KeepIndexOrderAndRefuseANonCanonicalRootWhole) {
  using norla_state::response::NoteCommitmentSubtreeData;
  // Velmont roots come back as a plain list, while the other two conversions return a result that
  // can fail, because only their roots are checked for being canonical field elements. An empty
  // map is a success with an empty list, not an error.
  EXPECT_TRUE(kirrow_chain::velmont_subtree_roots({}).empty());
  EXPECT_TRUE(kirrow_chain::tesmara_subtree_roots({}).value().empty());
  EXPECT_TRUE(kirrow_chain::harvenel_subtree_roots({}).value().empty());

  norla_state::response::SubtreeMap<norla_chain::velmont::tree::Node> velmont;
  // The indices are inserted out of order on purpose: the output has to follow the index, giving
  // 5, 6, 7, and not the order of insertion.
  for (std::uint16_t i : {7, 5, 6}) {
    norla_chain::velmont::tree::Node n;
    n.b.fill(static_cast<std::uint8_t>(i));
    velmont.emplace(i, NoteCommitmentSubtreeData<norla_chain::velmont::tree::Node>{n, norla_chain::block::Height(100u + i)});
  }
  const auto v = kirrow_chain::velmont_subtree_roots(velmont);
  ASSERT_EQ(v.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(v[k].first.to_bytes()[0], 5 + k);  // passed through byte for byte, lowest index first
    // The second member is the height stored with the subtree. Position 0 holds subtree 5 with
    // height 100 + 5 = 105, and position 2 holds subtree 7 with 107.
    EXPECT_EQ(v[k].second, 105u + k);
  }

  // One map serves both the tesmara and the harvenel conversion, since they take the same node
  // type and differ here only in the name their error gives.
  norla_state::response::SubtreeMap<norla_chain::tesmara::Node> action;
  for (std::uint16_t i : {5, 6, 7})
    action.emplace(i, NoteCommitmentSubtreeData<norla_chain::tesmara::Node>{tesmara_node(static_cast<std::uint8_t>(i)),
                                                                            norla_chain::block::Height(200u + i)});
  auto t = kirrow_chain::tesmara_subtree_roots(action);
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t.value().size(), 3u);
  EXPECT_EQ(t.value()[0].first.to_bytes(), tesmara_node(5).bytes());
  EXPECT_EQ(t.value()[2].second, 207u);

  // Subtree 6 holds bytes above the field modulus: only the error comes back, for either pool.
  action.at(6).root.b.fill(0xff);
  auto bad_t = kirrow_chain::tesmara_subtree_roots(action);
  // Subtrees 5 and 7 are still valid, and 5 comes before the bad one, so a conversion that
  // returned the roots it had managed so far would fail here.
  ASSERT_FALSE(bad_t.ok());
  EXPECT_EQ(bad_t.error().message(), "non-canonical tesmara subtree root");
  auto bad_h = kirrow_chain::harvenel_subtree_roots(action);
  ASSERT_FALSE(bad_h.ok());
  EXPECT_EQ(bad_h.error().message(), "non-canonical harvenel subtree root");
}

TEST(ReadStateNetwork, PinnedChainConstructionMatchesTheLibrarysPinnedNetwork) {
  auto built = kirrow_chain::configured_brelm_network();
  ASSERT_TRUE(built.ok()) << built.error().message();
  const auto pinned = params::Network::brelm();
  // parameters() yields a pointer, so both are asserted to be non-null before the field-by-field
  // comparison. Comparing single fields lets a failure name the one that differs.
  const auto* a = built.value().parameters();
  const auto* b = pinned.parameters();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The name is also compared with a literal, so a change made to both constructions alike is
  // still noticed.
  EXPECT_EQ(a->network_name(), "Brelm");
  EXPECT_EQ(a->network_name(), b->network_name());
  EXPECT_EQ(a->network_magic(), b->network_magic());
  EXPECT_EQ(a->genesis_hash(), b->genesis_hash());
  EXPECT_EQ(a->target_difficulty_limit(), b->target_difficulty_limit());
  EXPECT_EQ(a->activation_heights(), b->activation_heights());
  // The lists are compared by content; the checkpoint objects behind the two networks are
  // separate.
  EXPECT_EQ(a->checkpoints()->to_list(), b->checkpoints()->to_list());
  EXPECT_EQ(a->funding_streams(), b->funding_streams());
  EXPECT_EQ(a->lockbox_disbursements(), b->lockbox_disbursements());
  EXPECT_TRUE(built.value().is_production());
  EXPECT_EQ(built.value().unique_name(), pinned.unique_name());

  // Every upgrade in force from height 1 (the library keeps the latest per height: NU7); a checkpoint
  // list of the genesis block alone.
  EXPECT_EQ(params::current_network_upgrade(built.value(), 0), params::NetworkUpgrade::Genesis);
  EXPECT_EQ(params::current_network_upgrade(built.value(), 1), params::NetworkUpgrade::Nu7);
  // The two entries are Genesis at 0 and Nu7 at 1. Earlier upgrades that also start at 1 leave no
  // entry of their own.
  EXPECT_EQ(a->activation_heights().size(), 2u);
  const auto checkpoints = a->checkpoints()->to_list();
  ASSERT_EQ(checkpoints.size(), 1u);
  EXPECT_EQ(checkpoints[0].first, 0u);

  // The wallet's pinned network opens the state under the library's own.
  auto derived = kirrow_chain::read_state_network(dravo_protocol::WalletNetwork::brelm());
  ASSERT_TRUE(derived.ok());
  EXPECT_TRUE(derived.value() == pinned);
}

TEST(ReadStateNetwork, RegtestTakesTheWalletsHeightsAndLeavesUnsetUpgradesInactive) {
  auto net = kirrow_chain::read_state_network(two_upgrades());
  ASSERT_TRUE(net.ok()) << net.error().message();
  EXPECT_TRUE(net.value().is_regtest());
  const auto heights = net.value().parameters()->configured_activation_heights();
  // The library keeps one upgrade per height: the later upgrades without a height of their own start
  // with Lunderset at 10.
  EXPECT_EQ(net.value().activation_list().count(params::Height(10)), 1u);
  // An unset upgrade has to stay without a value. Turning it into height 0 or 1 would put it in
  // force from the start of the chain.
  EXPECT_FALSE(heights[params::NetworkUpgrade::Nu5].has_value());
  EXPECT_FALSE(heights[params::NetworkUpgrade::Nu7].has_value());
  EXPECT_TRUE(kirrow_chain::read_state_network(dravo_protocol::WalletNetwork::main()).value().is_mainnet());
  EXPECT_TRUE(kirrow_chain::read_state_network(dravo_protocol::WalletNetwork::test()).value().is_default_testnet());
}

TEST(ReadStateErrorText, GrpcAddressMessageDependsOnTheCause) {
  kirrow_chain::ReadStateError e;
  e.kind = kirrow_chain::ReadStateError::Kind::GrpcAddress;
  e.address = "node:9067";
  EXPECT_EQ(e.message(), "indexer.read_state_service.grpc_address 'node:9067' resolved to no IP addresses");
  // The same error object changes its wording once a cause is set: without one, the lookup worked
  // but gave no address; with one, the lookup itself failed.
  e.io_error = "Name or service not known";
  EXPECT_EQ(e.message(),
            "failed to resolve indexer.read_state_service.grpc_address 'node:9067': Name or service not known");
  kirrow_chain::ReadStateError v;
  v.kind = kirrow_chain::ReadStateError::Kind::StateVersion;
  v.path = "/state/version";
  v.io_error = "Permission denied";
  EXPECT_EQ(v.message(), "failed to read the norla-state database version at '/state/version': Permission denied");
}

TEST(ReadStateErrorText, GrpcAddressResolvesToItsFirstSocketAddressOrNamesTheCause) {
  struct Case {
    const char* configured;
    std::optional<std::string> resolved;  // none: refused with the configured text and a cause
  };
  // The hosts are numeric, so no row depends on a name server. 65536 is one above the largest
  // port, and 80x must be refused whole, not read as port 80.
  const Case cases[] = {
      {"127.0.0.1:8232", "127.0.0.1:8232"},
      {"[::1]:8232", "[::1]:8232"},
      {"127.0.0.1", std::nullopt},        // no port
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},  // not a port
      {"127.0.0.1:80x", std::nullopt},
      {":8232", std::nullopt},            // no host
      {"[::1]8232", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = kirrow_chain::resolve_grpc_address(c.configured);
    // This has to be an ASSERT: the branches below read value() or error() according to the
    // expectation, which is valid only if the result agrees with it.
    ASSERT_EQ(r.ok(), c.resolved.has_value()) << c.configured;
    if (c.resolved) {
      EXPECT_EQ(r.value(), *c.resolved);
    } else {
      EXPECT_EQ(r.error().kind, kirrow_chain::ReadStateError::Kind::GrpcAddress);
      // Only the start is compared, since the cause differs from row to row. The prefix is the
      // wording used when a cause is set, so a refusal without one fails here.
      EXPECT_TRUE(r.error().message().starts_with(std::string("failed to resolve indexer.read_state_service.grpc_address '") +
                                                  c.configured + "': "))
          << r.error().message();
    }
  }
}

}  // namespace conversions_and_roots_test
