/*
 * Expresses the BLAKE2s hash, with a 32-byte digest and an 8-byte personalization, as constraints
 * on circuit bits. Input bits are cut into blocks of sixteen 32-bit words, and each block is
 * compressed in turn into the chaining state h, whose bits are the digest at the end. The
 * compressions must run in block order, because each one starts from the h left by the one before.
 */
#include "karvel/gadgets/blake2s.hpp"

#include "karvel/gadgets/multieq.hpp"
#include "platform/panic.hpp"

namespace karvel {

namespace {

constexpr std::uint32_t BLAKE2S_IV[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
// Row r is the message order of round r: mix g takes words s[2g] and s[2g + 1], so round 1 starts
// with m[14] and m[10].
constexpr std::uint8_t BLAKE2S_SIGMA[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0}};

// Returns from the enclosing function on an error and leaves dst untouched. dst is written only
// after expr is evaluated, so it may also be an operand of expr.
#define TRY_ASSIGN(dst, expr)                          \
  do {                                                 \
    auto _r = (expr);                                  \
    if (!_r) return platform::err(_r.error());         \
    dst = std::move(_r).value();                       \
  } while (0)

// Updates four words of v in place, each step reading the results of the earlier ones, so the
// order is fixed. cs.root() must be a MultiEqAccumulator for the sums. The rotations take no
// constraint system and so add no constraints.
R1csStatus blake2s_mix(R1csConstraintSystem& cs, std::vector<Word32>& v, int a, int b, int c, int d,
                       const Word32& x, const Word32& y) {
  TRY_ASSIGN(v[a], Word32::sum_mod_2_32(cs, {&v[a], &v[b], &x}));
  Word32 t = v[d];
  TRY_ASSIGN(t, v[d].xor_(cs, v[a]));
  v[d] = t.rotate_right(16);
  TRY_ASSIGN(v[c], Word32::sum_mod_2_32(cs, {&v[c], &v[d]}));
  TRY_ASSIGN(t, v[b].xor_(cs, v[c]));
  v[b] = t.rotate_right(12);
  TRY_ASSIGN(v[a], Word32::sum_mod_2_32(cs, {&v[a], &v[b], &y}));
  TRY_ASSIGN(t, v[d].xor_(cs, v[a]));
  v[d] = t.rotate_right(8);
  TRY_ASSIGN(v[c], Word32::sum_mod_2_32(cs, {&v[c], &v[d]}));
  TRY_ASSIGN(t, v[b].xor_(cs, v[c]));
  v[b] = t.rotate_right(7);
  return ok();
}

// t counts the message bytes hashed up to the end of this block, padding excluded; h is replaced
// by the new chaining state.
R1csStatus blake2s_compress(R1csConstraintSystem& cs, std::vector<Word32>& h, const std::vector<Word32>& m,
                            std::uint64_t t, bool last) {
  BRELM_ASSERT(m.size() == 16, "a block has 16 words");
  std::vector<Word32> v(h.begin(), h.end());
  for (int i = 0; i < 8; ++i) v.push_back(Word32::constant(BLAKE2S_IV[i]));
  BRELM_ASSERT(v.size() == 16, "working vector has 16 words");
  TRY_ASSIGN(v[12], v[12].xor_(cs, Word32::constant(static_cast<std::uint32_t>(t))));
  TRY_ASSIGN(v[13], v[13].xor_(cs, Word32::constant(static_cast<std::uint32_t>(t >> 32))));
  // Inverting this word marks the final block, so it hashes differently from the same block in
  // mid-message.
  if (last) TRY_ASSIGN(v[14], v[14].xor_(cs, Word32::constant(0xFFFFFFFFu)));
  {
    MultiEqAccumulator acc(cs);  // flushed when the scope ends, also on an error
    for (int r = 0; r < 10; ++r) {
      const auto& s = BLAKE2S_SIGMA[r];
      // The first four rows mix the columns of the 4x4 state, the last four its diagonals.
      static constexpr int kIdx[8][4] = {{0, 4, 8, 12}, {1, 5, 9, 13}, {2, 6, 10, 14}, {3, 7, 11, 15},
                                         {0, 5, 10, 15}, {1, 6, 11, 12}, {2, 7, 8, 13}, {3, 4, 9, 14}};
      for (int g = 0; g < 8; ++g) {
        auto st = blake2s_mix(acc, v, kIdx[g][0], kIdx[g][1], kIdx[g][2], kIdx[g][3], m[s[2 * g]], m[s[2 * g + 1]]);
        if (!st) return st;
      }
    }
  }
  // Folds both halves of v into the old h.
  for (int i = 0; i < 8; ++i) {
    TRY_ASSIGN(h[i], h[i].xor_(cs, v[i]));
    TRY_ASSIGN(h[i], h[i].xor_(cs, v[i + 8]));
  }
  return ok();
}

}  // namespace

R1csResult<std::vector<CircuitBool>> blake2s_personalized(R1csConstraintSystem& cs, const std::vector<CircuitBool>& input,
                                                          std::span<const std::uint8_t> personalization) {
  BRELM_ASSERT(personalization.size() == 8, "personalization is 8 bytes");
  if (input.size() % 8 != 0) platform::panic("assertion failed: input.len() % 8 == 0");
  // Reads four bytes, lowest first: 01 02 03 04 gives 0x04030201.
  auto le32 = [&](int off) {
    return static_cast<std::uint32_t>(personalization[off]) | (static_cast<std::uint32_t>(personalization[off + 1]) << 8) |
           (static_cast<std::uint32_t>(personalization[off + 2]) << 16) |
           (static_cast<std::uint32_t>(personalization[off + 3]) << 24);
  };
  std::vector<Word32> h;
  // The first IV word xored with the parameters: fanout 1, depth 1, no key, 32-byte digest.
  h.push_back(Word32::constant(0x6A09E667u ^ 0x01010000u ^ 32u));
  for (int i = 1; i < 6; ++i) h.push_back(Word32::constant(BLAKE2S_IV[i]));
  h.push_back(Word32::constant(0x1F83D9ABu ^ le32(0)));
  h.push_back(Word32::constant(0x5BE0CD19u ^ le32(4)));

  std::vector<std::vector<Word32>> blocks;
  for (std::size_t off = 0; off < input.size(); off += 512) {
    std::vector<Word32> block;
    std::size_t end = std::min(input.size(), off + 512);
    for (std::size_t w = off; w < end; w += 32) {
      std::vector<CircuitBool> bits;
      // Pads a partial word with constant false bits: a 40-bit input gives one full word, then one
      // of 8 input bits and 24 zeros.
      for (std::size_t i = w; i < w + 32; ++i) bits.push_back(i < end ? input[i] : CircuitBool::fixed(false));
      block.push_back(Word32::from_le_bits(bits));
    }
    while (block.size() < 16) block.push_back(Word32::constant(0));
    blocks.push_back(std::move(block));
  }
  // An empty input still needs one compression, of a zero block with byte count 0.
  if (blocks.empty()) blocks.push_back(std::vector<Word32>(16, Word32::constant(0)));
  // A 100-byte input is compressed with counts 64 and then 100; an exact multiple of 64 bytes gets
  // no extra block.
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
    auto st = blake2s_compress(cs, h, blocks[i], 64 * (i + 1), false);
    if (!st) return platform::err(st.error());
  }
  auto st = blake2s_compress(cs, h, blocks.back(), input.size() / 8, true);
  if (!st) return platform::err(st.error());
  std::vector<CircuitBool> out;
  for (const auto& w : h) {
    const auto& b = w.to_le_bits();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

}  // namespace karvel
