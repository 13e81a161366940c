// Private scan frames: the readers' limits and checks, and frames inside the block stream of the real
// program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine_process.hpp"
#include "pipe_input.hpp"
#include "norla_chain/block/genesis.hpp"
#include "scan_chain.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/private_scan.hpp"

namespace zavi_engine {
namespace private_scan_test {

using testing::ScanChain;

// Takes the string's full length, so zero bytes inside a frame survive.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Parses one frame from memory. The cursor position goes to consumed on failure as well as on
// success, which lets the tests check how far a refused frame was read.
platform::Result<PrivateScanItem, FrameError> read_from(const std::string& data, std::uint32_t height, std::size_t* consumed = nullptr) {
  const auto bytes = bytes_of(data);
  ByteCursor in{bytes};
  auto r = read_private_scan_frame_from_bytes(in, height);
  if (consumed) *consumed = in.pos;
  return r;
}

// Folds success into the text "ok", so accepted and refused input can share one table and one
// comparison. The same holds for kind_of, which compares the error's name instead of its message.
std::string error_of(const platform::Result<PrivateScanItem, FrameError>& r) {
  return r ? std::string("ok") : r.error().message();
}
std::string_view kind_of(const platform::Result<PrivateScanItem, FrameError>& r) {
  return r ? std::string_view("ok") : r.error().name();
}

// The fill bytes form no real block. The reader still accepts them at a permitted length, so a
// full frame is checked here for its length only and its contents are left to later steps.
std::string full_of_length(std::uint32_t len) {
  return testing::frame_of(0xF0, std::vector<std::uint8_t>(len, 0x5A));
}

// Both limits are tested from each side: 1488 and 2,000,000 bytes pass, while 1487 and 2,000,001
// are refused. The lower limit is one byte more than the 1487-byte header, so a header with
// nothing behind it is too short.
TEST(PrivateScan, FullBlockFrameLimits) {
  EXPECT_EQ(error_of(read_from(full_of_length(1487), 1)), "invalid private scan frame");
  EXPECT_EQ(error_of(read_from(full_of_length(2'000'001), 1)), "invalid private scan frame");
  for (std::uint32_t len : {1488u, 2'000'000u}) {
    std::size_t used = 0;
    // The trailing "next" stands for the following stream item. A reader that took everything
    // available would show a larger position than the frame's own size.
    auto r = read_from(full_of_length(len) + "next", 1, &used);
    ASSERT_TRUE(r) << r.error().message();
    const auto& block = std::get<std::vector<std::uint8_t>>(r.value());
    EXPECT_EQ(block.size(), len);
    EXPECT_EQ(block.front(), 0x5A);
    // Five head bytes, a tag and a four-byte length, come before the payload, so a payload of 1488
    // ends at position 1493.
    EXPECT_EQ(used, 5 + len);  // nothing past the frame
  }
  // A short frame consumes what there was and reports the reader's text.
  std::size_t used = 0;
  auto cut = full_of_length(1488);
  // Keeps the whole head and 95 payload bytes. The length passes its check and the failure comes
  // from reading the payload.
  cut.resize(100);
  EXPECT_EQ(error_of(read_from(cut, 1, &used)), "failed to fill whole buffer");
  EXPECT_EQ(kind_of(read_from(cut, 1)), "Input");
  EXPECT_EQ(error_of(read_from(std::string("\xF0\x01", 2), 1)), "failed to fill whole buffer");
  // After a bad head only the head is consumed.
  EXPECT_EQ(error_of(read_from(full_of_length(1487), 1, &used)), "invalid private scan frame");
  // The length is judged before the payload is touched, so the 1487 payload bytes stay unread.
  EXPECT_EQ(used, 5u);
}

TEST(PrivateScan, CoinbaseOnlyFrameRebuildsAndChecksTheCoinbase) {
  ScanChain chain;
  // Kept as a copy, so the later add calls on the chain cannot disturb the record that the cases
  // below are built from.
  const auto b1 = chain.add();
  auto ok = read_from(testing::coinbase_frame(b1), 1);
  ASSERT_TRUE(ok) << ok.error().message();
  const auto& header = std::get<norla_chain::block::Header>(ok.value());
  // Tips are hex text in reversed byte order, so the raw hash has to be reversed before comparing.
  // A coinbase-only frame yields just the header, and its hash must be the block's own tip.
  EXPECT_EQ(platform::hex_encode_reversed(header.hash().bytes), b1.tip);
  EXPECT_EQ(platform::hex_encode_reversed(header.previous_block_hash.bytes), chain.tip(0));

  // Shortest and longest records: f = 2 needs L = 1546, f = 100 needs L = 1644.
  const auto b2 = chain.add({}, 7, {0x01, 0x02});
  const auto b3 = chain.add({}, 7, std::vector<std::uint8_t>(100, 0x51));
  // The record is 1544 bytes plus f, the count stored at offset 1487: 1544 + 2 = 1546 and 1544 +
  // 100 = 1644.
  EXPECT_EQ(b2.f1_payload.size(), 1546u);
  EXPECT_EQ(b3.f1_payload.size(), 1644u);
  for (const auto* b : {&b2, &b3}) {
    auto r = read_from(testing::coinbase_frame(*b), b->height);
    EXPECT_TRUE(r) << r.error().message();
  }

  // Edits a copy of a payload and frames it again, so one case cannot leak into the next. The
  // default block has an empty payload, which selects b1; pass b2 or b3 to start from the shortest
  // or longest record.
  auto with = [&](auto edit, const testing::ScanBlock& b = testing::ScanBlock{}) {
    auto p = (b.f1_payload.empty() ? b1 : b).f1_payload;
    edit(p);
    return testing::frame_of(0xF1, p);
  };
  struct Case {
    const char* name;
    std::string frame;
    std::uint32_t height;
    std::string error;
    std::string_view kind;
  };
  // Each case breaks one thing and names the check that must catch it. In the f cases the stored
  // count no longer agrees with L: f = 3 would need 1547 bytes where L is 1546, and f = 99 would
  // need 1643 where L is 1644.
  const Case cases[] = {
      {"L 1545", testing::frame_of(0xF1, std::vector<std::uint8_t>(1545, 0)), 1, "invalid private scan frame", "Head"},
      {"L 1645", testing::frame_of(0xF1, std::vector<std::uint8_t>(1645, 0)), 1, "invalid private scan frame", "Head"},
      {"tag F2", testing::frame_of(0xF2, b1.f1_payload), 1, "invalid private scan frame", "Head"},
      {"f 3 at L 1546", with([](auto& p) { p[1487] = 3; }, b2), 2, "invalid private scan coinbase fields",
       "CoinbaseFields"},
      {"f 99 at L 1644", with([](auto& p) { p[1487] = 99; }, b3), 3, "invalid private scan coinbase fields",
       "CoinbaseFields"},
      {"f 1", testing::frame_of(0xF1, [&] {
         // The added byte makes L 1547, which is within the head's limits, so the refusal has to
         // come from the field check and not from the length check.
         auto p = b2.f1_payload;
         p[1487] = 1;
         p.push_back(0);
         return p;
       }()),
       2, "invalid private scan coinbase fields", "CoinbaseFields"},
      {"solution length", with([](auto& p) { p[141] = 0x41; }), 1, "unexpected private scan header", "HeaderShape"},
      {"version 3", with([](auto& p) { p[0] = 3; p[1] = p[2] = p[3] = 0; }), 1, "unexpected private scan header",
       "HeaderShape"},
      // Negative as a signed version, which the header reader would refuse under its own text.
      {"version high bit", with([](auto& p) { p[3] = 0x80; }), 1, "unexpected private scan header", "HeaderShape"},
      {"other Merkle root", with([](auto& p) { p[40] ^= 1; }), 1,
       "private scan coinbase does not match the block commitment", "Commitment"},
      {"other payout", with([](auto& p) { p[1487 + 6] ^= 1; }), 1,
       "private scan coinbase does not match the block commitment", "Commitment"},
      // The expected height is the coinbase's expiry height, so the same record fails elsewhere.
      {"other height", testing::coinbase_frame(b1), 2, "private scan coinbase does not match the block commitment",
       "Commitment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t used = 0;
    const auto r = read_from(c.frame, c.height, &used);
    EXPECT_EQ(error_of(r), c.error);
    EXPECT_EQ(kind_of(r), c.kind);
    // A refused head stops the reader after five bytes. The other errors are found only once the
    // payload has been read, so there the position must equal the frame's size.
    if (c.error != "invalid private scan frame") {
      EXPECT_EQ(used, c.frame.size());  // the whole frame is gone
    }
  }
}

TEST(PrivateScan, TheSameCheckOverTheBufferedInput) {
  ScanChain chain;
  const auto& b1 = chain.add();
  // The last byte is a lone tag with no length behind it. It is reported as short input although
  // F2 is no accepted tag, because the head is read in full before it is judged.
  const std::string data = testing::coinbase_frame(b1) + testing::full_frame(b1) + "\xF2";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The whole stream is written before anything reads it, so it must fit in the pipe's buffer;
  // much larger data would block the test here.
  ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // With the write end closed, the reader meets end of file after the last byte. Left open, the
  // read of the cut head would wait forever.
  close(fds[1]);
  InputReader in(fds[0]);
  auto a = read_private_scan_frame(in, 1);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_TRUE(std::holds_alternative<norla_chain::block::Header>(a.value()));
  // Height 1 again, since both frames carry the same block. This one also shows that the first
  // read stopped exactly at the frame's end.
  auto b = read_private_scan_frame(in, 1);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(b.value()), b1.bytes);
  EXPECT_EQ(error_of(read_private_scan_frame(in, 2)), "failed to fill whole buffer");
  close(fds[0]);
}

TEST(PrivateScan, OpenerTakesEveryItemKindAndRefusesShortStreams) {
  ScanChain chain;
  // Blocks get heights 1 to 3, so b[0] is height 1, while tip(0) is the genesis tip.
  for (int i = 0; i < 3; ++i) chain.add();
  const auto& b = chain.blocks();
  const std::vector<std::uint8_t> seed(64, 1);
  // The hex is decoded without reversing, so the opener takes the tip in the order in which it is
  // written as text, not in the raw hash order.
  auto tip_bytes = [&](std::size_t h) {
    Bytes32 t{};
    const auto v = platform::hex_decode(chain.tip(h)).value();
    std::copy(v.begin(), v.end(), t.begin());
    return t;
  };
  auto open = [&](const std::string& data, std::uint32_t height, const Bytes32& tip) {
    testing::PipeInput p(data);
    InputReader in(p.fd());
    return open_wallet_state(seed, in, brelm_zavi::builtin_btc_policy(), height, tip, true);
  };
  // One item of each kind in a row: a coinbase-only frame, a hex line and a full frame. Each must
  // link to the one before, whatever form that one had.
  const std::string stream = testing::coinbase_frame(b[0]) + testing::hex_item(b[1]) + testing::full_frame(b[2]);
  auto state = open(stream, 3, tip_bytes(3));
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->scan_height, 3u);

  struct Case {
    const char* name;
    std::string data;
    std::uint32_t height;
    Bytes32 tip;
    std::string error;
    std::string_view kind;
  };
  // A target height of 0 reads no item, so only the tip comparison remains and the genesis tip
  // passes. The opener reports a frame failure under its own kind "Frame" but keeps the reader's
  // text, which the reader itself files under "Input".
  const Case cases[] = {
      {"nothing to read, genesis target", "", 0, tip_bytes(0), "ok", "ok"},
      {"nothing to read, other target", "", 0, tip_bytes(1), "unexpected Brelm tip", "Tip"},
      {"line without its feed", platform::hex_encode(b[0].bytes), 1, tip_bytes(1), "missing or excessive input line",
       "Input"},
      {"no bytes left", testing::hex_item(b[0]), 2, tip_bytes(2), "missing or excessive input line", "Input"},
      {"frame past the end", testing::full_frame(b[0]).substr(0, 600), 1, tip_bytes(1), "failed to fill whole buffer",
       "Frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open(c.data, c.height, c.tip);
    EXPECT_EQ(r ? std::string("ok") : r.error().message(), c.error);
    EXPECT_EQ(r ? std::string_view("ok") : r.error().name(), c.kind);
  }
}

// The policy names the chain: the opener stands a fresh state on its genesis and refuses another chain's
// policy (here the production genesis hash reversed) before a byte of the stream is read.
TEST(PrivateScan, OpenerTakesTheChainFromThePolicy) {
  ScanChain chain;
  const auto& b1 = chain.add();
  const std::vector<std::uint8_t> seed(64, 1);
  const std::string data = testing::hex_item(b1);
  Bytes32 tip{};
  const auto tip_bytes = platform::hex_decode(chain.tip(1)).value();
  std::copy(tip_bytes.begin(), tip_bytes.end(), tip.begin());
  // A copy, so reversing its hash leaves the built-in policy as it was for the other case.
  brelm_zavi::BtcPolicy reversed = brelm_zavi::builtin_btc_policy();
  std::reverse(reversed.chain_genesis_hash.begin(), reversed.chain_genesis_hash.end());
  struct Case {
    const char* name;
    // Held by reference, so the reversed policy must outlive the table.
    const brelm_zavi::BtcPolicy& policy;
    std::string error;
    std::size_t left;  // bytes of the stream not read
  };
  const Case cases[] = {
      {"the production chain", brelm_zavi::builtin_btc_policy(), "ok", 0},
      {"another chain", reversed, "unexpected BTC wallet genesis", data.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fds[1]);
    InputReader in(fds[0]);
    auto read = open_wallet_state(seed, in, c.policy, 1, tip, true);
    EXPECT_EQ(read ? std::string("ok") : read.error().message(), c.error);
    std::size_t left = 0;
    // Counts the rest through the same reader, because bytes it has already taken from the pipe
    // but not handed out would be missed by reading the descriptor. The loop ends when peek
    // reports end of input or an error.
    for (auto next = in.peek(); next && next->has_value(); next = in.peek()) {
      std::array<std::uint8_t, 1> byte{};
      ASSERT_TRUE(in.read_exact(byte));
      ++left;
    }
    EXPECT_EQ(left, c.left);
    close(fds[0]);
  }
}

// The chain check reads the embedded genesis as a whole block: damage anywhere in it is refused with the
// hex decoder's or the block reader's text, and a block of another chain with "unexpected BTC wallet genesis".
TEST(PrivateScan, TheGenesisIsCheckedAsAWholeBlock) {
  const std::string text(norla_chain::block::brelm_genesis_hex());
  const std::string digits = text.substr(0, text.find_last_not_of(" \t\n\v\f\r") + 1);
  // 3342 digits are 1671 bytes: the 1487-byte header, one byte of transaction count and a 183-byte
  // coinbase. The offsets used below rest on this layout.
  ASSERT_EQ(digits.size(), 3342u);
  std::string nonce = digits;  // a header byte changed: still a block, another hash
  // Two digits make a byte, so digit 220 is the first of byte 110. Swapping between 0 and 1
  // changes the digit whatever it was.
  nonce[2 * 110] = nonce[2 * 110] == '0' ? '1' : '0';
  std::string letter = digits;
  letter[10] = 'g';
  std::string two_txs = digits;  // the transaction count says 2, only one follows
  two_txs.replace(2 * 1487, 2, "02");
  struct Case {
    const char* name;
    std::string text;
    std::string error;
    std::string_view kind;
  };
  const std::string kShort = "io error: failed to fill whole buffer";  // the block reader's text
  // The cases follow the order of the checks: hex decoding, then reading the block, then comparing
  // its hash. A lone line feed is trimmed to no digits, which decodes to zero bytes and so fails
  // in the block reader.
  const Case cases[] = {
      {"the embedded text", text, "ok", "ok"},
      {"white space around", " \t\n" + digits + "\r\n ", "ok", "ok"},
      {"an odd digit count", digits.substr(1), "Odd number of digits", "GenesisHex"},
      {"a letter that is no digit", letter, "Invalid character 'g' at position 10", "GenesisHex"},
      {"nothing", "\n", kShort, "GenesisBlock"},
      {"the header alone", digits.substr(0, 2 * 1487), kShort, "GenesisBlock"},
      {"the coinbase cut short", digits.substr(0, digits.size() - 2), kShort, "GenesisBlock"},
      {"a missing transaction", two_txs, kShort, "GenesisBlock"},
      {"a changed header", nonce, "unexpected BTC wallet genesis", "Genesis"},
  };
  const auto& policy = brelm_zavi::builtin_btc_policy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_wallet_genesis(c.text, policy);
    EXPECT_EQ(r ? std::string("ok") : r.error().message(), c.error);
    EXPECT_EQ(r ? std::string_view("ok") : r.error().name(), c.kind);
  }
  // The good block stands a fresh state at its header's time.
  const std::vector<std::uint8_t> seed(64, 1);
  auto state = open_btc_wallet_state(policy, seed);
  ASSERT_TRUE(state) << state.error().message();
  // The successful check returns the header's time, and the fresh state must start from that same
  // value. The test for nonzero below rules out two unset times that merely agree.
  EXPECT_EQ(state->scan_time, check_wallet_genesis(text, policy).value());
  EXPECT_NE(state->scan_time, 0u);
}

// ---- through the program ----

std::string preview_line(std::uint32_t height, const std::string& tip) {
  // One request line. The program reads the 64 raw seed bytes and then the block stream straight
  // after its line feed, so nothing may stand between them.
  return "{\"op\":\"preview\",\"wallet\":\"brelm\",\"mode\":\"transfer\",\"policy_id\":\"" +
         platform::hex_encode(production_policy_id()) + "\",\"height\":" + std::to_string(height) + ",\"tip\":\"" +
         tip + "\",\"units\":5,\"to\":\"" + tm_address(KeyHash{1}) +
         "\",\"expiry_height\":" + std::to_string(height + 10) + "}\n";
}

TEST(PrivateScan, FramesInTheBlockStreamOfTheProgram) {
  ScanChain chain;
  for (int i = 0; i < 4; ++i) chain.add();
  const auto& b = chain.blocks();
  ScanChain fork;  // another first block, so its second block links elsewhere
  fork.add({}, 9);
  // This block has height 2 and a coinbase that fits it, so its own checks pass and only the link
  // to the previous block can fail.
  const auto fork2 = fork.add();
  const std::string seed(64, '\x01');
  // Past the scan the transfer finds no funds: that answer shows the whole stream was taken in.
  const std::string reached = "insufficient spendable BTC or too many inputs\n";
  struct Case {
    const char* name;
    std::uint32_t height;
    std::string stream;
    std::string error;
  };
  const Case cases[] = {
      {"mixed items", 4,
       testing::coinbase_frame(b[0]) + testing::full_frame(b[1]) + testing::hex_item(b[2]) + testing::coinbase_frame(b[3]),
       reached},
      {"coinbase frames only", 2, testing::coinbase_frame(b[0]) + testing::coinbase_frame(b[1]), reached},
      {"parent not the tip", 2, testing::coinbase_frame(b[0]) + testing::coinbase_frame(fork2),
       "unexpected private scan parent\n"},
      {"frame for another height", 2, testing::full_frame(b[0]) + testing::coinbase_frame(b[2]),
       "private scan coinbase does not match the block commitment\n"},
      {"short coinbase frame", 1, testing::frame_of(0xF1, std::vector<std::uint8_t>(1545, 0)),
       "invalid private scan frame\n"},
      {"truncated frame", 1, testing::coinbase_frame(b[0]).substr(0, 900), "failed to fill whole buffer\n"},
      {"tip differs", 2, testing::coinbase_frame(b[0]) + testing::coinbase_frame(b[1]) + testing::coinbase_frame(b[2]),
       reached},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = testing::run_engine({}, preview_line(c.height, chain.tip(c.height)) + seed + c.stream);
    // Even a fully accepted stream ends with status 1, because the empty wallet cannot pay. The
    // error text alone tells how far the run got.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.error);
  }
  // A record whose block does not end at the requested tip.
  auto run = testing::run_engine({}, preview_line(2, chain.tip(3)) + seed + testing::coinbase_frame(b[0]) +
                                         testing::coinbase_frame(b[1]));
  EXPECT_EQ(run.err, "unexpected Brelm tip\n");
}

}  // namespace private_scan_test
}  // namespace zavi_engine
