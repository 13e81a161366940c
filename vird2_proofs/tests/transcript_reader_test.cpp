/*
 * Exercises the transcript reader from four sides: malformed items, a round trip with the writer,
 * fixed challenge values and cursor handling. Reader and writer must absorb the same items in the
 * same order, since each challenge depends on everything absorbed before it. Points and scalars
 * take 32 bytes each, which is where the expected positions and proof sizes come from.
 */
#include "marso_curves/hashtocurve.hpp"
#include "platform/blake2.hpp"
#include "platform/hex.hpp"
#include "verifier_support.hpp"
#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/transcript.hpp"

using namespace vird2_proofs;
using vird2_test::fp;

namespace {
using vird2_verifier_test::pt;
std::array<std::uint8_t, 32> le_bytes(const std::uint64_t (&limbs)[4]) {
  std::array<std::uint8_t, 32> b{};
  // Limbs run from lowest to highest and so do the bytes within each: byte 9 is limb 1 shifted
  // right by 8.
  for (std::size_t i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(limbs[i / 8] >> (8 * (i % 8)));
  return b;
}
// Moduli as little-endian limbs: kP is that of the scalars, kQ that of the point's x coordinate.
// Both stay below 2^255, so the top bit of byte 31 is free to carry a point's sign.
const std::uint64_t kP[4] = {0x992d30ed00000001ull, 0x224698fc094cf91bull, 0, 0x4000000000000000ull};
const std::uint64_t kQ[4] = {0x8c46eb2100000001ull, 0x224698fc0994a8ddull, 0, 0x4000000000000000ull};
}  // namespace

TEST(TranscriptReader, MalformedItemsGiveTheReadersErrors) {
  std::array<std::uint8_t, 32> x0_sign{};
  // All 32 bytes zero stand for the identity, which has an error of its own. Setting just the sign
  // bit leaves x = 0 but must fail as a bad encoding instead.
  x0_sign[31] = 0x80;
  const std::array<std::uint8_t, 32> q = le_bytes(kQ);
  const std::array<std::uint8_t, 32> p = le_bytes(kP);
  std::array<std::uint8_t, 32> top{};
  // The low 255 bits hold the valid scalar 1, so this case would pass if the scalar reader masked
  // the top bit away.
  top[31] = 0x80;
  top[0] = 1;
  using K = IoError::Kind;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> input;
    bool point;
    K kind;
    std::string message;
    // Bytes taken despite the failure: a short input is used up to its end (31 of 31), and an item
    // that fails to decode still counts its full 32.
    std::size_t consumed;
  };
  const std::vector<Case> cases = {
      {"empty input, point", {}, true, K::UnexpectedEof, "failed to fill whole buffer", 0},
      {"empty input, scalar", {}, false, K::UnexpectedEof, "failed to fill whole buffer", 0},
      {"31 bytes, point", std::vector<std::uint8_t>(31, 1), true, K::UnexpectedEof, "failed to fill whole buffer", 31},
      {"31 bytes, scalar", std::vector<std::uint8_t>(31, 1), false, K::UnexpectedEof, "failed to fill whole buffer",
       31},
      {"identity point", std::vector<std::uint8_t>(32, 0), true, K::Other,
       "cannot write points at infinity to the transcript", 32},
      {"x = 0 with the sign bit", {x0_sign.begin(), x0_sign.end()}, true, K::Other, "invalid point encoding in proof",
       32},
      {"x = q", {q.begin(), q.end()}, true, K::Other, "invalid point encoding in proof", 32},
      {"scalar = p", {p.begin(), p.end()}, false, K::Other, "invalid field element encoding in proof", 32},
      {"scalar with the top bit", {top.begin(), top.end()}, false, K::Other, "invalid field element encoding in proof",
       32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader advances the caller's cursor itself, so the position is checked both there and on
    // the reader.
    ProofCursor cursor{c.input, 0};
    TranscriptReader r(cursor);
    const IoError e = c.point ? r.read_point().error() : r.read_scalar().error();
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(cursor.position, c.consumed);
    EXPECT_EQ(r.position(), c.consumed);
    const PlonkError pe = transcript_error(e);
    EXPECT_EQ(pe.kind, PlonkError::Kind::Transcript);
    EXPECT_EQ(message(pe), "Transcript error: " + c.message);
  }
  // p - 1 is the largest canonical scalar.
  std::array<std::uint8_t, 32> pm1 = p;
  // The lowest byte of p is 0x01, so clearing it subtracts one without a borrow.
  pm1[0] = 0;
  TranscriptReader r(pm1);
  auto s = r.read_scalar();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.value(), -Fp::one());
}

TEST(TranscriptReader, ReadsBackWhatTheWriterWroteWithTheSameChallenges) {
  TranscriptWriter w;
  // The reader has to absorb this value itself before its first read, or its challenges differ
  // from the writer's.
  w.absorb_scalar(fp(99));  // a caller's own value, not in the proof
  ASSERT_FALSE(w.write_point(pt("a")).has_value());
  w.write_scalar(fp(5));
  const Fp c1 = w.challenge_scalar();
  ASSERT_FALSE(w.write_point(-pt("a")).has_value());
  const Challenge c2 = w.squeeze_challenge();
  // An engaged optional means an error here. The identity adds no bytes, so the proof stays at
  // three items, 3 * 32 = 96.
  ASSERT_TRUE(w.write_point(SornaAffine{}).has_value());
  const std::vector<std::uint8_t> proof = std::move(w).finish();
  ASSERT_EQ(proof.size(), 96u);

  auto replay = [](std::span<const std::uint8_t> bytes, std::vector<Fp>& challenges) -> bool {
    TranscriptReader r(bytes);
    r.absorb_scalar(fp(99));
    auto a = r.read_point();
    // The scalar is read only if the point was; otherwise a placeholder error gives both arms the
    // same type.
    auto s = a.ok() ? r.read_scalar() : platform::Result<Fp, IoError>(platform::err(IoError{}));
    if (!a.ok() || !s.ok()) return false;
    challenges.push_back(r.challenge_scalar());
    auto b = r.read_point();
    if (!b.ok()) return false;
    challenges.push_back(r.squeeze_challenge().scalar());
    return a.value() == pt("a") && s.value() == fp(5) && b.value() == -pt("a");
  };
  std::vector<Fp> got;
  ASSERT_TRUE(replay(proof, got));
  EXPECT_EQ(got, (std::vector<Fp>{c1, c2.scalar()}));
  // The challenge's bytes are the 32-byte encoding of the reduced scalar, not the 64-byte digest
  // it came from.
  EXPECT_EQ(c2.bytes, c2.scalar().to_bytes());

  // Any changed byte fails a read or changes the next challenge (and every later one).
  for (std::size_t i = 0; i < proof.size(); ++i) {
    std::vector<std::uint8_t> t = proof;
    t[i] ^= 0x04;
    std::vector<Fp> ch;
    if (!replay(t, ch)) continue;
    ASSERT_EQ(ch.size(), 2u);
    if (i < 64) {
      EXPECT_NE(ch[0], c1) << i;
    }
    EXPECT_NE(ch[1], c2.scalar()) << i;
  }
}

TEST(TranscriptReader, ChallengesAreFixedForFixedInputs) {
  // The first squeeze of a fresh transcript: BLAKE2b-512 personalised "Vird2-Transcript" over the
  // single byte 0x00, reduced modulo p.
  TranscriptReader fresh(std::span<const std::uint8_t>{});
  const Fp first = fresh.challenge_scalar();
  platform::Blake2b h = platform::Blake2b::with_personal(64, "Vird2-Transcript");
  const std::uint8_t zero = 0;
  h.update(&zero, 1);
  marso_curves::Bytes64 d{};
  h.finalize(d.data());
  EXPECT_EQ(first, Fp::from_uniform_bytes(d));
  // Two squeezes in a row differ; writer and reader agree.
  const Fp second = fresh.challenge_scalar();
  // Nothing is absorbed between the two squeezes, so squeezing must itself change the state.
  EXPECT_NE(first, second);
  TranscriptWriter w;
  EXPECT_EQ(w.challenge_scalar(), first);
  EXPECT_EQ(w.challenge_scalar(), second);

  // A pinned sequence: scalar 1, the point hashed from "a", then three challenges.
  TranscriptWriter p;
  // The pinned values catch a change to the hashing that writer and reader share, which a round
  // trip would miss because both would still agree.
  p.absorb_scalar(fp(1));
  ASSERT_FALSE(p.absorb_point(pt("a")).has_value());
  std::string got;
  for (int i = 0; i < 3; ++i) got += platform::hex_encode(p.squeeze_challenge().bytes) + "\n";
  EXPECT_EQ(got,
            "40b496102f8699053edd4bc4c2170355224c3fbfe35971757e7d8d659e5d431c\n"
            "5eeb517af69ef197440df0869a512dbaf9b8ed1a33a0c31a9d61d534a5fd9821\n"
            "4ef7809d4544dc2d0f82bb53bb098c78d4e65725bc9f0e567b8aec4645a8be31\n");
}

TEST(TranscriptReader, CursorStartsAtItsPositionAndReportsTrailingBytes) {
  TranscriptWriter w;
  w.write_scalar(fp(3));
  w.write_scalar(fp(4));
  std::vector<std::uint8_t> bytes(7, 0xee);  // the caller's header
  bytes.insert(bytes.end(), w.proof().begin(), w.proof().end());
  bytes.push_back(0x01);  // trailing byte
  // The layout is 7 header bytes, two scalars and one trailing byte, 72 in all, so the reads end
  // at 7 + 32 = 39 and 39 + 32 = 71.
  ProofCursor cursor{bytes, 7};
  TranscriptReader r(cursor);
  EXPECT_EQ(r.read_scalar().value(), fp(3));
  EXPECT_EQ(cursor.position, 39u);
  EXPECT_EQ(r.read_scalar().value(), fp(4));
  EXPECT_EQ(cursor.position, 71u);
  EXPECT_EQ(r.remaining(), 1u);  // only a caller comparing the position notices
  // One byte is too few for a scalar, yet the failed read consumes it and moves the cursor to 72.
  EXPECT_FALSE(r.read_scalar().ok());
  EXPECT_EQ(cursor.position, bytes.size());
  // A position beyond the bytes reads as the end.
  ProofCursor past{bytes, 1000};
  // The start of 1000 is brought back to the 72 bytes present, and the caller's cursor shows the
  // corrected position.
  TranscriptReader r2(past);
  EXPECT_EQ(r2.read_point().error().kind, IoError::Kind::UnexpectedEof);
  EXPECT_EQ(past.position, bytes.size());
}
