/*
 * Pins down the request and response families of the state service: labels, conversions between
 * state and read variants, debug texts, request counters and the record built from a verified
 * block. The conversion tests check the resulting variant and payload, or else the refusal, and
 * use shared pointer counts to tell a move from a copy. Table-driven tests lean on variant order,
 * so a position in a table or generated list doubles as a variant index. The last tests build
 * semantically verified blocks from the genesis block and from fixtures, and follow the
 * transaction id list into the records made from them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_state/request.hpp"
#include "norla_state/response.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"

using namespace norla_state;
using norla_state::request::ReadRequest;
using norla_state::request::Request;
using norla_state::response::ReadResponse;
using norla_state::response::Response;
namespace nc = norla_chain;

namespace {

// A hash of one repeated byte: equal fills compare equal and different fills differ, which is
// enough to tell payloads apart.
nc::block::Hash block_hash(std::uint8_t fill) {
  nc::block::Hash h;
  h.bytes.fill(fill);
  return h;
}

nc::transaction::Hash tx_hash(std::uint8_t fill) {
  nc::transaction::Hash h;
  h.bytes.fill(fill);
  return h;
}

SemanticallyVerifiedBlock verified_with(std::shared_ptr<const nc::block::Block> block) {
  SemanticallyVerifiedBlock v;
  // The hash has to be read before the block moves out of the parameter, which is null afterwards.
  // The record adds exactly one reference to the caller's block, and the use counts checked
  // further down depend on that. Height and outputs keep their defaults.
  v.hash = block->hash();
  v.block = std::move(block);
  return v;
}

}  // namespace

// Every variant of both request families, by type, with its label: the variant order and the label table
// must agree row by row.
TEST(StateRequest, LabelTablesInVariantOrder) {
  const std::pair<Request, const char*> requests[] = {
      {Request::CommitSemanticallyVerifiedBlock{}, "commit_semantically_verified_block"},
      {Request::CommitCheckpointVerifiedBlock{}, "commit_checkpoint_verified_block"},
      {Request::Depth{}, "depth"},
      {Request::Tip{}, "tip"},
      {Request::BlockLocator{}, "block_locator"},
      {Request::Transaction{}, "transaction"},
      {Request::AnyChainTransaction{}, "any_chain_transaction"},
      {Request::UnspentBestChainUtxo{}, "unspent_best_chain_utxo"},
      {Request::Block{}, "block"},
      {Request::AnyChainBlock{}, "any_chain_block"},
      {Request::BlockAndSize{}, "block_and_size"},
      {Request::BlockHeader{}, "block_header"},
      {Request::AwaitUtxo{}, "await_utxo"},
      {Request::FindBlockHashes{}, "find_block_hashes"},
      {Request::FindBlockHeaders{}, "find_block_headers"},
      {Request::CheckBestChainTipNullifiersAndAnchors{}, "best_chain_tip_nullifiers_anchors"},
      {Request::BestChainNextMedianTimePast{}, "best_chain_next_median_time_past"},
      {Request::BestChainBlockHash{}, "best_chain_block_hash"},
      {Request::KnownBlock{}, "known_block"},
      {Request::InvalidateBlock{}, "invalidate_block"},
      {Request::ReconsiderBlock{}, "reconsider_block"},
      {Request::CheckBlockProposalValidity{}, "check_block_proposal_validity"},
      {Request::CommitContextuallyVerifiedBlock{}, "commit_contextually_verified_block"},
      {Request::MiningCandidate{}, "mining_candidate"},
  };
  // Comparing the sizes first makes a label without a row here fail at once, and it stops the test
  // before the loop walks tables of different length.
  ASSERT_EQ(std::size(requests), request::REQUEST_LABELS.size());
  for (std::size_t row = 0; row < std::size(requests); ++row) {
    // The index check ties the row to the variant's position and the next check ties it to the
    // text, so swapping two variants without swapping their labels fails on both swapped rows.
    EXPECT_EQ(requests[row].first.index(), row) << requests[row].second;
    EXPECT_EQ(requests[row].first.label(), requests[row].second);
  }

  const std::pair<ReadRequest, const char*> reads[] = {
      {ReadRequest::UsageInfo{}, "usage_info"},
      {ReadRequest::Tip{}, "tip"},
      {ReadRequest::TipPoolValues{}, "tip_pool_values"},
      {ReadRequest::BlockInfo{}, "block_info"},
      {ReadRequest::Depth{}, "depth"},
      {ReadRequest::Block{}, "block"},
      {ReadRequest::AnyChainBlock{}, "any_chain_block"},
      {ReadRequest::BlockAndSize{}, "block_and_size"},
      {ReadRequest::RawBlock{}, "raw_block"},
      {ReadRequest::BlockHeader{}, "block_header"},
      {ReadRequest::SpentOutputs{}, "spent_outputs"},
      {ReadRequest::Transaction{}, "transaction"},
      {ReadRequest::AnyChainTransaction{}, "any_chain_transaction"},
      {ReadRequest::AnyChainRawTransaction{}, "any_chain_raw_transaction"},
      {ReadRequest::TransactionIdsForBlock{}, "transaction_ids_for_block"},
      {ReadRequest::AnyChainTransactionIdsForBlock{}, "any_chain_transaction_ids_for_block"},
      {ReadRequest::UnspentBestChainUtxo{}, "unspent_best_chain_utxo"},
      {ReadRequest::AnyChainUtxo{}, "any_chain_utxo"},
      {ReadRequest::BlockLocator{}, "block_locator"},
      {ReadRequest::FindBlockHashes{}, "find_block_hashes"},
      {ReadRequest::FindBlockHeaders{}, "find_block_headers"},
      {ReadRequest::FindForkPoint{}, "find_fork_point"},
      {ReadRequest::VelmontTree{}, "velmont_tree"},
      {ReadRequest::TesmaraTree{}, "tesmara_tree"},
      {ReadRequest::AnyChainVelmontTree{}, "any_chain_velmont_tree"},
      {ReadRequest::AnyChainTesmaraTree{}, "any_chain_tesmara_tree"},
      {ReadRequest::HarvenelTree{}, "harvenel_tree"},
      {ReadRequest::AnyChainHarvenelTree{}, "any_chain_harvenel_tree"},
      {ReadRequest::VelmontSubtrees{}, "velmont_subtrees"},
      {ReadRequest::TesmaraSubtrees{}, "tesmara_subtrees"},
      {ReadRequest::HarvenelSubtrees{}, "harvenel_subtrees"},
      {ReadRequest::AddressBalance{}, "address_balance"},
      {ReadRequest::ZaviAddressBalance{}, "zavi_address_balance"},
      {ReadRequest::AddressWalletSummary{}, "address_wallet_summary"},
      {ReadRequest::ZaviState{}, "zavi_state"},
      {ReadRequest::TransactionIdsByAddresses{}, "transaction_ids_by_addresses"},
      {ReadRequest::SpendingTransactionId{}, "spending_transaction_id"},
      {ReadRequest::UtxosByAddresses{}, "utxos_by_addresses"},
      {ReadRequest::CheckBestChainTipNullifiersAndAnchors{}, "best_chain_tip_nullifiers_anchors"},
      {ReadRequest::BestChainNextMedianTimePast{}, "best_chain_next_median_time_past"},
      {ReadRequest::BestChainBlockHash{}, "best_chain_block_hash"},
      {ReadRequest::ChainInfo{}, "chain_info"},
      {ReadRequest::MiningCandidate{}, "mining_candidate"},
      {ReadRequest::MiningCandidateChanges{}, "mining_candidate_changes"},
      {ReadRequest::SolutionRate{}, "solution_rate"},
      {ReadRequest::CheckBlockProposalValidity{}, "check_block_proposal_validity"},
      {ReadRequest::TipBlockSize{}, "tip_block_size"},
      {ReadRequest::CheckBestTipHeader{}, "check_best_tip_header"},
      {ReadRequest::CheckBestTipBlockCommitments{}, "check_best_tip_block_commitments"},
      {ReadRequest::NonFinalizedBlocksListener{}, "non_finalized_blocks_listener"},
      {ReadRequest::IsTransparentOutputSpent{}, "is_transparent_output_spent"},
  };
  // The read family has its own label table, and the same label can sit at different rows in the
  // two families: "tip" is row 3 for state requests and row 1 here.
  ASSERT_EQ(std::size(reads), request::READ_REQUEST_LABELS.size());
  for (std::size_t row = 0; row < std::size(reads); ++row) {
    EXPECT_EQ(reads[row].first.index(), row) << reads[row].second;
    EXPECT_EQ(reads[row].first.label(), reads[row].second);
  }
}

// Which state request becomes which read request, and the refusal text of every other one.
TEST(StateRequest, ConversionToReadRequest) {
  const char* const pending =
      "ReadService does not track pending UTXOs. Manually convert the request to ReadRequest::AnyChainUtxo, and handle "
      "pending UTXOs";
  const char* const queued = "ReadService does not track queued blocks";
  const char* const writes = "ReadService does not write blocks";
  // nullptr: converts to the read request of the same name (and so the same label).
  const std::pair<Request, const char*> cases[] = {
      {Request::CommitSemanticallyVerifiedBlock{}, writes},
      {Request::CommitCheckpointVerifiedBlock{}, writes},
      {Request::Depth{}, nullptr},
      {Request::Tip{}, nullptr},
      {Request::BlockLocator{}, nullptr},
      {Request::Transaction{}, nullptr},
      {Request::AnyChainTransaction{}, nullptr},
      {Request::UnspentBestChainUtxo{}, nullptr},
      {Request::Block{}, nullptr},
      {Request::AnyChainBlock{}, nullptr},
      {Request::BlockAndSize{}, nullptr},
      {Request::BlockHeader{}, nullptr},
      {Request::AwaitUtxo{}, pending},
      {Request::FindBlockHashes{}, nullptr},
      {Request::FindBlockHeaders{}, nullptr},
      {Request::CheckBestChainTipNullifiersAndAnchors{}, nullptr},
      {Request::BestChainNextMedianTimePast{}, nullptr},
      {Request::BestChainBlockHash{}, nullptr},
      {Request::KnownBlock{}, queued},
      {Request::InvalidateBlock{}, writes},
      {Request::ReconsiderBlock{}, writes},
      {Request::CheckBlockProposalValidity{}, nullptr},
      {Request::CommitContextuallyVerifiedBlock{}, writes},
      {Request::MiningCandidate{}, writes},
  };
  // The 24 rows cover the whole state family: 16 convert, six are refused as writes, one as
  // pending and one as queued. A new state variant needs a row here and a new count.
  ASSERT_EQ(std::size(cases), 24u);
  for (const auto& [req, refusal] : cases) {
    // The table entry is const, so the conversion works on a copy and the request can still supply
    // its label for the comparison and the failure messages.
    auto converted = request::read_request_from_request(req);
    if (refusal == nullptr) {
      ASSERT_TRUE(converted.ok()) << req.label();
      EXPECT_EQ(converted->label(), req.label());
    } else {
      ASSERT_FALSE(converted.ok()) << req.label();
      EXPECT_STREQ(request::request_conversion_error_message(converted.error()), refusal) << req.label();
    }
  }

  // Payloads move over unchanged.
  auto tip = request::read_request_from_request(Request::Tip{});
  ASSERT_TRUE(tip.ok());
  EXPECT_TRUE(tip->is<ReadRequest::Tip>());

  // A height of 7 rather than a default makes a dropped payload visible, which the label
  // comparison above cannot do.
  auto by_height = request::read_request_from_request(Request::BestChainBlockHash{nc::block::Height(7)});
  ASSERT_TRUE(by_height.ok());
  ASSERT_TRUE(by_height->is<ReadRequest::BestChainBlockHash>());
  EXPECT_EQ(by_height->get_if<ReadRequest::BestChainBlockHash>()->height, nc::block::Height(7));

  auto depth = request::read_request_from_request(Request::Depth{block_hash(3)});
  ASSERT_TRUE(depth.ok());
  EXPECT_EQ(depth->get_if<ReadRequest::Depth>()->hash, block_hash(3));

  // A block reference holds either a hash or a height. One conversion is tried with each, and
  // std::get throws if the alternative changed on the way.
  auto header = request::read_request_from_request(Request::BlockHeader{BlockRef{block_hash(4)}});
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(std::get<nc::block::Hash>(header->get_if<ReadRequest::BlockHeader>()->block), block_hash(4));
  auto any_block = request::read_request_from_request(Request::AnyChainBlock{BlockRef{nc::block::Height(12)}});
  ASSERT_TRUE(any_block.ok());
  EXPECT_EQ(std::get<nc::block::Height>(any_block->get_if<ReadRequest::AnyChainBlock>()->block), nc::block::Height(12));

  // The two known hashes differ from each other and from the stop hash, so a reordered list or a
  // mixed-up field would show.
  auto find = request::read_request_from_request(Request::FindBlockHeaders{{block_hash(1), block_hash(2)}, block_hash(9)});
  ASSERT_TRUE(find.ok());
  const auto* f = find->get_if<ReadRequest::FindBlockHeaders>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->known_blocks, (std::vector<nc::block::Hash>{block_hash(1), block_hash(2)}));
  EXPECT_EQ(f->stop, block_hash(9));

  auto utxo = request::read_request_from_request(Request::UnspentBestChainUtxo{{tx_hash(5), 2}});
  ASSERT_TRUE(utxo.ok());
  EXPECT_EQ(utxo->get_if<ReadRequest::UnspentBestChainUtxo>()->outpoint, (nc::transparent::OutPoint{tx_hash(5), 2}));
}

// A converted proposal keeps the same shared block; a refused commit releases its block.
TEST(StateRequest, ConversionMovesOrReleasesThePayload) {
  // This handle is the first reference, so a use count of 1 later on means that nothing else holds
  // the block any more.
  const auto block = std::make_shared<const nc::block::Block>(chain_test::transparent_block(2));
  {
    Request proposal = Request::CheckBlockProposalValidity{verified_with(block)};
    ASSERT_EQ(block.use_count(), 2);
    // The request is moved in, yet the emptied variable stays in scope. Had the conversion copied
    // the block pointer, the request would still hold its reference and the count below would be
    // 3.
    auto converted = request::read_request_from_request(std::move(proposal));
    ASSERT_TRUE(converted.ok());
    const auto* p = converted->get_if<ReadRequest::CheckBlockProposalValidity>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->block.block.get(), block.get());
    EXPECT_EQ(block.use_count(), 2);  // moved, not copied
  }
  // Leaving the scope destroys both the request and the converted result, which takes the count
  // from 2 back to 1.
  EXPECT_EQ(block.use_count(), 1);

  std::vector<Request> refused;
  refused.emplace_back(Request::CommitSemanticallyVerifiedBlock{verified_with(block)});
  // The checkpoint record wraps a semantically verified one, so this checks that the reference is
  // released through the extra layer as well.
  refused.emplace_back(Request::CommitCheckpointVerifiedBlock{CheckpointVerifiedBlock{verified_with(block)}});
  ContextuallyVerifiedBlock contextual;
  contextual.block = block;
  refused.emplace_back(Request::CommitContextuallyVerifiedBlock{std::move(contextual)});
  // One reference from the local handle and one from each of the three requests. A leftover
  // reference in the moved-from contextual record would make it 5.
  ASSERT_EQ(block.use_count(), 4);
  for (auto& r : refused) {
    // Reading the count on each pass keeps the check independent of the position in the list: it
    // falls 4, 3, 2, 1 over the three refusals.
    const long before = block.use_count();
    auto converted = request::read_request_from_request(std::move(r));
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.error(), request::RequestConversionError::WritesBlocks);
    // The refused request is still an element of the vector here, and the error result is alive
    // too, so the drop shows that the conversion itself gave the block up and that neither of them
    // keeps it.
    EXPECT_EQ(block.use_count(), before - 1);
  }
  EXPECT_EQ(block.use_count(), 1);
}

TEST(StateRequest, ExpectReadRequestPanicsOnARefusal) {
  EXPECT_TRUE(request::expect_read_request(Request::Tip{}).is<ReadRequest::Tip>());
  try {
    (void)request::expect_read_request(Request::KnownBlock{block_hash(1)});
    // Reached only when the call returns normally. Without it the test would pass silently if the
    // refusal stopped panicking.
    FAIL() << "no panic";
  } catch (const platform::Panic& p) {
    // The text is a fixed prefix followed by the message of the conversion error, so it changes
    // whenever that message does.
    EXPECT_STREQ(p.what(), "ReadRequest conversion should not fail: ReadService does not track queued blocks");
  }
}

namespace {

// One default instance of every read response, in variant order.
template <std::size_t... I>
std::vector<ReadResponse> every_read_response(std::index_sequence<I...>) {
  // The comma fold below runs left to right over the index sequence, so element i holds variant i
  // and callers may use the position as the row. The empty braces value-initialise each payload,
  // leaving plain numbers at zero and shared pointers null.
  std::vector<ReadResponse> out;
  (out.emplace_back(std::variant_alternative_t<I, ReadResponse::Variant>{}), ...);
  return out;
}

}  // namespace

TEST(StateResponse, ConversionFromReadResponse) {
  const auto all = every_read_response(std::make_index_sequence<std::variant_size_v<ReadResponse::Variant>>());
  // Read response row -> state response row, for the answers the state service passes through.
  const std::pair<std::size_t, std::size_t> passed[] = {
      {1, 5},    // Tip
      {4, 4},    // Depth
      {5, 10},   // Block
      {6, 11},   // BlockAndSize
      {9, 12},   // BlockHeader
      {10, 7},   // Transaction
      {11, 8},   // AnyChainTransaction
      {16, 6},   // BlockLocator
      {17, 14},  // BlockHashes
      {18, 15},  // BlockHeaders
      {20, 9},   // UnspentBestChainUtxo
      {34, 16},  // ValidBestChainTipNullifiersAndAnchors
      {35, 17},  // BestChainNextMedianTimePast
      {36, 18},  // BlockHash
      {41, 20},  // ValidBlockProposal
  };
  // Walking all the rows, not just the listed ones, proves the refusals too: a read response
  // missing from the table must fail to convert. The row numbers are positions in the variant, so
  // inserting a variant shifts the later entries of the table and the 21 below.
  for (std::size_t row = 0; row < all.size(); ++row) {
    auto converted = response::response_from_read_response(all[row]);
    // The search goes by the read row in first. For example, row 5 finds the pair 5 and 10, so the
    // converted answer must have index 10.
    const auto* hit = std::find_if(std::begin(passed), std::end(passed), [&](const auto& p) { return p.first == row; });
    if (hit != std::end(passed)) {
      ASSERT_TRUE(converted.ok()) << row;
      EXPECT_EQ(converted->index(), hit->second) << row;
    } else if (row == 21) {  // AnyChainUtxo
      ASSERT_FALSE(converted.ok());
      EXPECT_STREQ(response::response_conversion_error_message(converted.error()),
                   "ReadService does not track pending UTXOs. Manually unwrap the response, and handle pending UTXOs.");
    } else {
      ASSERT_FALSE(converted.ok()) << row;
      EXPECT_EQ(converted.error(), response::ResponseConversionError::NoCorrespondingResponse) << row;
    }
  }

  // The spending-transaction answer has no state counterpart.
  auto id = response::response_from_read_response(ReadResponse::TransactionId{tx_hash(1)});
  ASSERT_FALSE(id.ok());
  EXPECT_STREQ(response::response_conversion_error_message(id.error()),
               "there is no corresponding Response for this ReadResponse");

  // Payloads are moved, shared blocks included.
  const auto block = std::make_shared<const nc::block::Block>(chain_test::transparent_block(1));
  auto b = response::response_from_read_response(ReadResponse::Block{block});
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->get_if<Response::Block>()->block.get(), block.get());
  // The temporary read response is gone by now, so the two references are the local handle and the
  // converted response.
  EXPECT_EQ(block.use_count(), 2);
  auto hash = response::response_from_read_response(ReadResponse::BlockHash{block_hash(8)});
  ASSERT_TRUE(hash.ok());
  EXPECT_EQ(hash->get_if<Response::BlockHash>()->hash, block_hash(8));
  auto tip = response::response_from_read_response(
      ReadResponse::Tip{response::HeightAndHash{nc::block::Height(3), block_hash(2)}});
  ASSERT_TRUE(tip.ok());
  EXPECT_EQ(tip->get_if<Response::Tip>()->tip, (response::HeightAndHash{nc::block::Height(3), block_hash(2)}));

  try {
    (void)response::expect_response(ReadResponse::IsTransparentOutputSpent{true});
    FAIL() << "no panic";
  } catch (const platform::Panic& p) {
    EXPECT_STREQ(p.what(), "Response conversion should not fail: there is no corresponding Response for this ReadResponse");
  }
  // The panicking wrapper hands back the converted response when a counterpart exists.
  EXPECT_TRUE(response::expect_response(ReadResponse::Depth{2u}).is<Response::Depth>());
}

TEST(StateResponse, DebugFormsNameTheVariantWithItsContents) {
  const auto filled = [](char hi, char lo) {
    std::string s;
    // Each pass appends the two hex digits of one byte, giving 64 characters for 32 bytes: '0' and
    // '2' yield 0202 and so on. As all bytes are equal, the expected text is the same whichever
    // byte order the printer uses.
    for (int i = 0; i < 32; ++i) s += std::string{hi, lo};
    return s;
  };
  const std::string hash2 = "block::Hash(\"" + filled('0', '2') + "\")";
  const std::string hash3 = "block::Hash(\"" + filled('0', '3') + "\")";
  const std::string tx1 = "transaction::Hash(\"" + filled('0', '1') + "\")";
  struct Case {
    ReadResponse response;
    std::string debug;
  };
  // The rate of 1 shifted left by 70 is 1,180,591,620,717,411,303,424, too large for 64 bits. A
  // printer that narrowed it to 64 bits would show 0, since the low 64 bits are all clear. The
  // separate zero rate checks that a present zero prints as Some(0) and not as None.
  const std::vector<Case> cases = {
      {ReadResponse::UsageInfo{7}, "UsageInfo(7)"},
      {ReadResponse::Tip{}, "Tip(None)"},
      {ReadResponse::Tip{response::HeightAndHash{nc::block::Height(3), block_hash(2)}},
       "Tip(Some((Height(3), " + hash2 + ")))"},
      {ReadResponse::Depth{2u}, "Depth(Some(2))"},
      {ReadResponse::Block{}, "Block(None)"},
      {ReadResponse::TransactionId{tx_hash(1)}, "TransactionId(Some(" + tx1 + "))"},
      {ReadResponse::BlockLocator{{block_hash(2), block_hash(3)}}, "BlockLocator([" + hash2 + ", " + hash3 + "])"},
      {ReadResponse::BlockHash{}, "BlockHash(None)"},
      {ReadResponse::ValidBestChainTipNullifiersAndAnchors{}, "ValidBestChainTipNullifiersAndAnchors"},
      {ReadResponse::SolutionRate{static_cast<unsigned __int128>(1) << 70},
       "SolutionRate(Some(1180591620717411303424))"},
      {ReadResponse::SolutionRate{static_cast<unsigned __int128>(0)}, "SolutionRate(Some(0))"},
      {ReadResponse::TipBlockSize{}, "TipBlockSize(None)"},
      {ReadResponse::ValidBestTipHeader{}, "ValidBestTipHeader"},
      {ReadResponse::NonFinalizedBlocksListener{}, "NonFinalizedBlocksListener(None)"},
      {ReadResponse::IsTransparentOutputSpent{true}, "IsTransparentOutputSpent(true)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.response.debug(), c.debug);

  EXPECT_EQ(Response(Response::Committed{block_hash(2)}).debug(), "Committed(" + hash2 + ")");
  // An empty list prints as bare brackets, while the absent optional values below print as None.
  EXPECT_EQ(Response(Response::Reconsidered{}).debug(), "Reconsidered([])");
  EXPECT_EQ(Response(Response::Depth{}).debug(), "Depth(None)");
  EXPECT_EQ(Response(Response::KnownBlock{}).debug(), "KnownBlock(None)");

  // Every variant, even with absent shared payloads, prints a name of its own.
  const auto all = every_read_response(std::make_index_sequence<std::variant_size_v<ReadResponse::Variant>>());
  std::set<std::string> names;
  for (const ReadResponse& r : all) {
    const std::string text = r.debug();
    // The name ends at the first parenthesis or space. A variant without contents has neither, so
    // the search returns npos and substr keeps the whole text.
    names.insert(text.substr(0, text.find_first_of("( ")));
  }
  // The set drops repeated names, so the sizes match only if no two variants print the same one.
  EXPECT_EQ(names.size(), all.size());
}

TEST(StateRequest, RequestMetric) {
  const auto count = [](const char* service, const char* type) {
    // A counter that has not been touched yet may have no value, which is read as 0 so that the
    // differences below still work.
    return platform::metrics::counter_value("state.requests", {{"service", service}, {"type", type}}).value_or(0);
  };
  // Counters are shared by the whole process and other tests may have raised them, so the starting
  // values are taken first and only the growth is compared.
  const auto tip0 = count("state", "tip");
  const auto await0 = count("state", "await_utxo");
  const auto read_tip0 = count("read_state", "tip");
  const auto nullifiers0 = count("read_state", "best_chain_tip_nullifiers_anchors");

  // The tip label is counted three times for the state service and once for the read service. The
  // differing totals show that the service label keeps the two families apart.
  for (int i = 0; i < 3; ++i) request::count_request(Request::Tip{});
  request::count_request(Request::AwaitUtxo{});
  request::count_read_request(ReadRequest::Tip{});
  request::count_read_request(ReadRequest::CheckBestChainTipNullifiersAndAnchors{});
  request::count_read_request(ReadRequest::CheckBestChainTipNullifiersAndAnchors{});

  EXPECT_EQ(count("state", "tip") - tip0, 3u);
  EXPECT_EQ(count("state", "await_utxo") - await0, 1u);
  EXPECT_EQ(count("read_state", "tip") - read_tip0, 1u);
  EXPECT_EQ(count("read_state", "best_chain_tip_nullifiers_anchors") - nullifiers0, 2u);
  // A label of the other family is not counted under this service.
  EXPECT_EQ(count("state", "usage_info"), 0u);
  // Rendered after the counting so that the series exist. The dot in the metric name becomes an
  // underscore in the Prometheus text.
  const std::string text = platform::metrics::render_prometheus();
  EXPECT_NE(text.find("# TYPE state_requests counter\n"), std::string::npos);
  // The searched text stops at the space before the value, because the total depends on what ran
  // earlier in the process.
  EXPECT_NE(text.find("state_requests{service=\"read_state\",type=\"best_chain_tip_nullifiers_anchors\"} "),
            std::string::npos);
}

// The genesis block: one coinbase with outputs, at height 0.
TEST(StateSemanticallyVerifiedBlock, FromTheGenesisBlock) {
  const auto genesis = nc::block::brelm_genesis_block();
  const SemanticallyVerifiedBlock v = request::semantically_verified_block_new(genesis);
  // Comparing addresses shows that the record shares the given block instead of holding a copy.
  EXPECT_EQ(v.block.get(), genesis.get());
  EXPECT_EQ(v.hash.to_string(), nc::block::BRELM_GENESIS_HASH);
  EXPECT_EQ(v.height, nc::block::Height(0));
  ASSERT_EQ(v.transaction_hashes->size(), 1u);
  EXPECT_EQ((*v.transaction_hashes)[0], genesis->transactions[0]->hash());
  const auto& vout = genesis->transactions[0]->data().transparent_bundle->vout;
  // An empty output list would let the loop below pass without checking anything.
  ASSERT_FALSE(vout.empty());
  // Equal sizes, together with finding each output below, mean that the map holds these outputs
  // and no others.
  ASSERT_EQ(v.new_outputs.size(), vout.size());
  for (std::uint32_t k = 0; k < vout.size(); ++k) {
    // Outputs are keyed by the id of the creating transaction and their position in its output
    // list.
    const auto it = v.new_outputs.find({(*v.transaction_hashes)[0], k});
    ASSERT_NE(it, v.new_outputs.end());
    EXPECT_EQ(it->second.utxo.output, nc::transparent::output_from_library_txout(vout[k]));
    EXPECT_EQ(it->second.utxo.height, 0u);
    EXPECT_TRUE(it->second.utxo.from_coinbase);
    EXPECT_EQ(it->second.tx_index_in_block, 0u);
  }

  // A caller that already knows the hash passes it; it is taken as given.
  const SemanticallyVerifiedBlock w = request::semantically_verified_block_new(genesis, block_hash(0xab));
  EXPECT_EQ(w.hash, block_hash(0xab));
  EXPECT_EQ(*w.transaction_hashes, *v.transaction_hashes);
}

// A block of every transaction version: hashes in block order, every output keyed by its transaction.
TEST(StateSemanticallyVerifiedBlock, FromAMixedBlock) {
  // The last argument is the height carried by the coinbase, which the record has to recover as
  // 300.
  const auto block = std::make_shared<const nc::block::Block>(chain_test::mixed_block(11, 4, 300));
  const SemanticallyVerifiedBlock v = request::semantically_verified_block_new(block);
  EXPECT_EQ(v.hash, block->header->hash());
  EXPECT_EQ(v.height, nc::block::Height(300));
  ASSERT_EQ(v.transaction_hashes->size(), block->transactions.size());
  std::size_t outputs = 0;
  for (std::size_t i = 0; i < block->transactions.size(); ++i) {
    const auto& tx = *block->transactions[i];
    EXPECT_EQ((*v.transaction_hashes)[i], tx.hash()) << i;
    // Some transactions may have no transparent part. They still take a place in the hash list but
    // add no outputs.
    if (!tx.data().transparent_bundle) continue;
    const auto& vout = tx.data().transparent_bundle->vout;
    outputs += vout.size();
    for (std::uint32_t k = 0; k < vout.size(); ++k) {
      const auto it = v.new_outputs.find({tx.hash(), k});
      ASSERT_NE(it, v.new_outputs.end()) << i << ":" << k;
      EXPECT_EQ(it->second.utxo.output, nc::transparent::output_from_library_txout(vout[k]));
      EXPECT_EQ(it->second.utxo.height, 300u);
      // Just the first transaction of the block counts as the coinbase, so the flag is true for
      // index 0 and false afterwards.
      EXPECT_EQ(it->second.utxo.from_coinbase, i == 0);
      EXPECT_EQ(it->second.tx_index_in_block, i);
    }
  }
  EXPECT_GT(outputs, 1u);
  // The sum over the transactions equals the map size, so no output was left out and no two fell
  // on the same key.
  EXPECT_EQ(v.new_outputs.size(), outputs);
}

// The checkpoint-verified record and the published tip hold the very list the block was verified with.
TEST(StateSemanticallyVerifiedBlock, RecordsBuiltFromItShareTheTransactionIds) {
  const auto genesis = nc::block::brelm_genesis_block();
  const SemanticallyVerifiedBlock v = request::semantically_verified_block_new(genesis);
  const CheckpointVerifiedBlock c{v};
  // Equal contents would not be enough here. The addresses must match, which proves that copying
  // the record shares the list instead of duplicating the ids.
  EXPECT_EQ(c.block.transaction_hashes.get(), v.transaction_hashes.get());
  const auto tip = service::chain_tip::TipBlock::from_checkpoint_verified(c);
  EXPECT_EQ(tip.transaction_hashes.get(), v.transaction_hashes.get());
  EXPECT_EQ(tip.transaction_hashes->size(), genesis->transactions.size());
}

TEST(StateSemanticallyVerifiedBlock, DefaultBuiltHoldsAnEmptyTransactionIdList) {
  const SemanticallyVerifiedBlock v;
  // The list pointer must be set even in a default record, so code that reads the list does not
  // need a null check. The fatal assertion also guards the dereference that follows.
  ASSERT_NE(v.transaction_hashes, nullptr);
  EXPECT_TRUE(v.transaction_hashes->empty());
  const CheckpointVerifiedBlock c;
  ASSERT_NE(c.block.transaction_hashes, nullptr);
  EXPECT_TRUE(c.block.transaction_hashes->empty());
}

TEST(StateSemanticallyVerifiedBlock, BlockWithoutCoinbaseHeightPanics) {
  nc::block::Block no_coinbase = chain_test::transparent_block(2);
  // Removing the first transaction takes away the coinbase but leaves a block with transactions,
  // while the second case has a header and no transactions at all.
  no_coinbase.transactions.erase(no_coinbase.transactions.begin());
  nc::block::Block empty;
  empty.header = chain_test::test_header();
  for (auto& b : {no_coinbase, empty}) {
    const auto shared = std::make_shared<const nc::block::Block>(b);
    // Confirms that the fixture really lacks a coinbase height, so the panic below comes from the
    // intended cause.
    ASSERT_FALSE(shared->coinbase_height().has_value());
    try {
      (void)request::semantically_verified_block_new(shared);
      FAIL() << "no panic";
    } catch (const platform::Panic& p) {
      EXPECT_STREQ(p.what(), "semantically verified block should have a coinbase height");
    }
  }
}
