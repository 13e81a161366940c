/*
 * Holds Blake2bState to platform::Blake2b as the reference. Random inputs go through both with the
 * same uneven updates, then the batch call finalize_words is compared word by word with a plain
 * hash of the same bytes. That comparison runs with the SIMD switch on and off; the switch is
 * static, so the test reads it first and puts it back at the end. The last test fixes which
 * digest, personalisation and output lengths panic.
 */
#include "equihash/blake2b.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "equihash/solver.hpp"
#include "platform/blake2.hpp"
#include "platform/panic.hpp"

namespace equihash {
namespace {

std::vector<std::uint8_t> random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(Blake2b, MatchesPlatformOnRandomInputs) {
  const unsigned seed = 20261219;
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  for (int trial = 0; trial < 400; ++trial) {
    // Digest lengths run from 1 to 64. Inputs run from 0 to 399 bytes, so from nothing up to three
    // full 128-byte blocks and a part of a fourth.
    const std::size_t out_len = 1 + rng() % 64;
    const std::size_t len = rng() % 400;
    const auto personal = random_bytes(rng, 16);
    const auto data = random_bytes(rng, len);
    const bool with_personal = trial % 3 != 0;
    platform::Blake2b ref(out_len, with_personal ? std::span<const std::uint8_t>(personal)
                                                 : std::span<const std::uint8_t>());
    Blake2bState ours(out_len, with_personal ? std::span<const std::uint8_t>(personal)
                                             : std::span<const std::uint8_t>());
    // Feed in uneven pieces so block boundaries fall everywhere.
    std::size_t pos = 0;
    while (pos < len) {
      // A piece may be 0 bytes long; the loop then makes no progress and draws again, which also
      // exercises empty updates.
      const std::size_t piece = std::min<std::size_t>(len - pos, rng() % 150);
      ref.update(data.data() + pos, piece);
      ours.update(data.data() + pos, piece);
      pos += piece;
    }
    std::vector<std::uint8_t> a(out_len), b(out_len), c(out_len);
    ours.finalize(b.data());
    ours.finalize(c.data());  // finalize leaves the state usable
    ref.finalize(a.data());
    ASSERT_EQ(a, b) << "len " << len << " out " << out_len;
    ASSERT_EQ(b, c);
  }
}

TEST(Blake2b, EmptyInputVector) {
  // RFC 7693 style check: BLAKE2b-512 of the empty string.
  Blake2bState s(64);
  std::uint8_t out[64];
  s.finalize(out);
  EXPECT_EQ(out[0], 0x78);
  EXPECT_EQ(out[1], 0x6a);
  EXPECT_EQ(out[63], 0xce);
}

// finalize_words must equal copy + update(4 bytes LE) + finalize for every buffered length,
// including the lengths where the number straddles two blocks and a full buffered block.
TEST(Blake2b, FinalizeWordsMatchesPlainPathOnBothKernels) {
  std::mt19937_64 rng(7);
  const bool had_simd = Blake2bState::simd_available();
  for (const bool simd : {true, false}) {
    Blake2bState::set_simd_enabled(simd);
    // BLAKE2b blocks are 128 bytes: a prefix of 124 lets the number end the block exactly, 126
    // puts two of its bytes in each block, and 128 leaves a full block buffered. Going up to 260
    // repeats these cases at the second boundary.
    for (std::size_t prefix = 0; prefix <= 260; ++prefix) {
      const auto data = random_bytes(rng, prefix);
      Blake2bState st = equihash_hash_state(200, 9, 50);
      st.update(data);
      const std::size_t count = 1 + rng() % 11;  // not always a multiple of four
      std::vector<std::uint32_t> words(count);
      for (auto& w : words) w = static_cast<std::uint32_t>(rng());
      std::vector<std::uint8_t> batch(count * 50);
      st.finalize_words(words.data(), count, batch.data());
      for (std::size_t i = 0; i < count; ++i) {
        // The literal contains zero bytes, so its length of 16 is given explicitly. After the
        // eight letters come n = 200 (0xc8) and k = 9 as 32-bit little-endian numbers, matching
        // the arguments of equihash_hash_state above.
        platform::Blake2b ref = platform::Blake2b::with_personal(50, std::string_view("DravoPoW\xc8\0\0\0\x09\0\0\0", 16));
        ref.update(data);
        const std::uint8_t le[4] = {static_cast<std::uint8_t>(words[i]), static_cast<std::uint8_t>(words[i] >> 8),
                                    static_cast<std::uint8_t>(words[i] >> 16),
                                    static_cast<std::uint8_t>(words[i] >> 24)};
        ref.update(le, 4);
        std::vector<std::uint8_t> want(50);
        ref.finalize(want.data());
        ASSERT_EQ(std::vector<std::uint8_t>(batch.begin() + i * 50, batch.begin() + (i + 1) * 50), want)
            << "prefix " << prefix << " word " << i << " simd " << simd;
      }
    }
  }
  Blake2bState::set_simd_enabled(had_simd);
}

TEST(Blake2b, BadArgumentsPanic) {
  EXPECT_THROW(Blake2bState(0), platform::Panic);
  EXPECT_THROW(Blake2bState(65), platform::Panic);
  // A personalisation is either empty or 16 bytes, as in the random test; 8 bytes is refused.
  const std::uint8_t p[8] = {};
  EXPECT_THROW(Blake2bState(32, p), platform::Panic);
  Blake2bState s(20);
  std::uint8_t out[32];
  // The buffer has room for 32 bytes, so what is refused is asking for 21 bytes from a state set
  // up for 20.
  EXPECT_THROW(s.finalize(out, 21), platform::Panic);
}

}  // namespace
}  // namespace equihash
