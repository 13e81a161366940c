// Wallet sessions as their callers hold them: the real program, the opening line, the seed, then one
// request per line with each reply read before the next request is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "session_fixture_test.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/session.hpp"

namespace zavi_engine {
namespace session_protocol_test {

// Runs the same exchange against the three kinds of session, because opening, scan replies and a
// normal end are common to them. A normal end means status 0 with nothing left on either output.
TEST(SessionProtocol, EachKindOpensAnswersPerLineAndEndsWithItsInput) {
  for (const auto opening : {kViewSession, kSignSession, kWalletSession}) {
    SCOPED_TRACE(opening);
    EngineProcess s;
    ASSERT_EQ(s.open(opening, test_seed()), "{\"opened\":true}");
    // A scan to where the session stands: no block is read, and keys come out in name order.
    EXPECT_EQ(s.ask(scan_line(0, G, 0, G)), at(0, G));
    // Neither the checkpoint flag nor a member the session does not know changes the reply, and
    // neither ends the session.
    EXPECT_EQ(s.ask(scan_line(0, G, 0, G, ",\"checkpoint\":true,\"unread\":[1]")), at(0, G));
    const auto end = s.finish();
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.rest, "");
    EXPECT_EQ(end.err, "");
  }
  // Input that ends right after the seed: a session without requests, and success.
  EngineProcess quiet;
  // No request is sent here, so the end of input falls exactly on a line boundary and counts as a
  // normal end, not as a cut-off line.
  ASSERT_EQ(quiet.open(kWalletSession, test_seed()), "{\"opened\":true}");
  const auto end = quiet.finish();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.rest, "");
}

// Covers the refusals before and around the first request. The blocks use separate processes
// because a refusal ends the program, so one process can show only one of them.
TEST(SessionProtocol, OpeningAndFramingRefusals) {
  {
    // The seed sent together with the opening line stands in the front end's buffer: no session runs.
    EngineProcess s;
    s.send(std::string(kWalletSession) + test_seed());
    expect_ended(s, "unexpected pipelined wallet data");
  }
  {
    // An opening object with a third member is no session request.
    EngineProcess s;
    s.send("{\"op\":\"wallet-session\",\"wallet\":\"brelm\",\"x\":1}\n");
    expect_ended(s, "invalid BTC JSON request");
  }
  {
    EngineProcess s;
    // The reply to the opening line comes before the seed is complete: 63 of 64 bytes still give
    // "opened", and the error follows once the input ends.
    ASSERT_EQ(s.open(kViewSession, test_seed().substr(0, 63)), "{\"opened\":true}");
    expect_ended(s, "failed to fill whole buffer");
  }
  struct Case {
    std::string name, after_seed, error;
  };
  // An empty error means the text is not fixed here. The number and the array are valid JSON, so
  // they get past the reader and fail at the first scan check, as they have no from_height to
  // match.
  const Case cases[] = {
      {"empty line", "\n", ""},  // the JSON reader's text
      {"line cut off by the end of input", "{\"from_height\":0", "invalid session request"},
      {"not JSON", "{nope}\n", ""},
      {"a number", "5\n", "unexpected scan starting point"},
      {"an array", "[]\n", "unexpected scan starting point"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EngineProcess s;
    ASSERT_EQ(s.open(kWalletSession, test_seed()), "{\"opened\":true}");
    s.send(k.after_seed);
    const auto end = s.finish();
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.rest, "");
    if (k.error.empty()) {
      // The text must be there but must differ from the framing error, which shows that the line
      // was accepted as a line and failed only in the JSON reader.
      EXPECT_NE(end.err, "");
      EXPECT_NE(end.err, "invalid session request\n");
    } else {
      EXPECT_EQ(end.err, k.error + "\n");
    }
  }
}

// The bound counts the line feed. Trailing spaces are valid JSON whitespace, so padding changes
// the length of a request without changing its meaning.
TEST(SessionProtocol, RequestLineBoundIsFourMillionBytes) {
  std::string body = scan_line(0, G, 0, G);
  body.pop_back();
  // One byte is kept for the line feed: body and spaces fill 3,999,999 bytes, and the feed makes
  // 4,000,000.
  const std::string exact = body + std::string(kMaxSessionRequest - 1 - body.size(), ' ') + "\n";
  ASSERT_EQ(exact.size(), 4'000'000u);
  EngineProcess s;
  ASSERT_EQ(s.open(kViewSession, test_seed()), "{\"opened\":true}");
  EXPECT_EQ(s.ask(exact), at(0, G));
  // One more space than before gives 4,000,001 bytes with the feed, the smallest length that is
  // refused. The session answered the line before it, so length is the only difference.
  s.send(body + std::string(kMaxSessionRequest - body.size(), ' ') + "\n");
  expect_ended(s, "invalid session request");
}

// ---- scan position and checkpoints ----

// In process: the request that ends a session answers its kind, with the text the front end reports.
TEST(SessionProtocol, TheEndingRefusalNamesItsKind) {
  struct Case {
    const char* name;
    SessionKind kind;
    std::string input;  // after the seed
    std::string_view error_kind;
    std::string message;  // empty: not compared
  };
  const std::string seed = test_seed();
  // The LightSign row stands at height 0 when its execute names height 3, so it fails on the
  // position. The View row is refused for its kind, with an empty execute object. A line without
  // its feed is refused as a request even though "{}" is complete JSON.
  const Case cases[] = {
      {"seed cut short", SessionKind::Wallet, "", "Input", "failed to fill whole buffer"},
      {"not JSON", SessionKind::Wallet, "{\n", "Json", ""},
      {"line without its feed", SessionKind::Wallet, "{}", "Request", "invalid session request"},
      {"another starting point", SessionKind::Wallet, scan_line(1, G, 1, G), "StartingPoint",
       "unexpected scan starting point"},
      {"same height, other tip", SessionKind::Wallet, scan_line(0, G, 0, std::string(64, '1')), "ChainTip",
       "unexpected chain tip"},
      {"unknown checkpoint", SessionKind::Wallet, "{\"restore_height\":0,\"tip\":\"" + G + "\"}\n", "Checkpoint",
       "unknown wallet checkpoint"},
      {"replay not text", SessionKind::Wallet, "{\"verified_coinbases\":1}\n", "Replay", "invalid coinbase replay"},
      {"replay not hex", SessionKind::Wallet, "{\"verified_coinbases\":\"0z\"}\n", "ReplayHex", ""},
      {"execute in a view session", SessionKind::View, "{\"execute\":{}}\n", "ReadOnly", "read-only wallet session"},
      {"execute off the position", SessionKind::LightSign, "{\"execute\":{\"height\":3}}\n", "Snapshot",
       "unexpected signing snapshot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    // An empty input stands for the seed itself being cut, here to 10 of its 64 bytes. The other
    // rows send the full seed with the request directly behind it.
    const std::string data = (c.input.empty() ? seed.substr(0, 10) : seed + c.input);
    // Everything is written before run_session starts reading, in this same thread. That works
    // only while the data fits in the pipe's buffer; a much longer input would block here for
    // good.
    ASSERT_EQ(::write(in[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(in[1]);
    // Replies are of no interest in this test, so they are discarded. Only the returned error is
    // checked.
    const int out = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(out, 0);
    auto ended = run_session(c.kind, in[0], out);
    ::close(in[0]);
    ::close(out);
    // Every row must end in an error; a session that ran to the end of its input would give a true
    // result.
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().name(), c.error_kind);
    if (!c.message.empty()) {
      EXPECT_EQ(ended.error().message(), c.message);
    }
  }
}

// Walks one session through taking, sharing and using up checkpoints. The order matters, as each
// request starts from the position the one before it left.
TEST(SessionScan, CheckpointsKeepThreeAndRestoreWindsTheSessionBack) {
  const auto c = testing::build_test_chain(4);
  const auto& T = c.tips;
  EngineProcess s;
  ASSERT_EQ(s.open(kWalletSession, test_seed()), "{\"opened\":true}");
  // The scan line is followed by one text item per block between the two heights. Here that is
  // blocks[0], which is the block at height 1.
  EXPECT_EQ(s.ask(scan_line(0, G, 1, T[1], ",\"checkpoint\":true") + text_item(c.blocks[0])), at(1, T[1]));
  EXPECT_EQ(s.ask(scan_line(1, T[1], 2, T[2], ",\"checkpoint\":true") + text_item(c.blocks[1])), at(2, T[2]));
  // Same height and tip: a second checkpoint there, nothing scanned.
  EXPECT_EQ(s.ask(scan_line(2, T[2], 2, T[2], ",\"checkpoint\":true")), at(2, T[2]));
  // Only JSON true takes a checkpoint.
  EXPECT_EQ(s.ask(scan_line(2, T[2], 3, T[3], ",\"checkpoint\":1") + text_item(c.blocks[2])), at(3, T[3]));
  // Two at (2, T2): the older is taken, the newer dropped; the one at 1 stays.
  EXPECT_EQ(s.ask("{\"restore_height\":2,\"tip\":\"" + T[2] + "\"}\n"), at(2, T[2]));
  // The session stands at 2 again: block 3 must be sent anew and must link to T2.
  EXPECT_EQ(s.ask(scan_line(2, T[2], 4, T[4]) + text_item(c.blocks[2]) + text_item(c.blocks[3])), at(4, T[4]));
  // The checkpoint at 1 outlived both the restore to 2 and the scan to 4, so a restore may go
  // further back than the latest one.
  EXPECT_EQ(s.ask("{\"restore_height\":1,\"tip\":\"" + T[1] + "\"}\n"), at(1, T[1]));
  // Going forward without the checkpoint flag adds nothing to the queue, so it is empty when the
  // next restore asks for height 1.
  EXPECT_EQ(s.ask(scan_line(1, T[1], 2, T[2]) + text_item(c.blocks[1])), at(2, T[2]));
  // Restored checkpoints leave the queue.
  s.send("{\"restore_height\":1,\"tip\":\"" + T[1] + "\"}\n");
  expect_ended(s, "unknown wallet checkpoint");
}

// Each row needs a fresh session, since the refusal at its end closes the process and the restores
// change the queue.
TEST(SessionScan, TheFourthCheckpointPushesTheFirstOutAndARestoreDropsNewerOnes) {
  const auto c = testing::build_test_chain(4);
  const auto& T = c.tips;
  // Leaves a session at height 4 with checkpoints at 2, 3 and 4. ASSERT_EQ needs a function
  // returning void and leaves only this lambda, not the test around it.
  auto four = [&](EngineProcess& s) {
    ASSERT_EQ(s.open(kViewSession, test_seed()), "{\"opened\":true}");
    for (std::uint32_t h = 0; h < 4; ++h)
      ASSERT_EQ(s.ask(scan_line(h, T[h], h + 1, T[h + 1], ",\"checkpoint\":true") + text_item(c.blocks[h])),
                at(h + 1, T[h + 1]));
  };
  struct Case {
    std::vector<std::uint32_t> restored;  // answered in turn
    std::uint32_t refused;                // then this one is unknown
  };
  // The queue starts as 2, 3, 4. With no restore, 1 is already gone. Restoring 3 drops 4.
  // Restoring 3 and then 2 shows that 3 was used up. Restoring 4, 3, 2 takes all three, newest
  // first, and still does not bring back 1.
  const Case cases[] = {{{}, 1}, {{3}, 4}, {{3, 2}, 3}, {{4, 3, 2}, 1}};
  for (const auto& k : cases) {
    EngineProcess s;
    four(s);
    for (const auto h : k.restored) EXPECT_EQ(s.ask("{\"restore_height\":" + std::to_string(h) + ",\"tip\":\"" + T[h] + "\"}\n"), at(h, T[h]));
    s.send("{\"restore_height\":" + std::to_string(k.refused) + ",\"tip\":\"" + T[k.refused] + "\"}\n");
    expect_ended(s, "unknown wallet checkpoint");
  }
}

// Each row breaks one rule of a scan request, from its starting point through height and tip to
// the blocks themselves, and the exact text tells which check refused it.
TEST(SessionScan, RefusedScanRequestsEndTheSession) {
  const auto c = testing::build_test_chain(2);
  const auto& T = c.tips;
  // The valid tail of a scan to height 1. Rows that use it can only fail on the starting point
  // written in front of it.
  const std::string to1 = ",\"height\":1,\"tip\":\"" + T[1] + "\"}\n";
  struct Case {
    std::string request, error;
  };
  // Heights must be whole numbers that fit 32 bits: 4294967296 is one too many, and 5.0 is refused
  // although its value is whole. In the rows with blocks, blocks[0] leads to T[1] and not the
  // promised T[2], while blocks[1] links to T[1] and so cannot follow the genesis.
  const Case cases[] = {
      {"{\"from_tip\":\"" + G + "\"" + to1, "unexpected scan starting point"},
      {"{\"from_height\":1,\"from_tip\":\"" + G + "\"" + to1, "unexpected scan starting point"},
      {"{\"from_height\":\"0\",\"from_tip\":\"" + G + "\"" + to1, "unexpected scan starting point"},
      {"{\"from_height\":0,\"from_tip\":\"" + T[1] + "\"" + to1, "unexpected scan starting point"},
      {"{\"from_height\":0,\"from_tip\":\"" + G + "\",\"tip\":\"" + T[1] + "\"}\n", "invalid scan height"},
      {scan_line(0, G, 4294967296, T[1]), "invalid scan height"},
      {"{\"from_height\":0,\"from_tip\":\"" + G + "\",\"height\":5.0,\"tip\":\"" + T[1] + "\"}\n", "invalid scan height"},
      {"{\"from_height\":0,\"from_tip\":\"" + G + "\",\"height\":-1,\"tip\":\"" + T[1] + "\"}\n", "invalid scan height"},
      {"{\"from_height\":0,\"from_tip\":\"" + G + "\",\"height\":1}\n", "missing scan tip"},
      {"{\"from_height\":0,\"from_tip\":\"" + G + "\",\"height\":1,\"tip\":7}\n", "missing scan tip"},
      {scan_line(0, G, 0, T[1]), "unexpected chain tip"},
      {scan_line(0, G, 1, T[2]) + text_item(c.blocks[0]), "unexpected Brelm tip"},
      {scan_line(0, G, 1, T[1]), "missing or excessive input line"},  // the block never comes
      {scan_line(0, G, 2, T[2]) + text_item(c.blocks[1]), "active branch changed while reading blocks"},
      {"{\"restore_height\":0,\"tip\":\"" + G + "\"}\n", "unknown wallet checkpoint"},
  };
  for (const auto& k : cases) {
    // Cut to 200 characters because rows with blocks carry whole blocks as hex, which would flood
    // the failure output.
    SCOPED_TRACE(k.request.substr(0, 200));
    EngineProcess s;
    ASSERT_EQ(s.open(kSignSession, test_seed()), "{\"opened\":true}");
    s.send(k.request);
    expect_ended(s, k.error);
  }
  // Backwards, after a move forward.
  EngineProcess s;
  ASSERT_EQ(s.open(kSignSession, test_seed()), "{\"opened\":true}");
  ASSERT_EQ(s.ask(scan_line(0, G, 1, T[1]) + text_item(c.blocks[0])), at(1, T[1]));
  s.send(scan_line(1, T[1], 0, G));
  expect_ended(s, "scan height moved backwards");
}

// ---- status summary ----

TEST(SessionStatus, LightSessionsAnswerTheSummaryWithTheirPosition) {
  const auto c = testing::build_test_chain(1);
  const std::string seed = test_seed('\x05');
  // Derives the owner keys in process from the same 64 bytes the engine gets as its seed, so the
  // receivers in the reply can be compared with values not taken from the reply.
  auto owners = derive_owner_keys(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(seed.data()), 64));
  ASSERT_TRUE(owners.ok());
  for (const auto opening : {kViewSession, kSignSession}) {
    SCOPED_TRACE(opening);
    EngineProcess s;
    ASSERT_EQ(s.open(opening, seed), "{\"opened\":true}");
    // The status flag replaces the short position reply of this scan by the summary, taken after
    // the block has been read: height and tip are already those of block 1.
    const std::string reply = s.ask(scan_line(0, G, 1, c.tips[1], ",\"status\":true") + text_item(c.blocks[0]));
    auto v = platform::json::parse_json(reply);
    ASSERT_TRUE(v.ok()) << reply;
    std::vector<std::string> keys;
    for (const auto& [k, _] : v->object) keys.push_back(k);
    // The whole list is compared, so a member added to or missing from the summary fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"address", "brelm", "btc", "btc_activity", "btc_activity_complete",
                                               "funding", "height", "public_btc", "receivers", "tip"}));
    EXPECT_EQ(v->find("height")->uint, 1u);
    EXPECT_EQ(v->find("tip")->string, c.tips[1]);
    // The one block holds only the genesis coinbase, which pays nothing to this seed, so the
    // balances stay zero and the activity list is empty and complete.
    EXPECT_EQ(v->find("brelm")->uint, 0u);
    EXPECT_EQ(v->find("public_btc")->uint, 0u);
    EXPECT_TRUE(v->find("btc_activity")->array.empty());
    EXPECT_TRUE(v->find("btc_activity_complete")->boolean);
    EXPECT_EQ(v->find("address")->string.rfind("brelm1", 0), 0u);
    const auto& receivers = v->find("receivers")->array;
    ASSERT_EQ(receivers.size(), 2u);
    // The order is part of the reply: owner 0 comes first, then owner 1.
    EXPECT_EQ(receivers[0].string, tm_address(owners.value()[0].hash));
    EXPECT_EQ(receivers[1].string, tm_address(owners.value()[1].hash));
    // "status" must be JSON true.
    EXPECT_EQ(s.ask(scan_line(1, c.tips[1], 1, c.tips[1], ",\"status\":\"yes\"")), at(1, c.tips[1]));
  }
  // The wallet session has no summary: its scan replies carry the position only.
  EngineProcess w;
  // The same seed and flag as above, so the kind of session is what makes the difference.
  ASSERT_EQ(w.open(kWalletSession, seed), "{\"opened\":true}");
  EXPECT_EQ(w.ask(scan_line(0, G, 0, G, ",\"status\":true")), at(0, G));
}

}  // namespace session_protocol_test
}  // namespace zavi_engine
