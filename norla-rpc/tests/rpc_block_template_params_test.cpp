/*
 * Exercises the pieces behind block templates: the long poll identifier, the request parameters
 * and the replies. The tip and the mempool are folded into a LongPollId, whose text goes out in a
 * template and can come back in a later request's parameters. compare_long_poll_ids then sets the
 * client's identifier against a fresh one to decide between answering and waiting. Replies and
 * refusals are compared as exact text.
 */
#include <gtest/gtest.h>

#include "norla_rpc/methods/types/get_block_template/parameters.hpp"
#include "norla_rpc/methods/types/long_poll.hpp"

using namespace norla_rpc;
using WordHash = std::array<std::uint8_t, 32>;

namespace {

// Stores the word low byte first: 0x12345678 becomes 78 56 34 12. The other seven words stay zero,
// so folding the hash by xor gives back the same word.
WordHash word_hash(std::uint32_t first_word) {
  WordHash h{};
  h[0] = static_cast<std::uint8_t>(first_word);
  h[1] = static_cast<std::uint8_t>(first_word >> 8);
  h[2] = static_cast<std::uint8_t>(first_word >> 16);
  h[3] = static_cast<std::uint8_t>(first_word >> 24);
  return h;
}

// A witnessed mempool transaction with this id; its authorising digest must not reach the identifier.
norla_chain::transaction::AcceptedMempoolTx offered_tx(const WordHash& id, std::uint8_t digest_byte) {
  norla_chain::transaction::AcceptedMempoolTx t;
  // The witnessed kind carries an authorising digest next to the id, which lets the test vary one
  // while keeping the other.
  t.unmined.id.kind = norla_chain::transaction::MempoolTxId::Kind::Witnessed;
  t.unmined.id.id.bytes = id;
  t.unmined.id.auth_digest.bytes.fill(digest_byte);
  return t;
}

}  // namespace

TEST(RpcLongPoll, TextFormAndChecksums) {
  auto id = long_poll_id_from_input(new_long_poll_input(12, word_hash(0x12345678), 1700000000, {}));
  // The 46 characters are five fixed-width fields: tip height in 10 digits, tip checksum in 8 hex
  // digits, maximum time in 10 digits, transaction count in 10 digits and content checksum in 8
  // hex digits. Here they read 0000000012, 12345678, 1700000000, 0000000000 and 00000000.
  EXPECT_EQ(id.to_string(), "0000000012123456781700000000000000000000000000");
  // The debug form prints the checksum in decimal: 305419896 is 0x12345678.
  EXPECT_EQ(id.debug(),
            "LongPollId { tip_height: 12, tip_hash_checksum: 305419896, max_timestamp: 1700000000, "
            "mempool_transaction_count: 0, mempool_transaction_content_checksum: 0 }");
  EXPECT_EQ(parse_long_poll_id(id.to_string()).value(), id);

  // Order does not matter; a hash folds its eight words.
  WordHash a = word_hash(5), b = word_hash(9);
  // Byte 31 is the high byte of the last word, so it adds 0x80000000 to the fold and shows that
  // words after the first count too.
  b[31] = 0x80;
  const std::vector<norla_chain::transaction::AcceptedMempoolTx> ab{offered_tx(a, 1), offered_tx(b, 2)};
  // The same two ids in the other order and with other digests; the identifiers are still expected
  // to be equal.
  const std::vector<norla_chain::transaction::AcceptedMempoolTx> ba{offered_tx(b, 7), offered_tx(a, 8)};
  auto x = long_poll_id_from_input(new_long_poll_input(1, a, 2, ab));
  auto y = long_poll_id_from_input(new_long_poll_input(1, a, 2, ba));
  EXPECT_EQ(x, y);
  EXPECT_EQ(x.mempool_transaction_count, 2u);
  // Each id is folded to one word and the words are xored together: 5 ^ 9 is 12, and b's last word
  // makes it 0x8000000c.
  EXPECT_EQ(x.mempool_transaction_content_checksum, 5u ^ 9u ^ 0x80000000u);
  // 4294967295 has exactly ten digits, so the largest values still fill their fields without
  // changing the total length.
  LongPollId max{UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
  EXPECT_EQ(max.to_string(), "4294967295ffffffff42949672954294967295ffffffff");
  EXPECT_EQ(parse_long_poll_id(max.to_string()).value(), max);

  struct Bad {
    std::string text;
    const char* error;
    const char* debug;  // the kind, and the field it refused
  };
  // A valid identifier that the cases below damage one field at a time, cutting at the field
  // starts 0, 10, 18, 28 and 38.
  const std::string ok = "0000000012123456781700000000000000000000000000";
  const char* shape = "invalid long poll id, must be 46 ASCII digits / hex chars";
  // The third case swaps two digits for one two-byte character, so the length is still 46 bytes
  // and the refusal comes from the non-ASCII content. 4294967296 is one more than a 32-bit field
  // can hold. A plus sign in the middle of a field is an invalid digit.
  const Bad bad[] = {
      {ok.substr(1), shape, "WrongShape"},
      {ok + "0", shape, "WrongShape"},
      {"\xc3\xa9" + ok.substr(2), shape, "WrongShape"},
      {"4294967296" + ok.substr(10), "number too large to fit in target type", "TooLarge { field: tip_height }"},
      {"00000+0012" + ok.substr(10), "invalid digit found in string", "InvalidDigit { field: tip_height }"},
      {"0000000012" "1234567g" + ok.substr(18), "invalid digit found in string",
       "InvalidDigit { field: tip_hash_checksum }"},
      {ok.substr(0, 28) + "4294967296" + ok.substr(38), "number too large to fit in target type",
       "TooLarge { field: mempool_transaction_count }"},
      {ok.substr(0, 45) + "g", "invalid digit found in string",
       "InvalidDigit { field: mempool_transaction_content_checksum }"},
  };
  for (const auto& c : bad) {
    auto r = parse_long_poll_id(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
    EXPECT_EQ(r.error().debug(), c.debug) << c.text;
  }
  // A plus sign is accepted at the start of a decimal field, where it takes up one of the ten
  // places.
  EXPECT_EQ(parse_long_poll_id("+000000012" + ok.substr(10)).value().tip_height, 12u);
  // Upper-case hex is read as well, although to_string writes lower case.
  EXPECT_EQ(parse_long_poll_id("0000000012ABCDEF01" + ok.substr(18)).value().tip_hash_checksum, 0xabcdef01u);
}

TEST(RpcLongPoll, ComparisonDecidesWaitingAndSubmitOld) {
  // Fields in order: tip height, tip checksum, maximum time, transaction count, content checksum.
  // Each changed identifier below differs from this one in a single field.
  const LongPollId fresh{10, 7, 1000, 3, 99};
  struct Case {
    std::optional<LongPollId> client;
    std::uint32_t started, now;
    bool answer;
    // No value means that nothing is said about old work, which is so when the call waits and when
    // the client sent no identifier.
    std::optional<bool> submit_old;
  };
  // Old work may still be submitted only when the mempool alone changed and now has not passed the
  // maximum time, so 1000 gives true and 1001 gives false. An unchanged identifier is answered if
  // the maximum time passed during the request: started at 1000 and now 1001 answers, but a start
  // at 1001 was already past it and waits.
  const Case cases[] = {
      {std::nullopt, 0, 0, true, std::nullopt},
      {LongPollId{11, 7, 1000, 3, 99}, 0, 0, true, false},        // new tip
      {LongPollId{10, 8, 1000, 3, 99}, 0, 0, true, false},
      {LongPollId{10, 7, 1000, 4, 99}, 0, 1000, true, true},      // mempool changed, same max time
      {LongPollId{10, 7, 1000, 4, 99}, 0, 1001, true, false},     // ... but past the max time
      {LongPollId{10, 7, 999, 3, 99}, 0, 10, true, false},        // max time changed
      {fresh, 900, 1000, false, std::nullopt},                    // unchanged: wait
      {fresh, 1000, 1001, true, false},                           // max time passed while handling
      {fresh, 1001, 1002, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = compare_long_poll_ids(c.client, fresh, c.started, c.now);
    EXPECT_EQ(d.answer, c.answer) << (c.client ? c.client->debug() : "none");
    EXPECT_EQ(d.submit_old, c.submit_old) << (c.client ? c.client->debug() : "none");
  }
}

TEST(RpcBlockTemplateParams, ReadByKeyAndByPosition) {
  const std::string lp = "0000000012123456781700000000000000000000000000";
  // Unrecognised capabilities become UnknownCapability, and order and repeats are kept. A
  // capability may also be an object with a null value, as with workid here. The unknown key named
  // other is skipped.
  auto p = read_get_block_template_parameters(
      R"({"mode":"proposal","data":"00ff","capabilities":["longpoll","x",{"workid":null},"unknowncapability","longpoll"],"longpollid":")" +
      lp + R"(","workid":"w","other":{"a":[1]}})");
  ASSERT_TRUE(p.ok()) << p.error().message();
  // The result wraps an optional, so a successful read can still hold no parameters; this has to
  // be ruled out before the fields are read.
  ASSERT_TRUE(p.value());
  using C = GetBlockTemplateCapability;
  EXPECT_EQ(p.value()->mode, GetBlockTemplateRequestMode::Proposal);
  EXPECT_EQ(p.value()->data->bytes, (std::vector<std::uint8_t>{0x00, 0xff}));
  EXPECT_EQ(p.value()->capabilities, (std::vector<C>{C::LongPoll, C::UnknownCapability, C::WorkId, C::UnknownCapability, C::LongPoll}));
  EXPECT_EQ(p.value()->long_poll_id->tip_height, 12u);
  EXPECT_EQ(p.value()->work_id, "w");

  // A null text reads as no parameters at all, while {} in the next check reads as parameters with
  // default values.
  EXPECT_FALSE(read_get_block_template_parameters("null").value());
  EXPECT_EQ(read_get_block_template_parameters("{}").value(), GetBlockTemplateParameters{});
  EXPECT_EQ(read_get_block_template_parameters(R"({"mode":{"template":null}})").value()->mode,
            GetBlockTemplateRequestMode::Template);
  // By position the order is mode, data, capabilities, long poll id, work id. A null leaves the
  // optional fields unset, but capabilities needs a real sequence, and its null is refused in the
  // table below.
  auto arr = read_get_block_template_parameters(R"(["proposal",null,[],null,null])");
  ASSERT_TRUE(arr.ok()) << arr.error().message();
  EXPECT_EQ(arr.value()->mode, GetBlockTemplateRequestMode::Proposal);
  EXPECT_FALSE(arr.value()->data);

  EXPECT_FALSE(read_submit_block_parameters("null").value());
  EXPECT_EQ(read_submit_block_parameters(R"({"x":1,"workid":"a"})").value()->work_id, "a");
  // Here the null sits inside the array, so the parameters exist and just the work id is unset.
  EXPECT_EQ(read_submit_block_parameters(R"([null])").value()->work_id, std::nullopt);

  StandardFeeEstimate fee{5000, 1};
  JsonWriter w;
  fee.write(w);
  EXPECT_EQ(w.str(), R"({"standard_fee":5000,"version":1})");
}

// The position is part of each expected text. For the wrong variant, column 18 is the closing
// quote of the value, while for a null mode column 9 is the first character of the value.
TEST(RpcBlockTemplateParams, RefusalsHaveTheReadersTexts) {
  struct Case {
    bool submit;
    const char* text;
    const char* error;
  };
  // A short array names the first position that may not be missing. Mode and capabilities fall
  // back to defaults, so [] and ["template"] both report 1, and ["template",null] skips
  // capabilities and reports 3. An array that is too long is refused as trailing characters, at
  // the column of the extra element.
  const Case cases[] = {
      {false, R"({"mode":"Template"})", "unknown variant `Template`, expected `template` or `proposal` at line 1 column 18"},
      {false, R"({"mode":null})", "expected value at line 1 column 9"},
      {false, R"({"mode":1})", "expected value at line 1 column 9"},
      {false, R"({"capabilities":null})", "invalid type: null, expected a sequence at line 1 column 20"},
      {false, R"({"capabilities":[1]})", "expected value at line 1 column 18"},
      {false, R"({"mode":"template","mode":"template"})", "duplicate field `mode` at line 1 column 25"},
      {false, R"({"longpollid":"123"})", "invalid long poll id, must be 46 ASCII digits / hex chars at line 1 column 19"},
      {false, R"({"data":"0"})", "Odd number of digits at line 1 column 11"},
      {false, R"([])", "invalid length 1, expected struct GetBlockTemplateParameters with 5 elements at line 1 column 2"},
      {false, R"(["template"])", "invalid length 1, expected struct GetBlockTemplateParameters with 5 elements at line 1 column 12"},
      {false, R"(["template",null])", "invalid length 3, expected struct GetBlockTemplateParameters with 5 elements at line 1 column 17"},
      {false, R"(["template",null,[],null])", "invalid length 4, expected struct GetBlockTemplateParameters with 5 elements at line 1 column 25"},
      {false, R"(["template",null,[],null,null,1])", "trailing characters at line 1 column 31"},
      {false, R"("template")", "invalid type: string \"template\", expected struct GetBlockTemplateParameters at line 1 column 10"},
      {true, R"([])", "invalid length 0, expected struct SubmitBlockParameters with 1 element at line 1 column 2"},
      {true, R"(["a","b"])", "trailing characters at line 1 column 6"},
      {true, R"({"workid":"a","workid":"b"})", "duplicate field `workid` at line 1 column 22"},
      {true, R"(7)", "invalid type: integer `7`, expected struct SubmitBlockParameters at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // The submit flag picks the reader, so one table covers both parameter types.
    std::string got = c.submit ? read_submit_block_parameters(c.text).error().message()
                               : read_get_block_template_parameters(c.text).error().message();
    EXPECT_EQ(got, c.error) << c.text;
  }
}

TEST(RpcBlockTemplateParams, TemplateAndProposalReplies) {
  BlockTemplate t;
  t.capabilities = {"proposal"};
  t.version = 4;
  // Setting just the first byte shows the byte order: here ab is expected at the end of the hex
  // text, while the 0f set in target below stays at the front.
  t.previous_block_hash[0] = 0xab;
  t.coinbase_txn.data = {0x01};
  // The coinbase fee is a signed amount, and the reply keeps the minus sign.
  t.coinbase_txn.fee = norla_chain::Amount<norla_chain::NegativeAllowed>::from_i64(-5).value();
  // Written into the reply in its 46-character text form and not as an object.
  t.long_poll_id = LongPollId{12, 0x12345678, 1700000000, 0, 0};
  t.target[0] = 0x0f;
  t.min_time = 1;
  t.mutable_fields = {"time", "transactions", "prevblock"};
  t.nonce_range = "00000000ffffffff";
  t.sigop_limit = 20000;
  t.size_limit = 2000000;
  t.cur_time = 2;
  t.bits = 0x1f07ffff;
  t.height = 3;
  t.max_time = 4;
  const std::string z(64, '0');
  // The hash and digest are left unset and appear as zeros, depends stays as an empty array, and
  // the coinbase entry is marked as required.
  const std::string tx = R"({"data":"01","hash":")" + z + R"(","authdigest":")" + z + R"(","depends":[],"fee":-5,"sigops":0,"required":true})";
  // Stops before the closing brace so that both checks can share it: one adds just the brace, the
  // other adds submitold first.
  const std::string expected =
      R"({"capabilities":["proposal"],"version":4,"previousblockhash":")" + std::string(62, '0') + R"(ab","blockcommitmentshash":")" + z +
      R"(","lightclientroothash":")" + z + R"(","finalvelmontroothash":")" + z + R"(","defaultroots":{"merkleroot":")" + z +
      R"(","chainhistoryroot":")" + z + R"(","authdataroot":")" + z + R"(","blockcommitmentshash":")" + z +
      R"("},"transactions":[],"coinbasetxn":)" + tx +
      R"(,"longpollid":"0000000012123456781700000000000000000000000000","target":"0f)" + std::string(62, '0') +
      R"(","mintime":1,"mutable":["time","transactions","prevblock"],"noncerange":"00000000ffffffff","sigoplimit":20000,)"
      R"("sizelimit":2000000,"curtime":2,"bits":"1f07ffff","height":3,"maxtime":4)";
  JsonWriter w;
  write_block_template_reply(w, BlockTemplateReply(t));
  EXPECT_EQ(w.str(), expected + "}");
  // False is still written, since the key is left out only while the field has no value.
  t.submit_old = false;
  JsonWriter w2;
  write_block_template_reply(w2, BlockTemplateReply(t));
  EXPECT_EQ(w2.str(), expected + R"(,"submitold":false})");

  JsonWriter valid, rejected;
  // A proposal result without a reason means acceptance and is written as null; a reason is
  // written as a JSON string with its quotes escaped.
  write_block_template_reply(valid, BlockTemplateReply(ProposalResult{}));
  write_block_template_reply(rejected, BlockTemplateReply(ProposalResult{"bad-\"txns\""}));
  EXPECT_EQ(valid.str(), "null");
  EXPECT_EQ(rejected.str(), R"("bad-\"txns\"")");
}
