/*
 * Writes compact blocks, transaction requests and transaction responses to bytes, reads them back,
 * and checks the exact error text when input breaks a rule. The helpers build an accepted block
 * that a test then damages in one place, so that the expected text points to one rule. Two limits
 * run through the tests: 2,000,000 bytes, and 37,037 transactions, which is 2,000,000 / 54 rounded
 * down, with 54 bytes as the smallest size counted for a transaction. Indexes are absolute
 * positions in memory but travel as gaps from the previous index.
 */
#include <gtest/gtest.h>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain_test_support/chain_test_util.hpp"
#include "norla_network/protocol/external/compact.hpp"

using namespace norla_chain;
using namespace norla_network;
using namespace chain_test;

namespace {

// The block's total is short ids plus prefilled transactions, so the result stands for shorts + 1
// transactions with the coinbase at index 0. Tests that add prefilled entries raise that total
// too, which moves the highest index allowed.
CompactBlock with_coinbase(std::size_t shorts) {
  CompactBlock c;
  c.header = test_header();
  c.nonce = 0x0102030405060708ull;
  // The ids are all equal. The check does not compare them, as the accepted case with 36,000 of
  // them shows, so a test can pick a count freely.
  c.short_ids.assign(shorts, ShortId{1, 2, 3, 4, 5, 6});
  c.prefilled.push_back({0, share(coinbase_data(5))});
  return c;
}

// An empty string means the block was accepted, which lets a test compare success and failure in
// the same way.
std::string check_error(const CompactBlock& c) {
  auto r = check_compact_block(c);
  return r.ok() ? "" : r.error().payload_text();
}

// EXPECT is used rather than ASSERT because a fatal GoogleTest assertion can only stand in a
// function that returns void.
std::vector<std::uint8_t> body_of(const CompactBlock& c) {
  VecWriter w;
  EXPECT_TRUE(write_compact_block(c, w).ok());
  return w.take();
}

}  // namespace

// The size function must agree with the writer to the byte. Writing the block that was read back
// must also give the same bytes, which covers the prefilled transactions without comparing them
// field by field.
TEST(NetCompactBlock, RoundTripAndExactSize) {
  tx_fixtures::Rng r(2);
  CompactBlock c = with_coinbase(5);
  // Five short ids and three prefilled transactions make a total of 8, so indexes 5 and 6 are in
  // range.
  c.prefilled.push_back({5, share(tx_fixtures::v4(r))});
  c.prefilled.push_back({6, share(tx_fixtures::v5(r))});
  const auto body = body_of(c);
  EXPECT_EQ(compact_block_size(c).value(), body.size());
  // Indexes 0, 5, 6 travel as differentials 0, 4, 0 after the header, nonce and the five short ids.
  const std::size_t at = 1487 + 8 + 1 + 30;
  // The offset is 1,487 + 8 + 1 + 30 = 1,526: header, nonce, one count byte, and five ids of six
  // bytes.
  EXPECT_EQ(body[at], 3);      // prefilled count
  EXPECT_EQ(body[at + 1], 0);  // coinbase
  // Skips the count byte, the coinbase's differential byte and the coinbase itself. The value
  // found there is 5 - 0 - 1 = 4, and the next one is 6 - 5 - 1 = 0, so neighbouring indexes give
  // a zero gap.
  const std::size_t second = at + 2 + *tx::serialized_size(c.prefilled[0].transaction->data());
  EXPECT_EQ(body[second], 4);
  EXPECT_EQ(body[second + 1 + *tx::serialized_size(c.prefilled[1].transaction->data())], 0);
  auto back = read_compact_block(body);
  ASSERT_TRUE(back.ok()) << back.error().debug();
  EXPECT_EQ(back->nonce, c.nonce);
  EXPECT_EQ(back->short_ids, c.short_ids);
  ASSERT_EQ(back->prefilled.size(), 3u);
  EXPECT_EQ(back->prefilled[1].index, 5u);
  EXPECT_EQ(back->prefilled[2].index, 6u);
  EXPECT_EQ(body_of(*back), body);

  // With no short ids the total is 1, the smallest block the check accepts.
  const CompactBlock only = with_coinbase(0);
  auto only_back = read_compact_block(body_of(only));
  ASSERT_TRUE(only_back.ok());
  EXPECT_EQ(body_of(*only_back), body_of(only));
}

// Where a block breaks two rules, the text shows which check comes first, so reordering the checks
// would change these results.
TEST(NetCompactBlock, CheckRules) {
  tx_fixtures::Rng r(3);
  EXPECT_EQ(check_error(with_coinbase(0)), "");
  // 37,036 short ids + coinbase: count passes, estimate 1,487 + 3 + 54 x 37,036 > 2,000,000 fails.
  EXPECT_EQ(check_error(with_coinbase(37036)), "compact transaction bytes exceed block limit");
  // The total is now 37,038, one over the count limit. The byte estimate is too high as well, but
  // the count is tested first and gives the text.
  EXPECT_EQ(check_error(with_coinbase(37037)), "compact transaction count exceeds block limit");
  EXPECT_EQ(check_error(with_coinbase(36000)), "");  // 1,487 + 3 + 1,944,000 + coinbase

  CompactBlock no_prefilled = with_coinbase(1);
  no_prefilled.prefilled.clear();
  EXPECT_EQ(check_error(no_prefilled), "compact block requires prefilled coinbase at zero");
  CompactBlock not_coinbase = with_coinbase(1);
  not_coinbase.prefilled[0].transaction = share(tx_fixtures::v1(r));
  EXPECT_EQ(check_error(not_coinbase), "compact block requires prefilled coinbase at zero");
  // Index 1 is inside the total of 2, so it is the missing coinbase at zero that fails here, not
  // the range.
  CompactBlock at_one = with_coinbase(1);
  at_one.prefilled[0].index = 1;
  EXPECT_EQ(check_error(at_one), "compact block requires prefilled coinbase at zero");

  // The total is 6 and index 2 is in range, so the repeat itself is refused: prefilled indexes
  // must strictly increase.
  CompactBlock dup = with_coinbase(3);
  dup.prefilled.push_back({2, share(tx_fixtures::v1(r))});
  dup.prefilled.push_back({2, share(tx_fixtures::v1(r))});
  EXPECT_EQ(check_error(dup), "invalid compact prefilled index or coinbase");
  // Index 3 is in range and in order here, so the only fault left is a coinbase anywhere but
  // first.
  CompactBlock second_coinbase = with_coinbase(3);
  second_coinbase.prefilled.push_back({3, share(coinbase_data(6))});
  EXPECT_EQ(check_error(second_coinbase), "invalid compact prefilled index or coinbase");
  CompactBlock past_total = with_coinbase(1);
  past_total.prefilled.push_back({2, share(tx_fixtures::v1(r))});  // total is 3: index 2 is the last
  EXPECT_EQ(check_error(past_total), "");
  past_total.prefilled.back().index = 3;
  EXPECT_EQ(check_error(past_total), "invalid compact prefilled index or coinbase");

  // Prefilled bytes that push the estimate past the limit.
  CompactBlock heavy = with_coinbase(36000);
  // The 36,000 short ids already account for 1,487 + 3 + 1,944,000 = 1,945,490 bytes, leaving
  // 54,510. A script of 60,000 bytes cannot fit in that, while the count stays far below its
  // limit.
  tx::TransactionData big = tx_fixtures::v1(r);
  big.transparent_bundle->vout[0].script_pubkey.assign(60000, 0x51);
  heavy.prefilled.push_back({1, share(big)});
  EXPECT_EQ(check_error(heavy), "compact transaction bytes exceed block limit");

  // The writer and the size function refuse what the check refuses, writing nothing.
  VecWriter w;
  // The rule's parse error arrives wrapped as the source of an I/O error of kind Other, so a
  // caller has to look at the source to learn which rule failed.
  auto wr = write_compact_block(no_prefilled, w);
  ASSERT_FALSE(wr.ok());
  EXPECT_EQ(wr.error().kind, IoErrorKind::Other);
  ASSERT_TRUE(wr.error().source);
  EXPECT_TRUE(wr.error().source->is_parse("compact block requires prefilled coinbase at zero"));
  EXPECT_TRUE(w.bytes().empty());
  EXPECT_FALSE(compact_block_size(no_prefilled).ok());
}

// These bodies are put together by hand because the writer refuses to produce most of them.
TEST(NetCompactBlock, ReaderRules) {
  tx_fixtures::Rng r(4);
  const auto header = dravo_serialize_to_vec(*test_header()).value();
  const auto coinbase = tx_fixtures::bytes_of(coinbase_data(5));
  // The shorts argument holds the short id count and any ids, and rest starts at the prefilled
  // count. Both are raw bytes, so a case can give a count that its data does not match.
  auto body = [&](const char* shorts_hex, const std::vector<std::uint8_t>& rest) {
    auto b = header;
    b.insert(b.end(), 8, 0);  // nonce
    const auto s = hex(shorts_hex);
    b.insert(b.end(), s.begin(), s.end());
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  };
  // The debug text keeps parse errors and I/O errors apart, which the payload text alone might
  // not.
  auto err = [](const std::vector<std::uint8_t>& b) {
    auto r = read_compact_block(b);
    return r.ok() ? std::string() : r.error().debug();
  };
  // One prefilled transaction with differential 0, followed by the coinbase bytes.
  std::vector<std::uint8_t> pre = {0x01, 0x00};
  pre.insert(pre.end(), coinbase.begin(), coinbase.end());
  EXPECT_EQ(err(body("00", pre)), "");
  // The value 5 in the nine-byte form is refused because it fits in one byte.
  EXPECT_EQ(err(body("ff0500000000000000", pre)), "Parse(\"non-canonical CompactSize\")");
  // The bytes are little-endian, so this count is 3,000,000. It fails while the count is decoded,
  // before the transaction count rule is reached.
  EXPECT_EQ(err(body("fec0c62d00", pre)), "Parse(\"CompactSize larger than protocol message limit\")");
  // 0x90ae is 37,038, one more than the limit.
  EXPECT_EQ(err(body("fdae90", pre)), "Parse(\"compact transaction count exceeds block limit\")");
  // Cut inside the short ids.
  EXPECT_EQ(err(body("0a0102030405060708", {})),
            "Io(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })");
  // A differential at or past total.
  std::vector<std::uint8_t> far = {0x01, 0x01};
  // With no short ids and one prefilled transaction the total is 1, so index 1 is already past the
  // end.
  far.insert(far.end(), coinbase.begin(), coinbase.end());
  EXPECT_EQ(err(body("00", far)), "Parse(\"compact differential index exceeds block limit\")");
  // Prefilled count over the limit, and total over it.
  EXPECT_EQ(err(body("00", hex("fdae90"))), "Parse(\"compact transaction count exceeds block limit\")");
  // A first prefilled transaction under 54 bytes fails right after it is read.
  tx::TransactionData small = coinbase_data(5);
  small.transparent_bundle->vout.clear();  // 53 bytes
  const auto small_bytes = tx_fixtures::bytes_of(small);
  ASSERT_LT(small_bytes.size(), 54u);
  std::vector<std::uint8_t> tiny = {0x01, 0x00};
  tiny.insert(tiny.end(), small_bytes.begin(), small_bytes.end());
  EXPECT_EQ(err(body("00", tiny)), "Parse(\"compact transactions are smaller than the smallest valid transaction\")");
}

// The request is a 32-byte hash, a count and the gaps between indexes.
TEST(NetBlockTransactions, RequestEncoding) {
  BlockTransactionsRequest req;
  req.block_hash.bytes[0] = 9;
  req.indexes = {0, 1, 7};
  VecWriter w;
  ASSERT_TRUE(write_block_transactions_request(req, w).ok());
  ASSERT_EQ(w.bytes().size(), 36u);
  EXPECT_EQ(block_transactions_request_size(req).value(), 36u);
  // Indexes 0, 1, 7 give a count of 3 and then gaps 0, 1 - 0 - 1 = 0 and 7 - 1 - 1 = 5. With the
  // hash that is 32 + 1 + 3 = 36 bytes.
  EXPECT_EQ(chain_test::to_hex(std::vector<std::uint8_t>(w.bytes().begin() + 32, w.bytes().end())), "03000005");
  SliceReader r(w.bytes());
  auto back = read_block_transactions_request(r);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->indexes, req.indexes);
  EXPECT_EQ(back->block_hash, req.block_hash);

  // Returns the error text, or an empty string if the request was written. On refusal the output
  // must still be empty and the size function must refuse too, so no partial request can be left
  // behind.
  auto refused = [](std::vector<std::uint64_t> idx) {
    BlockTransactionsRequest q;
    q.indexes = std::move(idx);
    VecWriter out;
    auto e = write_block_transactions_request(q, out);
    if (e.ok()) return std::string();
    EXPECT_TRUE(out.bytes().empty());
    EXPECT_FALSE(block_transactions_request_size(q).ok());
    return e.error().message;
  };
  EXPECT_EQ(refused({4, 4}), "parse error: unordered compact indexes");
  EXPECT_EQ(refused({37037}), "parse error: compact transaction count exceeds block limit");
  // The zeros are unordered as well, yet the count text is expected, so the length is tested
  // before the order.
  EXPECT_EQ(refused(std::vector<std::uint64_t>(37038, 0)), "parse error: compact transaction count exceeds block limit");
  // 37,036 is the highest index possible in a block of 37,037 transactions.
  EXPECT_EQ(refused({36000, 37036}), "");

  // Reader: differential 37,037 refused, 37,036 accepted; an empty request is 33 bytes.
  std::vector<std::uint8_t> one(32, 0);
  one.push_back(1);
  auto with_diff = [&](const char* d) {
    auto b = one;
    const auto x = hex(d);
    b.insert(b.end(), x.begin(), x.end());
    return b;
  };
  // 0x90ad is 37,037 and 0x90ac is 37,036. A first differential equals the index itself.
  const auto b37037 = with_diff("fdad90"), b37036 = with_diff("fdac90");
  SliceReader r1(b37037), r2(b37036);
  EXPECT_TRUE(read_block_transactions_request(r1).error().is_parse("compact differential index exceeds block limit"));
  EXPECT_EQ(read_block_transactions_request(r2)->indexes, std::vector<std::uint64_t>{37036});
  BlockTransactionsRequest empty;
  EXPECT_EQ(block_transactions_request_size(empty).value(), 33u);
}

TEST(NetBlockTransactions, ResponseEncodingAndLimits) {
  tx_fixtures::Rng r(6);
  BlockTransactions resp;
  // Each pass takes a different entry of the version list, so the four transactions do not share
  // one format.
  for (int i = 0; i < 4; ++i) resp.transactions.push_back(share(tx_fixtures::all_versions(i + 1)[i]));
  VecWriter w;
  ASSERT_TRUE(write_block_transactions(resp, w).ok());
  EXPECT_EQ(block_transactions_size(resp).value(), w.bytes().size());
  SliceReader sr(w.bytes());
  auto back = read_block_transactions(sr);
  ASSERT_TRUE(back.ok()) << back.error().debug();
  ASSERT_EQ(back->transactions.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back->transactions[i]->hash(), resp.transactions[i]->hash());

  // Over 2,000,000 bytes in all: the writer refuses before writing, the reader stops at the bound.
  BlockTransactions big;
  tx::TransactionData d = tx_fixtures::v1(r);
  d.transparent_bundle->vout[0].script_pubkey.assign(9000, 0x51);
  const auto one = share(d);
  // One shared transaction is repeated until the sum first passes 2,000,000 bytes. With over 9,000
  // bytes each, that takes at most 223 entries, so the count limit plays no part.
  const std::uint64_t each = *tx::serialized_size(one->data());
  while (big.transactions.size() * each <= 2'000'000) big.transactions.push_back(one);
  VecWriter bw;
  auto e = write_block_transactions(big, bw);
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(e.error().source->is_parse("compact transaction bytes exceed block limit"));
  EXPECT_TRUE(bw.bytes().empty());
  std::vector<std::uint8_t> wire(32, 0);
  VecWriter cw(wire);
  // The count has to follow the 32-byte hash directly, before the transaction bytes are appended.
  ASSERT_TRUE(CompactSizeMessage::from_count(big.transactions.size())->dravo_serialize(cw).ok());
  const auto one_bytes = tx_fixtures::bytes_of(d);
  for (std::size_t i = 0; i < big.transactions.size(); ++i) wire.insert(wire.end(), one_bytes.begin(), one_bytes.end());
  SliceReader wr(wire);
  auto rb = read_block_transactions(wr);
  ASSERT_FALSE(rb.ok());
  // The wire data is complete, so this end of input comes from the reader's own byte bound and not
  // from missing bytes.
  EXPECT_EQ(rb.error().io_error()->kind, IoErrorKind::UnexpectedEof);

  // 37,038 announced transactions fail before any is read.
  std::vector<std::uint8_t> many(32, 0);
  const auto c = hex("fdae90");
  many.insert(many.end(), c.begin(), c.end());
  SliceReader mr(many);
  EXPECT_TRUE(read_block_transactions(mr).error().is_parse("compact transaction count exceeds block limit"));

  Reconstruction rec;
  rec.transactions.assign(12, one);
  rec.transactions[1] = rec.transactions[4] = rec.transactions[11] = nullptr;
  // The first number is the full length, null slots included; missing counts just the null slots.
  EXPECT_EQ(rec.debug(), "Reconstruction { transactions: 12, missing: 3 }");
}
