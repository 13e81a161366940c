/*
 * Tests the chunked payload encryption through the writer and reader, and through the chunk
 * functions where a test needs a stream that the writer would not produce. Helpers seal a
 * patterned plaintext in pieces of a chosen size and open it again. The tests compare sizes and
 * plaintext, then alter, cut or extend the sealed bytes and expect a particular error kind and
 * text. The last part of the nonce range is reached by setting the counter directly.
 */
#include <gtest/gtest.h>

#include "age_core/stream.hpp"
#include "platform/panic.hpp"

using namespace age_core;

namespace {
std::array<std::uint8_t, 32> key() {
  std::array<std::uint8_t, 32> k{};
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

std::vector<std::uint8_t> seal(const std::vector<std::uint8_t>& pt, std::size_t piece = 1000) {
  // A fresh copy for each call, since the PayloadWriter constructor wipes the buffer it is given.
  auto k = key();
  VecWriter out;
  PayloadWriter w(k, out);
  // For an empty plaintext the loop doesn't run, and finish() alone makes the single chunk.
  for (std::size_t i = 0; i < pt.size(); i += piece) {
    std::size_t n = std::min(piece, pt.size() - i);
    EXPECT_TRUE(w.write(std::span(pt).subspan(i, n)).ok());
  }
  EXPECT_TRUE(w.finish().ok());
  return out.out;
}

IoResult<std::vector<std::uint8_t>> open(const std::vector<std::uint8_t>& ct) {
  auto k = key();
  SliceReader in(std::span<const std::uint8_t>(ct.data(), ct.size()));
  PayloadReader r(k, in, "empty last chunk");
  std::vector<std::uint8_t> out;
  auto st = read_to_end(r, out);
  if (!st.ok()) return platform::err(st.error());
  return out;
}

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // The added i >> 8 keeps the pattern from repeating every 256 bytes, so misplaced data shows up.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
  return v;
}
}  // namespace

// The sealed size is the plaintext plus 16 bytes for each chunk: 65537 bytes need two chunks, so
// 65569. Pieces of 1000 go through the buffer, 65536 fills it exactly, and 200000 passes whole
// input at once.
TEST(Stream, SizesAndRoundTrips) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 16}, {1, 17}, {65535, 65551}, {65536, 65552}, {65537, 65569}, {131072, 131104}};
  for (auto [n, sealed] : cases) {
    auto pt = pattern(n);
    for (std::size_t piece : {std::size_t{1000}, std::size_t{65536}, std::size_t{200000}}) {
      auto ct = seal(pt, piece);
      EXPECT_EQ(ct.size(), sealed) << n;
      auto back = open(ct);
      ASSERT_TRUE(back.ok()) << n << ": " << back.error().to_string();
      EXPECT_EQ(*back, pt);
    }
  }
}

TEST(Stream, NonceLayout) {
  auto k = key();
  PayloadStream s(k);
  auto n0 = s.nonce_bytes();
  EXPECT_EQ(n0, (std::array<std::uint8_t, 12>{}));
  ASSERT_TRUE(age_stream_encrypt_chunk(s, std::vector<std::uint8_t>(10), false).ok());
  auto n1 = s.nonce_bytes();
  EXPECT_EQ(n1[10], 1);
  EXPECT_EQ(n1[11], 0);
  ASSERT_TRUE(age_stream_encrypt_chunk(s, {}, true).ok());
  EXPECT_TRUE(s.is_complete());
  auto again = age_stream_encrypt_chunk(s, {}, true);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), IoErrorKind::WriteZero);
  EXPECT_EQ(again.error().to_string(), "last chunk has been processed");
  // Counter carry from the low 64 bits into the high part.
  PayloadStream c(k);
  // Adding 256 to this low part wraps it to 0, so the high part becomes 1, which is byte 3 of the
  // nonce.
  c.set_counter_for_test(0, 0xffffffffffffff00ull);
  ASSERT_TRUE(age_stream_encrypt_chunk(c, {}, false).ok());
  auto carried = c.nonce_bytes();
  EXPECT_EQ(carried[3], 1);
  for (int i = 4; i < 12; ++i) EXPECT_EQ(carried[i], 0);
}

TEST(Stream, TamperTable) {
  auto pt = pattern(2 * 65536 + 100);
  auto ct = seal(pt);
  ASSERT_EQ(ct.size(), 2 * 65552 + 116u);
  struct Case { const char* name; std::vector<std::uint8_t> data; IoErrorKind kind; std::string text; };
  std::vector<Case> cases;
  {
    auto v = ct;
    // Offset 70000 lies in the second chunk, which starts at 65552, so the first one still opens.
    v[70000] ^= 1;
    cases.push_back({"flipped byte", v, IoErrorKind::InvalidData, "decryption error"});
  }
  {
    std::vector<std::uint8_t> v(ct.begin() + 65552, ct.begin() + 2 * 65552);
    v.insert(v.end(), ct.begin(), ct.begin() + 65552);
    v.insert(v.end(), ct.begin() + 2 * 65552, ct.end());
    cases.push_back({"swapped chunks", v, IoErrorKind::InvalidData, "decryption error"});
  }
  // Both remaining chunks open as non-last; what gives the cut away is input that ends before a
  // chunk flagged last.
  cases.push_back({"cut at a chunk boundary", std::vector<std::uint8_t>(ct.begin(), ct.begin() + 2 * 65552),
                   IoErrorKind::UnexpectedEof, "age file is truncated"});
  cases.push_back({"cut inside the last chunk", std::vector<std::uint8_t>(ct.begin(), ct.end() - 1),
                   IoErrorKind::InvalidData, "decryption error"});
  {
    auto v = ct;
    v.push_back(0);
    cases.push_back({"byte appended to a short last chunk", v, IoErrorKind::InvalidData, "decryption error"});
  }
  for (const auto& c : cases) {
    auto r = open(c.data);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    EXPECT_EQ(r.error().to_string(), c.text) << c.name;
  }
}

// The 65552-byte chunk fails as non-last and opens as last, so the 20 bytes after it meet a
// completed stream.
TEST(Stream, FullLastChunkAndDataAfterIt) {
  auto pt = pattern(65536);
  auto ct = seal(pt);
  auto extra = ct;
  extra.insert(extra.end(), 20, 0);
  auto r = open(extra);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "last chunk has been processed");
  // Two-chunk payload with the last chunk removed.
  auto two = seal(pattern(65537));
  auto cut = open(std::vector<std::uint8_t>(two.begin(), two.begin() + 65552));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().to_string(), "age file is truncated");
}

// The writer never ends a full chunk with an empty one, so the stream is made by hand. Both tags
// are valid; the reader refuses it for the empty chunk after data.
TEST(Stream, AttackerMadeEmptyLastChunkIsRefused) {
  auto k = key();
  PayloadStream s(k);
  auto c0 = age_stream_encrypt_chunk(s, pattern(65536), false);
  auto c1 = age_stream_encrypt_chunk(s, {}, true);
  ASSERT_TRUE(c0.ok() && c1.ok());
  std::vector<std::uint8_t> ct = *c0;
  ct.insert(ct.end(), c1->begin(), c1->end());
  auto r = open(ct);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().to_string(), "empty last chunk");
}

TEST(Stream, CounterOverflowIsFatal) {
  auto k = key();
  PayloadStream s(k);
  // The chunk is sealed under the highest counter value, and the step after it panics.
  s.set_counter_for_test(0xffffffffull, 0xffffffffffffff00ull);  // counter 2^88 - 1
  EXPECT_THROW((void)age_stream_encrypt_chunk(s, {}, false), platform::Panic);
}
