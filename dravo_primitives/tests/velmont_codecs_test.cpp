/*
 * Checks reading a version 4 Velmont spend and writing a version 5 output. spend_v4 builds one
 * valid record; the test parses it, then damages one field at a time or cuts off the last byte to
 * provoke each error. The parsed spend also supplies the points and field elements for the output
 * that is written.
 */
#include <gtest/gtest.h>

#include "dravo_primitives/velmont_codecs.hpp"

namespace dravo_primitives {
namespace {

using tesmara::ByteReader;
using tesmara::Bytes32;
using tesmara::VecSink;

// Builds 384 bytes with cv at 0, the anchor at 32 and rk at 96, and filler 0x07 elsewhere. Only
// those three fields are decoded strictly, so the filler passes for the rest.
std::vector<std::uint8_t> spend_v4() {
  Bytes32 t{};
  t[0] = 9;
  const auto rcv = velmont_crypto::ValueCommitTrapdoor::from_bytes(t);
  const auto cv = velmont_crypto::velmont_value_commitment_to_bytes(
      velmont_crypto::value_commitment(velmont_crypto::NoteValue::from_raw(5), *rcv));
  std::vector<std::uint8_t> b(cv.begin(), cv.end());
  b.resize(384, 0x07);
  for (int i = 32; i < 64; ++i) b[i] = 0;  // anchor 0
  std::copy(cv.begin(), cv.end(), b.begin() + 96);  // rk: any point
  return b;
}

TEST(VelmontCodecs, SpendV4AndOutputV5) {
  const auto good = spend_v4();
  ByteReader r(good);
  const auto s = read_velmont_spend_v4(r);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(r.remaining(), 0u);
  Bytes32 fill;
  fill.fill(0x07);
  EXPECT_EQ(s->nullifier.bytes, fill);
  EXPECT_EQ(s->zkproof[0], 0x07);

  // The BLS12-381 scalar modulus r, little-endian: not a canonical anchor.
  const Bytes32 r_mod = {0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xfe, 0x5b, 0xfe, 0xff, 0x02, 0xa4, 0xbd, 0x53,
                         0x05, 0xd8, 0xa1, 0x09, 0x08, 0xd8, 0x39, 0x33, 0x48, 0x7d, 0x9d, 0x29, 0x53, 0xa7, 0xed, 0x73};
  Bytes32 identity{};
  identity[0] = 1;  // v = 1, u = 0: the identity of the twisted Edwards curve
  Bytes32 non_point{};
  non_point.fill(0xFF);
  // Offsets 0, 32 and 96 hit cv, anchor and rk. The identity is a decodable point but is still
  // refused as cv.
  struct Case {
    std::size_t at;
    Bytes32 bytes;
    tesmara::IoError e;
  } cases[] = {
      {0, identity, tesmara::IoError::invalid_input("invalid cv")},
      {0, non_point, tesmara::IoError::invalid_input("invalid cv")},
      {32, r_mod, tesmara::IoError::invalid_input("base value not a valid field element")},
      {96, non_point, tesmara::IoError::invalid_data("verification key is invalid")},
  };
  for (const auto& c : cases) {
    auto b = good;
    std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + c.at);
    ByteReader rr(b);
    const auto bad = read_velmont_spend_v4(rr);
    ASSERT_FALSE(bad.ok()) << c.at;
    EXPECT_EQ(bad.error(), c.e) << c.at;
  }
  // A version-5 output: 756 bytes, the cv and cmu encodings first.
  velmont_crypto::OutputDescription o{s->cv, s->anchor, {}, {}, {}, {}};
  o.enc_ciphertext.fill(3);
  std::vector<std::uint8_t> ob;
  VecSink os{ob};
  velmont_output_v5_write(o, os);
  ASSERT_EQ(ob.size(), 756u);
  EXPECT_TRUE(std::equal(good.begin(), good.begin() + 64, ob.begin()));
  // Three 32-byte fields come before the ciphertext, so its first byte is at 96.
  EXPECT_EQ(ob[96], 3);
  // One byte short of 384 must give an end-of-input error, not a partial spend.
  ByteReader short_r{std::span<const std::uint8_t>(good).first(383)};
  EXPECT_EQ(read_velmont_spend_v4(short_r).error(), tesmara::IoError::unexpected_eof());
}

}  // namespace
}  // namespace dravo_primitives
