// The decode loop over ignored frames, on the real codec and the connection's framed reader.
#include <gtest/gtest.h>

#include <cstring>

#include "norla_network/peer/framed.hpp"
#include "norla_network/protocol/external/codec.hpp"
#include "platform/sha256.hpp"

using namespace norla_network;

namespace {

// Lays out a 24-byte header and the body: magic at 0, command at 4, little-endian length at 16,
// and the first four bytes of the double SHA-256 at 20. The zero fill pads a short command to 12
// bytes, and a longer one is cut.
std::vector<std::uint8_t> frame(std::string_view cmd, const std::vector<std::uint8_t>& body) {
  const std::array<std::uint8_t, 4> magic = Codec().magic();
  std::vector<std::uint8_t> f(24 + body.size(), 0);
  std::memcpy(f.data(), magic.data(), 4);
  std::memcpy(f.data() + 4, cmd.data(), std::min<std::size_t>(cmd.size(), 12));
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) f[16 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  const auto d = platform::sha256d(body);
  std::memcpy(f.data() + 20, d.data(), 4);
  // An empty vector may have a null data pointer, which must not be passed to memcpy.
  if (!body.empty()) std::memcpy(f.data() + 24, body.data(), body.size());
  return f;
}

// This frame is well formed with a correct checksum, so its unknown command is the one reason to
// skip it. It takes 26 bytes, and the ping takes 32.
const std::vector<std::uint8_t> kIgnored = frame("nosuchcmd", {7, 7});
const std::vector<std::uint8_t> kPing = frame("ping", {5, 0, 0, 0, 0, 0, 0, 0});

InputBuffer ignored_then(std::size_t ignored, const std::vector<std::uint8_t>& tail) {
  InputBuffer in;
  for (std::size_t i = 0; i < ignored; ++i) in.append(kIgnored);
  in.append(tail);
  return in;
}

// Gives no value for an error, for no message yet, and for a message other than a ping. Tests that
// need to tell these apart check the result first.
std::optional<Nonce> ping_nonce(const Result<std::optional<Message>, SerializationError>& r) {
  if (!r.ok() || !r->has_value()) return std::nullopt;
  const auto* p = std::get_if<msg::Ping>(&**r);
  return p ? std::optional<Nonce>(p->nonce) : std::nullopt;
}

// One call skips at most 1,024 frames. After 1,023 there is still room to reach the ping; after
// 1,024 the call returns success with no message, although a whole one is buffered. A caller must
// not read that as a need for more bytes.
TEST(NetDecodeNext, IgnoredFramesUpToTheBound) {
  struct Case {
    std::size_t ignored;
    bool delivered_first;
  };
  for (const Case c : {Case{1, true}, Case{1023, true}, Case{1024, false}, Case{1025, false}}) {
    Codec codec;
    InputBuffer in = ignored_then(c.ignored, kPing);
    auto first = decode_next(codec, in);
    ASSERT_TRUE(first.ok()) << c.ignored;
    EXPECT_EQ(first->has_value(), c.delivered_first) << c.ignored;
    if (c.delivered_first) {
      EXPECT_EQ(ping_nonce(first), 5u);
      EXPECT_EQ(in.size(), 0u);
      continue;
    }
    // The bound stopped the call; the message and any frames left stay buffered for the next call.
    EXPECT_EQ(in.size(), (c.ignored - 1024) * kIgnored.size() + kPing.size()) << c.ignored;
    // The second call starts a new skip allowance. For 1,025 ignored frames it finds 26 + 32 = 58
    // bytes, skips one frame and delivers the ping.
    EXPECT_EQ(ping_nonce(decode_next(codec, in)), 5u) << c.ignored;
  }
}

TEST(NetDecodeNext, IgnoredFrameThenHalfFrameOrBadChecksum) {
  Codec codec;
  // The full header and 6 of the 8 body bytes.
  const std::vector<std::uint8_t> half(kPing.begin(), kPing.begin() + 30);
  InputBuffer in = ignored_then(1, half);
  auto r = decode_next(codec, in);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  // An upper bound is used because the codec may already have taken the header out of the buffer
  // while waiting for the body.
  EXPECT_LE(in.size(), half.size());  // the ignored frame is gone

  // The first codec may be holding the state of the half frame, so the next case needs a new one.
  Codec fresh;
  auto bad = kPing;
  // Byte 20 is the first checksum byte, and flipping its bits is certain to change it.
  bad[20] ^= 0xFF;
  InputBuffer with_bad = ignored_then(1, bad);
  auto e = decode_next(fresh, with_bad);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().payload_text(), "supplied message checksum does not match computed checksum");
}

// Through the connection's reader: its reads are small enough that the skip bound never strands a message,
// even when the peer has already closed the stream behind it.
TEST(NetDecodeNext, FramedReaderDeliversMessageBehindManyIgnoredFrames) {
  // The 4,096 × 26 + 32 = 106,528 bytes are written before anything is read, so the stream has to
  // be able to hold them.
  auto [ours, theirs] = memory_duplex(platform::system_clock(), 1 << 22);
  FramedReader reader(ours, std::make_shared<SharedCodec>(Codec()));
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 4096; ++i) bytes.insert(bytes.end(), kIgnored.begin(), kIgnored.end());
  bytes.insert(bytes.end(), kPing.begin(), kPing.end());
  ASSERT_TRUE(theirs->write_all(bytes, std::nullopt).ok());
  // Closing before the first read means no later arrival can wake the reader; it must find the
  // ping in what is already there.
  theirs->shutdown_write();
  auto r = reader.next();
  ASSERT_TRUE(r.ok()) << r.error().debug();
  EXPECT_EQ(ping_nonce(r), 5u);
  // An end of stream on a frame boundary is a success with no message, not an error.
  auto end = reader.next();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->has_value());
}

TEST(NetDecodeNext, FramedReaderReportsBytesLeftAtEndOfStream) {
  auto [ours, theirs] = memory_duplex(platform::system_clock(), 1 << 20);
  FramedReader reader(ours, std::make_shared<SharedCodec>(Codec()));
  std::vector<std::uint8_t> bytes = kIgnored;
  // The stream ends 30 bytes into a 32-byte frame, so the end must be reported as an error even
  // though the ignored frame before it was complete.
  bytes.insert(bytes.end(), kPing.begin(), kPing.begin() + 30);
  ASSERT_TRUE(theirs->write_all(bytes, std::nullopt).ok());
  theirs->shutdown_write();
  auto r = reader.next();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().debug().find(std::string(kBytesRemaining)), std::string::npos) << r.error().debug();
}

}  // namespace
