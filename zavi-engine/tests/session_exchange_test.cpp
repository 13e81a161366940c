// Coinbase replay and execute over the real engine: records tagged under the seed's cache key, and
// signed operations bound to the session's position with the seed read again for each.
#include <gtest/gtest.h>

#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "pool_transfer_fixture.hpp"
#include "session_fixture_test.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/session.hpp"

namespace zavi_engine {
namespace session_exchange_test {

using platform::json::JsonValue;

// A view, not a copy: the string must hold at least 64 bytes and outlive the span. A shorter seed
// would be read past its end, since nothing here checks the length.
std::span<const std::uint8_t, 64> seed_span(const std::string& seed) {
  return std::span<const std::uint8_t, 64>(reinterpret_cast<const std::uint8_t*>(seed.data()), 64);
}

// Bytes keep the order of the hex text, with no reversal. The copy has no bound of its own, so the
// text must not decode to more than the array holds; bad hex fails at value().
Bytes32 tip_bytes(const std::string& text) {
  Bytes32 b{};
  const auto d = platform::hex_decode(text).value();
  std::copy(d.begin(), d.end(), b.begin());
  return b;
}

// One replay record in the forms the tests need: raw bytes for layout checks, hex and tag for the
// request line, and the new tip as hex so that it compares directly with a position reply.
struct Record {
  std::vector<std::uint8_t> bytes;
  std::string hex, tag;
  std::string new_tip;
};

// Builds a record with a matching tag for any start, anchor and entry count, valid or not, so that
// a refused record can be wrong in just one respect. The size is 68 + 4 * entries bytes: 72 for
// one entry, 68 for none. Chained records need different tip_fill values to end on different tips.
Record make_record(const std::string& seed, std::uint32_t start, const std::string& anchor, std::size_t entries,
                   std::uint8_t tip_fill = 0x5A) {
  Bytes32 new_tip;
  new_tip.fill(tip_fill);
  std::vector<std::uint32_t> times(entries);
  // Times rise by one second per entry, so neighbouring entries differ and a swapped or shifted
  // entry would show.
  for (std::size_t i = 0; i < entries; ++i) times[i] = 1'700'000'000u + static_cast<std::uint32_t>(i);
  Record r;
  r.bytes = coinbase_replay_record(start, tip_bytes(anchor), new_tip, times);
  r.hex = platform::hex_encode(r.bytes);
  // The tag covers the raw bytes, not their hex text, under a key derived from the seed. That is
  // why the case of the hex digits does not matter later on.
  r.tag = platform::hex_encode(coinbase_replay_tag(cache_authentication_key(seed_span(seed)), r.bytes));
  r.new_tip = platform::hex_encode(new_tip);
  return r;
}

// Extra members go in after the tag, so a non-empty `extra` must begin with a comma. The newline
// ends the request.
std::string replay_line(const std::string& record_hex, const std::string& tag, const std::string& extra = "") {
  return "{\"verified_coinbases\":\"" + record_hex + "\",\"tag\":\"" + tag + "\"" + extra + "}\n";
}

TEST(SessionReplay, RecordLayoutAndKey) {
  const std::string seed = test_seed();
  // The start height has four different bytes, so a wrong byte order cannot pass unnoticed.
  const Record r = make_record(seed, 0x01020304, G, 2);
  // 4 bytes of start height, two tips of 32 bytes and two entries of 4 bytes: 4 + 64 + 8 = 76.
  ASSERT_EQ(r.bytes.size(), 76u);
  // Start height big-endian, entries little-endian.
  EXPECT_EQ(std::vector<std::uint8_t>(r.bytes.begin(), r.bytes.begin() + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // The entries begin after the 68-byte header of height and tips.
  const auto entries = replay_entries(std::span<const std::uint8_t>(r.bytes).subspan(68));
  ASSERT_EQ(entries.size(), 2u);
  // 1,700,000,001 is 0x6553F101, so the second entry must read 01 F1 53 65.
  const std::uint32_t t = 1'700'000'001u;
  EXPECT_EQ(entries[1], (std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t >> 8),
                                                     static_cast<std::uint8_t>(t >> 16), static_cast<std::uint8_t>(t >> 24)}));
  // The key depends on the whole seed.
  std::string other = seed;
  // Flips one bit of the last byte: a key made from only a leading part of the seed would come out
  // equal here.
  other[63] ^= 1;
  EXPECT_FALSE(cache_authentication_key(seed_span(seed)).ct_equal(cache_authentication_key(seed_span(other))));
}

TEST(SessionReplay, AnAuthenticatedRecordMovesTheSession) {
  const std::string seed = test_seed('\x07');
  EngineProcess s;
  ASSERT_EQ(s.open(kWalletSession, seed), "{\"opened\":true}");
  // A checkpoint at the genesis, then one block replayed.
  ASSERT_EQ(s.ask(scan_line(0, G, 0, G, ",\"checkpoint\":true")), at(0, G));
  // The start height is where the session stands, not the first block replayed: start 0 with one
  // entry ends at height 1.
  const Record one = make_record(seed, 0, G, 1);
  // The reply is at height 1, not 0, so the restore asked for in the same line takes effect before
  // the record does.
  EXPECT_EQ(s.ask(replay_line(one.hex, one.tag, ",\"restore_height\":0,\"checkpoint\":true")), at(1, one.new_tip));
  EXPECT_EQ(s.ask(scan_line(1, one.new_tip, 1, one.new_tip)), at(1, one.new_tip));
  // A record goes on from where the last one ended; upper-case digits read the same.
  const Record next = make_record(seed, 1, one.new_tip, 4096, 0x6B);
  std::string upper = next.hex;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // 1 + 4096 = 4097. This is also the largest record accepted, as RefusedRecords shows 4097
  // entries being turned away. The tag was made from the bytes, so it still matches the upper-case
  // text.
  EXPECT_EQ(s.ask(replay_line(upper, next.tag)), at(4097, next.new_tip));
  // The replay took no checkpoint: the one at the genesis winds both replays back.
  EXPECT_EQ(s.ask("{\"restore_height\":0,\"tip\":\"" + G + "\"}\n"), at(0, G));
  // Accepted a second time because the restore put the session back at height 0 with the genesis
  // tip, which is what this record starts from.
  EXPECT_EQ(s.ask(replay_line(one.hex, one.tag)), at(1, one.new_tip));
  // The same record again no longer starts where the session stands.
  s.send(replay_line(one.hex, one.tag));
  expect_ended(s, "wrong coinbase replay anchor");
}

TEST(SessionReplay, RefusedRecords) {
  const std::string seed = test_seed('\x07');
  const Record one = make_record(seed, 0, G, 1);
  std::string tampered = one.hex;
  // The last digit belongs to an entry, so the length, start height and anchor stay right and only
  // the tag can give the change away.
  tampered[tampered.size() - 1] = tampered.back() == '0' ? '1' : '0';
  // Well formed and correctly tagged, but under another seed's key.
  const Record foreign = make_record(test_seed('\x08'), 0, G, 1);
  const std::string over_text = platform::hex_encode(coinbase_replay_tag(
      cache_authentication_key(seed_span(seed)),
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(one.hex.data()), one.hex.size())));
  // No entries leaves the bare 68-byte header: long enough to be read as a record, yet refused
  // because it replays nothing.
  const Record empty = make_record(seed, 0, G, 0);
  const Record too_long = make_record(seed, 0, G, 4097);
  // This record and the next each get one half of the position wrong: here the height, there the
  // anchor.
  const Record late = make_record(seed, 1, G, 1);
  const Record elsewhere = make_record(seed, 0, std::string(64, '1'), 1);
  const std::string tag = one.tag;
  struct Case {
    std::string name, request, error;
  };
  // The errors also fix the order of the checks. One entry makes 72 bytes, or 144 digits, so 134
  // digits are 67 bytes and 140 are 70. Both cut records carry a tag that no longer fits them, yet
  // they get the replay errors: length, shape and position are judged before the tag. Moving the
  // tag check forward would change these expectations.
  const Case cases[] = {
      {"tampered record", replay_line(tampered, tag), "invalid cache authentication"},
      {"another seed's record", replay_line(foreign.hex, foreign.tag), "invalid cache authentication"},
      {"tag over the hex text", replay_line(one.hex, over_text), "invalid cache authentication"},
      {"short tag", replay_line(one.hex, tag.substr(0, 62)), "invalid cache authentication"},
      {"no tag", "{\"verified_coinbases\":\"" + one.hex + "\"}\n", "missing cache authentication"},
      {"tag not a string", "{\"verified_coinbases\":\"" + one.hex + "\",\"tag\":5}\n", "missing cache authentication"},
      {"tag not hex", replay_line(one.hex, tag.substr(1)), "Odd number of digits"},
      {"record not a string", "{\"verified_coinbases\":5,\"tag\":\"" + tag + "\"}\n", "invalid coinbase replay"},
      {"67 bytes", replay_line(one.hex.substr(0, 134), tag), "invalid coinbase replay"},
      {"68 bytes", replay_line(empty.hex, empty.tag), "wrong coinbase replay anchor"},
      {"not a multiple of four", replay_line(one.hex.substr(0, 140), tag), "wrong coinbase replay anchor"},
      {"4097 entries", replay_line(too_long.hex, too_long.tag), "wrong coinbase replay anchor"},
      {"other start height", replay_line(late.hex, late.tag), "wrong coinbase replay anchor"},
      {"other anchor", replay_line(elsewhere.hex, elsewhere.tag), "wrong coinbase replay anchor"},
      {"odd digits", replay_line(one.hex.substr(1), tag), "Odd number of digits"},
      {"bad digit", replay_line("000z" + one.hex.substr(4), tag), "Invalid character 'z' at position 3"},
  };
  // Each refusal ends its session, so every case needs a new process. No scan is needed first,
  // because a fresh session already stands at height 0 on the genesis tip.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EngineProcess s;
    ASSERT_EQ(s.open(kViewSession, seed), "{\"opened\":true}");
    s.send(k.request);
    expect_ended(s, k.error);
  }
}

// ---- execute ----

const std::string kPolicy = platform::hex_encode(production_policy_id());

// Returns the bare object without a newline, since execute() wraps it in its own line. `extra`
// lands before the closing brace and must begin with a comma. The expiry follows the height: 11
// for height 1.
std::string preview(std::uint32_t height, const std::string& tip, const std::string& extra = "") {
  return "{\"op\":\"preview\",\"wallet\":\"brelm\",\"mode\":\"transfer\",\"policy_id\":\"" + kPolicy +
         "\",\"height\":" + std::to_string(height) + ",\"tip\":\"" + tip + "\",\"units\":5,\"to\":\"" +
         tm_address(KeyHash{1}) + "\",\"expiry_height\":" + std::to_string(height + 10) + extra + "}";
}

// The whole exchange: the execute line, {"ready":true}, the seed, the final reply.
std::string execute(EngineProcess& s, const std::string& e, const std::string& seed) {
  // Waiting for the ready line before sending the seed is part of the protocol: a seed that
  // arrives earlier ends the session. Any other answer is returned with a prefix, so the caller's
  // comparison fails with the text in view.
  const std::string ready = s.ask("{\"execute\":" + e + "}\n");
  if (ready != "{\"ready\":true}") return "not ready: " + ready;
  s.send(seed);
  return s.line();
}

TEST(SessionExecute, OperationsAnswerPerRequestAndTheSessionGoesOn) {
  const auto c = testing::build_test_chain(1);
  const std::string seed = test_seed('\x03');
  const auto& T1 = c.tips[1];
  EngineProcess s;
  ASSERT_EQ(s.open(kWalletSession, seed), "{\"opened\":true}");
  // An operation that fails answers with an error object and leaves the session open, unlike the
  // refusals in RefusalsThatEndTheSession.
  EXPECT_EQ(execute(s, preview(0, G), seed), "{\"error\":\"BTC is not active for this Brelm snapshot\"}");
  ASSERT_EQ(s.ask(scan_line(0, G, 1, T1) + text_item(c.blocks[0])), at(1, T1));
  EXPECT_EQ(execute(s, preview(1, T1), seed), "{\"error\":\"insufficient spendable BTC or too many inputs\"}");
  // Closes the object and begins with a comma, so it completes any request text left open after
  // its own members.
  const std::string at1 = ",\"wallet\":\"brelm\",\"height\":1,\"tip\":\"" + T1 + "\"}";
  for (const std::string op : {"verify-fee", "public-receipts", "policy", "fee-address", "view-addresses"})
    EXPECT_EQ(execute(s, "{\"op\":\"" + op + "\"" + at1, seed), "{\"error\":\"invalid BTC session operation\"}") << op;
  EXPECT_EQ(execute(s, "{\"op\":\"preview\",\"surplus\":1" + at1, seed), "{\"error\":\"invalid BTC JSON request\"}");
  EXPECT_EQ(execute(s, preview(1, T1, ",\"pool_policy_id\":\"" + kPolicy + "\""), seed),
            "{\"error\":\"unexpected private pool policy\"}");
  // A page query is answered before the request is read as a BTC request: its own members are fine.
  const std::string page = "{\"op\":\"activity-page\",\"asset\":\"BTC\",\"start\":0,\"end\":1,\"offset\":0,\"limit\":5" + at1;
  EXPECT_EQ(execute(s, page, seed), "{\"result\":{\"height\":1,\"rows\":[],\"tip\":\"" + T1 + "\",\"total\":0}}");
  // An empty scan from the current position to itself: it shows that none of the operations above
  // moved the session.
  EXPECT_EQ(s.ask(scan_line(1, T1, 1, T1)), at(1, T1));
  const auto end = s.finish();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.err, "");
}

TEST(SessionExecute, LightSignPaymentsNeedThePreviewTheyConfirm) {
  const auto c = testing::build_test_chain(1);
  const std::string seed = test_seed('\x04');
  const auto& T1 = c.tips[1];
  EngineProcess s;
  ASSERT_EQ(s.open(kSignSession, seed), "{\"opened\":true}");
  ASSERT_EQ(s.ask(scan_line(0, G, 1, T1) + text_item(c.blocks[0])), at(1, T1));
  const std::string at1 = ",\"wallet\":\"brelm\",\"height\":1,\"tip\":\"" + T1 + "\"}";
  // Units and receiver are left out, and the answer is still about the review: with no preview
  // pending, the build is refused before those members matter.
  const std::string build = "{\"op\":\"build\",\"mode\":\"transfer\",\"expected_review\":\"" + std::string(64, 'a') + "\"" + at1;
  EXPECT_EQ(execute(s, build, seed), "{\"error\":\"payment review expired\"}");
  EXPECT_EQ(execute(s, "{\"op\":5" + at1, seed), "{\"error\":\"missing payment operation\"}");
  EXPECT_EQ(execute(s, "{\"op\":\"preview\",\"mode\":\"Transfer\"" + at1, seed),
            "{\"error\":\"unsupported light payment operation\"}");
  EXPECT_EQ(execute(s, "{\"op\":\"provide-fee\"" + at1, seed), "{\"error\":\"unsupported light payment operation\"}");
  EXPECT_EQ(execute(s, preview(1, T1), seed), "{\"error\":\"insufficient spendable BTC or too many inputs\"}");
  const auto end = s.finish();
  EXPECT_EQ(end.status, 0);
}

// A shield payment pays from the request's own public coins, so a fresh wallet can quote and build it.
std::string shield_payment(const std::string& op, std::uint32_t height, const std::string& tip, const std::string& review = "") {
  using namespace platform::json;
  // 9000 units against two coins of 7000: neither covers the payment alone, together they make
  // 14000.
  std::vector<std::pair<std::string, JsonValue>> m = {
      {"op", json_string(op)},
      {"wallet", json_string("brelm")},
      {"height", json_uint(height)},
      {"tip", json_string(tip)},
      {"mode", json_string("shield")},
      {"units", json_uint(9000)},
      {"to", json_string(testing::receiver_text(testing::wallet_seed(9)))},
      {"expiry_height", json_uint(height + 40)},
      {"inputs", json_array({testing::coin_json(std::string(64, '4'), 1, 7000), testing::coin_json(std::string(64, '3'), 0, 7000)})}};
  // Only a build names the review it confirms; the rest of the request must repeat the preview.
  // The member is added before the list is moved into the object.
  if (!review.empty()) m.emplace_back("expected_review", json_string(review));
  JsonWriter w;
  w.value(json_object(std::move(m)));
  return w.str();
}

TEST(SessionExecute, LightSignPreviewThenItsBuildOnce) {
  const auto c = testing::build_test_chain(1);
  const auto& T1 = c.tips[1];
  const auto bytes = testing::wallet_seed();
  const std::string seed(bytes.begin(), bytes.end());
  EngineProcess s;
  ASSERT_EQ(s.open(kSignSession, seed), "{\"opened\":true}");
  ASSERT_EQ(s.ask(scan_line(0, G, 1, T1, ",\"checkpoint\":true") + text_item(c.blocks[0])), at(1, T1));

  // Gives an empty string when the reply does not parse, is an error or has no review id, so the
  // size check on the first preview catches all of these and prints the reply.
  auto review_of = [](const std::string& reply) {
    auto v = platform::json::parse_json(reply);
    const JsonValue* result = v ? v->find("result") : nullptr;
    const JsonValue* id = result ? result->find("review_id") : nullptr;
    return id ? id->string : std::string();
  };
  const std::string preview = execute(s, shield_payment("brelm-preview", 1, T1), seed);
  const std::string review = review_of(preview);
  ASSERT_EQ(review.size(), 64u) << preview;
  const std::string built = execute(s, shield_payment("brelm-build", 1, T1, review), seed);
  EXPECT_EQ(review_of(built), review) << built;
  EXPECT_NE(built.find("\"raw\":"), std::string::npos);
  // One build per preview.
  EXPECT_EQ(execute(s, shield_payment("brelm-build", 1, T1, review), seed), "{\"error\":\"payment review expired\"}");
  // A restore forgets a pending review too.
  EXPECT_EQ(review_of(execute(s, shield_payment("brelm-preview", 1, T1), seed)), review);
  // The session already stands at height 1, so its position does not change. The build refused
  // next is therefore due to the restore itself. The checkpoint taken by the opening scan is what
  // this restore returns to.
  EXPECT_EQ(s.ask("{\"restore_height\":1,\"tip\":\"" + T1 + "\"}\n"), at(1, T1));
  EXPECT_EQ(execute(s, shield_payment("brelm-build", 1, T1, review), seed), "{\"error\":\"payment review expired\"}");
  const auto end = s.finish();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.err, "");
}

TEST(SessionExecute, RefusalsThatEndTheSession) {
  const auto c = testing::build_test_chain(1);
  const std::string seed = test_seed('\x03');
  const auto& T1 = c.tips[1];
  {
    // Read-only, whatever the execute object holds.
    EngineProcess s;
    ASSERT_EQ(s.open(kViewSession, seed), "{\"opened\":true}");
    s.send("{\"execute\":5}\n");
    expect_ended(s, "read-only wallet session");
  }
  struct Case {
    std::string name;
    std::string opening;
    std::string e;
  };
  // Each of these is sent to a session at height 1 on T1. The binding is exact: the number 1 and
  // not the text "1", "brelm" and not "Brelm". A mismatch ends the session before any ready line,
  // so the seed is never asked for.
  const Case stale[] = {
      {"an earlier position", std::string(kWalletSession), preview(0, G)},
      {"an earlier position, light", std::string(kSignSession), preview(0, G)},
      {"height as text", std::string(kWalletSession),
       "{\"op\":\"preview\",\"wallet\":\"brelm\",\"height\":\"1\",\"tip\":\"" + T1 + "\"}"},
      {"wallet in another case", std::string(kWalletSession),
       "{\"op\":\"preview\",\"wallet\":\"Brelm\",\"height\":1,\"tip\":\"" + T1 + "\"}"},
      {"not an object", std::string(kSignSession), "[1]"},
  };
  for (const auto& k : stale) {
    SCOPED_TRACE(k.name);
    EngineProcess s;
    ASSERT_EQ(s.open(k.opening, seed), "{\"opened\":true}");
    ASSERT_EQ(s.ask(scan_line(0, G, 1, T1) + text_item(c.blocks[0])), at(1, T1));
    s.send("{\"execute\":" + k.e + "}\n");
    expect_ended(s, "unexpected signing snapshot");
  }
  {
    // The seed written behind the execute line, before the ready line: nothing is answered for it.
    EngineProcess s;
    ASSERT_EQ(s.open(kWalletSession, seed), "{\"opened\":true}");
    // Both go out in one write, so the seed is already waiting when the session reads the execute
    // line.
    s.send("{\"execute\":" + preview(0, G) + "}\n" + seed);
    expect_ended(s, "unexpected pipelined signing data");
  }
  {
    EngineProcess s;
    ASSERT_EQ(s.open(kWalletSession, seed), "{\"opened\":true}");
    // Ready only means that the position matched. This same preview at height 0 would be answered
    // with an error, but that is decided after the seed has come.
    EXPECT_EQ(s.ask("{\"execute\":" + preview(0, G) + "}\n"), "{\"ready\":true}");
    // A full 64 bytes, but not the seed the session was opened with.
    s.send(test_seed('\x09'));
    expect_ended(s, "signing account changed");
  }
  {
    EngineProcess s;
    ASSERT_EQ(s.open(kSignSession, seed), "{\"opened\":true}");
    EXPECT_EQ(s.ask("{\"execute\":" + preview(0, G) + "}\n"), "{\"ready\":true}");
    // 40 of the 64 bytes: a partial seed ends the session with a read error and gets no reply.
    s.send(seed.substr(0, 40));
    expect_ended(s, "failed to fill whole buffer");
  }
}

}  // namespace session_exchange_test
}  // namespace zavi_engine
