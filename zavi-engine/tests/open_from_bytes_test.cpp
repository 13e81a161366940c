// The wallet-state opener over a byte string in memory: it takes the same streams as the opener over the
// buffered input, with the same answers and the same refusals, reads nothing past the blocks it needs,
// and is what a session's "private-balance" opens a state with when it holds none.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "reddsa/random.hpp"
#include "scan_chain.hpp"
#include "scan_notes.hpp"
#include "tesmara/dummy.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/private_payment.hpp"
#include "zavi_engine/private_scan.hpp"

namespace zavi_engine {
namespace open_from_bytes_test {

using testing::ScanChain;

const std::vector<std::uint8_t> kSeed(64, 1);

// The buffered input over a memory file holding `data`: unlike a pipe it takes inputs of any size
// before the reader starts.
class MemoryInput {
 public:
  explicit MemoryInput(std::string_view data) : fd_(memfd_create("open_from_bytes_test", MFD_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(done, data.size());
    EXPECT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
    reader_.emplace(fd_);
  }
  ~MemoryInput() { ::close(fd_); }
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;
  InputReader& reader() { return *reader_; }
  // Reads out what the reader left.
  std::size_t left() {
    std::size_t n = 0;
    for (auto next = reader_->peek(); next && next->has_value(); next = reader_->peek()) {
      std::array<std::uint8_t, 1> byte{};
      EXPECT_TRUE(reader_->read_exact(byte));
      ++n;
    }
    return n;
  }

 private:
  int fd_;
  std::optional<InputReader> reader_;
};

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

Bytes32 tip_bytes(const std::string& text) {
  Bytes32 t{};
  const auto v = platform::hex_decode(text).value();
  std::copy(v.begin(), v.end(), t.begin());
  return t;
}

template <class R>
std::string outcome(const R& r) {
  return r ? std::string("ok") : r.error().message();
}

// A note paid to the wallet in block 1 and spent in block 2 with 3,000 coming back, then an empty block:
// only the end of the scan drops the spent note from the fee notes.
struct NoteChain {
  ScanChain chain;
  NoteChain() {
    tx_fixtures::Rng r{7};
    auto& rng = reddsa::os_random();
    const auto mine = testing::wallet_address(kSeed);
    const testing::Made paid = testing::action_to(mine, 5000, tesmara::tesmara_rho_dummy(rng), r);
    chain.add({testing::harvenel_tx({paid.action}, -5000, true)});
    auto s = open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), kSeed).value();
    const auto nullifier = s.brelm_keys->fvk.nullifier(paid.note).to_bytes();
    const testing::Made change = testing::action_to(mine, 3000, tesmara::Rho{tesmara::Fp::from_bytes(nullifier).unwrap()}, r);
    chain.add({testing::harvenel_tx({change.action}, 2000, false)});
    chain.add();
  }
  // Each item kind once: a hex line, a 0xF0 frame and a 0xF1 frame.
  std::string stream() const {
    const auto& b = chain.blocks();
    return testing::hex_item(b[0]) + testing::full_frame(b[1]) + testing::coinbase_frame(b[2]);
  }
};

TEST(OpenFromBytes, TakesTheStreamAsTheBufferedOpenerDoes) {
  const NoteChain c;
  const std::string rest = "{\"next\":1}\n";
  const auto data = bytes_of(c.stream() + rest);
  const auto tip = tip_bytes(c.chain.tip(3));
  const auto& policy = brelm_zavi::builtin_btc_policy();

  ByteCursor in{data};
  auto state = open_wallet_state_from_bytes(kSeed, in, policy, 3, tip, true);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(in.remaining(), rest.size());  // nothing past the third block
  EXPECT_EQ(state->scan_height, 3u);
  // The end of the scan ran: the spent note is gone, the change is left, the tree view is current.
  ASSERT_EQ(state->fee_notes.size(), 1u);
  EXPECT_EQ(carrier::decode_fee_input_record(state->fee_notes[0])->value, 3000u);
  EXPECT_EQ(state->brelm_tree->size(), 2u);
  EXPECT_EQ(state->brelm_activity.size(), 2u);

  MemoryInput buffered(c.stream() + rest);
  auto same = open_wallet_state(kSeed, buffered.reader(), policy, 3, tip, true);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(buffered.left(), rest.size());
  EXPECT_EQ(state->fee_notes, same->fee_notes);
  EXPECT_EQ(state->scan_time, same->scan_time);
  EXPECT_EQ(state->brelm_tree->root()->to_bytes(), same->brelm_tree->root()->to_bytes());

  // A count of 0 with the genesis as target is the state as built: nothing is read.
  ByteCursor untouched{data};
  auto fresh = open_wallet_state_from_bytes(kSeed, untouched, policy, 0, tip_bytes(genesis_tip_text()), true);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(untouched.pos, 0u);
  EXPECT_EQ(fresh->scan_height, 0u);
  EXPECT_EQ(fresh->scan_time, open_btc_wallet_state(policy, kSeed)->scan_time);
  EXPECT_TRUE(fresh->fee_notes.empty());
}

// Every refusal, through both openers: the same text and kind, and the byte string's reads never run
// past its end.
TEST(OpenFromBytes, RefusesDamagedStreamsAsTheBufferedOpenerDoes) {
  const NoteChain c;
  const auto& b = c.chain.blocks();
  ScanChain other;  // another first block, so its second block's parent is not ours
  other.add({}, 6000);
  const auto& foreign = other.add();

  std::string crlf = testing::hex_item(b[0]);
  crlf.insert(crlf.size() - 1, "\r");
  std::string letter = testing::hex_item(b[0]);
  letter[7] = 'g';
  std::string merkle = testing::hex_item(b[0]);  // a header byte of the Merkle root changed
  merkle[2 * 40] = merkle[2 * 40] == '0' ? '1' : '0';
  std::string bad_length = testing::full_frame(b[0]);
  bad_length[1] = '\x01';  // the length's low byte: 1,488 no more
  bad_length[2] = '\x00';
  std::string cut_block = platform::hex_encode(std::span(b[0].bytes).first(b[0].bytes.size() - 10)) + "\n";
  // One digit short of the longest line, then a digit too many (the line feed makes it 16,777,217).
  const std::string longest(kMaxBlockTextItem - 2, '0');

  struct Case {
    const char* name;
    std::string data;
    std::uint32_t count;
    std::string tip;
    std::string error;
    std::string_view kind;
  };
  const std::string genesis = genesis_tip_text();
  const Case cases[] = {
      {"count 0, another target", "", 0, c.chain.tip(1), "unexpected Brelm tip", "Tip"},
      {"count 0, the genesis reversed", "", 0, platform::hex_encode_reversed(tip_bytes(genesis)),
       "unexpected Brelm tip", "Tip"},
      {"the right blocks, another target", c.stream(), 3, c.chain.tip(2), "unexpected Brelm tip", "Tip"},
      {"nothing at all", "", 1, c.chain.tip(1), "missing or excessive input line", "Input"},
      {"one block short", c.stream().substr(0, testing::hex_item(b[0]).size()), 2, c.chain.tip(2),
       "missing or excessive input line", "Input"},
      {"a line without its feed", platform::hex_encode(b[0].bytes), 1, c.chain.tip(1),
       "missing or excessive input line", "Input"},
      {"a line ended by CR LF", crlf, 1, c.chain.tip(1), "Odd number of digits", "BlockHex"},
      {"a letter that is no digit", letter, 1, c.chain.tip(1), "Invalid character 'g' at position 7", "BlockHex"},
      {"a line one byte over the bound", std::string(kMaxBlockTextItem, '0') + "\n", 1, c.chain.tip(1),
       "missing or excessive input line", "Input"},
      {"the longest line, not a block", longest + "\n", 1, c.chain.tip(1), "parse error: version must be at least 4",
       "BlockHeader"},
      {"a block cut short", cut_block, 1, c.chain.tip(1), "failed to fill whole buffer", "Transaction"},
      {"a header that does not commit", merkle, 1, c.chain.tip(1), "transactions do not match the bRelm block header",
       "MerkleRoot"},
      {"a block at the wrong height", testing::hex_item(b[1]), 1, c.chain.tip(1),
       "active branch changed while reading blocks", "Branch"},
      {"a frame past the end", testing::full_frame(b[0]).substr(0, 600), 1, c.chain.tip(1),
       "failed to fill whole buffer", "Frame"},
      {"a frame head alone", std::string("\xF1\x0A\x06", 3), 1, c.chain.tip(1), "failed to fill whole buffer", "Frame"},
      {"a frame of a length out of range", bad_length, 1, c.chain.tip(1), "invalid private scan frame", "Frame"},
      {"a coinbase frame off our chain", testing::hex_item(b[0]) + testing::coinbase_frame(foreign), 2,
       other.tip(2), "unexpected private scan parent", "FrameParent"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto data = bytes_of(k.data);
    ByteCursor in{data};
    auto r = open_wallet_state_from_bytes(kSeed, in, brelm_zavi::builtin_btc_policy(), k.count, tip_bytes(k.tip), true);
    EXPECT_EQ(outcome(r), k.error);
    EXPECT_EQ(r ? std::string_view("ok") : r.error().name(), k.kind);
    EXPECT_LE(in.pos, data.size());

    MemoryInput buffered(k.data);
    auto same = open_wallet_state(kSeed, buffered.reader(), brelm_zavi::builtin_btc_policy(), k.count,
                                  tip_bytes(k.tip), true);
    EXPECT_EQ(outcome(same), k.error);
  }
}

// The line read of the byte string keeps the buffered reader's bound and consumes what it does, found or
// refused.
TEST(OpenFromBytes, LinesKeepTheBufferedReadersBound) {
  struct Case {
    std::string data;
    std::size_t bound;
  };
  const Case cases[] = {
      {"", 3},       {"\n", 1},    {"ab\n", 3},  {"ab\n", 2},   {"abc\nd", 4}, {"abc\nd", 3},
      {"abcdef", 3}, {"ab", 5},    {"a\nb\n", 2}, {"abcd\n", 4}, {"abcde\n", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data + " / " + std::to_string(c.bound));
    const auto data = bytes_of(c.data);
    ByteCursor in{data};
    auto line = in.read_bounded_line(c.bound);
    MemoryInput buffered(c.data);
    auto expected = buffered.reader().read_bounded_line(c.bound);
    ASSERT_EQ(static_cast<bool>(line), static_cast<bool>(expected));
    if (line) {
      EXPECT_EQ(std::string(line.value()), expected.value());
    } else {
      EXPECT_EQ(line.error().message(), expected.error().message());
    }
    EXPECT_EQ(in.remaining(), buffered.left());
  }
}

// ---- a session's private balance ----

std::string sorted(const platform::json::JsonValue& v) {
  platform::json::JsonWriter w;
  w.sorted_value(v);
  return std::move(w).take();
}

Request balance_request(const ScanChain& chain, std::uint32_t height) {
  Request r;
  r.op = RequestOp::PrivateBalance;
  r.wallet = "brelm";
  r.height = height;
  r.tip = chain.tip(height);
  r.policy_id = platform::hex_encode(production_policy_id());
  r.pool_policy_id = platform::hex_encode(private_pool::private_pool_policy_id());
  return r;
}

// Without a state of its own the twin opens one from the blocks behind the seed in its request data, and
// answers as the one-shot entry over the same bytes and as over a state it is given; a given state is
// answered as it stands, with nothing read past the seed.
TEST(OpenFromBytes, SessionBalanceOpensFromItsRequestDataWithoutAState) {
  const NoteChain c;
  const auto& policy = brelm_zavi::builtin_btc_policy();
  const Request r = balance_request(c.chain, 3);
  const std::string seed(kSeed.begin(), kSeed.end());
  const auto data = bytes_of(seed + c.stream());

  MemoryInput one_shot(seed + c.stream());
  auto expected = private_pool::run_private_balance(r, one_shot.reader());
  ASSERT_TRUE(expected) << expected.error().message();
  EXPECT_EQ(expected->find("height")->uint, 3u);

  ByteCursor opened_data{data};
  auto opened = private_pool::run_private_balance(r, policy, opened_data, nullptr);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(sorted(opened.value()), sorted(expected.value()));
  EXPECT_EQ(opened_data.remaining(), 0u);

  const auto stream = bytes_of(c.stream());
  ByteCursor stream_data{stream};
  const auto held = open_wallet_state_from_bytes(kSeed, stream_data, policy, 3, tip_bytes(c.chain.tip(3)), true).value();
  ByteCursor given_data{data};
  auto given = private_pool::run_private_balance(r, policy, given_data, &held);
  ASSERT_TRUE(given) << given.error().message();
  EXPECT_EQ(sorted(given.value()), sorted(expected.value()));
  EXPECT_EQ(given_data.pos, 64u);

  // A session's request data is the signing seed alone: opening from it would find no block, which is
  // why a session hands in the state it holds.
  const auto seed_only = bytes_of(seed);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    const BtcWalletState* state;
    std::string error;
    std::size_t consumed;
  };
  const Case cases[] = {
      {"a short seed", bytes_of(seed.substr(0, 10)), nullptr, "failed to fill whole buffer", 10},
      {"a short seed and a state", bytes_of(seed.substr(0, 63)), &held, "failed to fill whole buffer", 63},
      {"the seed alone", seed_only, nullptr, "missing or excessive input line", 64},
      {"the seed alone and a state", seed_only, &held, "ok", 64},
      {"a damaged stream", bytes_of(seed + c.stream().substr(1)), nullptr, "Odd number of digits", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ByteCursor in{k.data};
    auto answer = private_pool::run_private_balance(r, policy, in, k.state);
    EXPECT_EQ(outcome(answer), k.error);
    if (k.consumed) {
      EXPECT_EQ(in.pos, k.consumed);
    }
  }
}

}  // namespace open_from_bytes_test
}  // namespace zavi_engine
