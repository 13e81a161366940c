#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>

#include "corvantile/corvantile.hpp"
#include "corvantile/tables.hpp"
#include "marso_curves/ctmul.hpp"
#include "platform/panic.hpp"
#include "test_support.hpp"

namespace corvantile {
namespace {

using test_support::expect_panic;
using test_support::random_words;
using test_support::same_point;


// 2^n Q + sum 2^(n-i) S(w_i), by plain group arithmetic.
MoraviPoint closed_form(const MoraviPoint& q, std::span<const std::uint16_t> words) {
  MoraviPoint acc = q;
  for (std::uint16_t w : words)
    acc = marso_curves::moravi_point_add(marso_curves::moravi_point_double(acc), moravi_point_from_affine(s_table()[w]));
  return acc;
}

Message message_of(std::span<const std::uint16_t> words) {
  Message m;
  for (std::uint16_t w : words) m.push_bits(w, kWordBits);
  return m;
}

TEST(CorvantileGenerators, StoredConstantsFollowTheDerivationRules) {
  const auto hs = moravi_hash_to_curve(kSPrefix);
  std::set<std::array<std::uint64_t, 4>> xs;
  for (std::uint32_t j = 0; j < kWordCount; ++j) {
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(j >> 8), 0, 0};
    const MoraviAffine& s = s_table()[j];
    ASSERT_FALSE(s.is_identity_vartime()) << j;
    ASSERT_TRUE(s.is_on_curve().to_bool_vartime()) << j;
    ASSERT_TRUE(same_point(moravi_point_from_affine(s), hs(std::span<const std::uint8_t>(le, 4)))) << j;
    xs.insert(s.x.l);
  }
  EXPECT_EQ(xs.size(), kWordCount);
  const auto hq = moravi_hash_to_curve(kQPrefix);
  for (TableDomain d = 0; d < 3; ++d)
    EXPECT_TRUE(same_point(moravi_point_from_affine(stored_q(d)), hq(kTableDomainStrings[d]))) << int(d);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_TRUE(same_point(moravi_point_from_affine(stored_r(i)), moravi_hash_to_curve(kBlindingStrings[i])(""))) << i;
  EXPECT_EQ(kTableDomainStrings[0], "dravo:Tesmara-MerkleCRH");
  EXPECT_EQ(kTableDomainStrings[0].size(), 23u);
}

TEST(CorvantileDomains, BuiltInAndDerived) {
  const HashDomain m = new_hash_domain("dravo:Tesmara-MerkleCRH");
  ASSERT_TRUE(m.table.has_value());
  EXPECT_EQ(*m.table, 0);
  EXPECT_TRUE(same_point(m.q, moravi_point_from_affine(stored_q(0))));
  // One byte off, or a foreign prefix: no table, Q from hash to curve.
  for (std::string_view s : {"dravo:Tesmara-MerkleCRG", "zcash:Tesmara-MerkleCRH", "dravo:Other"}) {
    const HashDomain o = new_hash_domain(s);
    EXPECT_FALSE(o.table.has_value()) << s;
    EXPECT_TRUE(same_point(o.q, moravi_hash_to_curve(kQPrefix)(s))) << s;
  }
  const CommitDomain ivk = new_commit_domain(kCommitIvkPersonalization);
  ASSERT_TRUE(ivk.m.table.has_value());
  EXPECT_EQ(*ivk.m.table, 2);
  EXPECT_TRUE(same_point(ivk.r, moravi_point_from_affine(stored_r(1))));
  const CommitDomain note = new_commit_domain(kNoteCommitPersonalization);
  EXPECT_EQ(*note.m.table, 1);
  EXPECT_TRUE(same_point(note.r, moravi_point_from_affine(stored_r(0))));
  const CommitDomain other = new_commit_domain("dravo:X", "dravo:Y");
  EXPECT_FALSE(other.m.table.has_value());
  EXPECT_TRUE(same_point(other.m.q, moravi_hash_to_curve(kQPrefix)("dravo:X-M")));
  EXPECT_TRUE(same_point(other.r, moravi_hash_to_curve("dravo:Y-r")("")));
}

TEST(CorvantileMessage, PackingAndLengthLimit) {
  Message m;
  m.push_bits(0x7ff, 11);  // eleven one-bits: a full word and bit 0 of the next
  ASSERT_EQ(m.word_count(), 2u);
  EXPECT_EQ(m.words()[0], 0x3ff);
  EXPECT_EQ(m.words()[1], 1);
  Message full;
  for (std::size_t i = 0; i < kMaxBits; ++i) full.push_bit(i % 3 == 0);
  EXPECT_EQ(full.word_count(), kMaxWords);
  expect_panic([&] { full.push_bit(true); }, "message is longer than K * C bits");
  // Byte and field pieces go least significant bit first.
  Message b;
  b.push_bytes(std::array<std::uint8_t, 2>{0x01, 0x80});
  EXPECT_EQ(b.words()[0], 1);
  EXPECT_EQ(b.words()[1], 1 << 5);
  Message f;
  f.push_fp(Fp::from_u64(0x3ff + (5ULL << 10)));
  EXPECT_EQ(f.bit_count(), 255u);
  EXPECT_EQ(f.words()[0], 0x3ff);
  EXPECT_EQ(f.words()[1], 5);
}

// Pieces pushed a word's worth at a time give the words of the same bits pushed one by one, whatever the
// offset of the piece in its word and its width (one bit to 64, bytes and field elements among them), and a
// piece that runs past the last bit panics as the bit-wise push does.
TEST(CorvantileMessage, PiecesEqualTheBitwiseMessage) {
  std::mt19937_64 rng(41);
  for (int round = 0; round < 40; ++round) {
    Message pieces, bitwise;
    while (true) {
      const std::size_t width = 1 + rng() % 64;
      if (pieces.bit_count() + width > kMaxBits) break;
      const std::uint64_t v = rng();
      if (round % 4 == 1 && pieces.bit_count() + 255 <= kMaxBits) {
        const Fp x = marso_curves::random_field_element<Fp>(rng);
        pieces.push_fp(x);
        const marso_curves::Bytes32 b = x.to_bytes();
        for (std::size_t i = 0; i < 255; ++i) bitwise.push_bit((b[i / 8] >> (i % 8)) & 1);
      } else if (round % 4 == 2) {
        const std::array<std::uint8_t, 3> bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), 0xff};
        if (pieces.bit_count() + 24 > kMaxBits) break;
        pieces.push_bytes(bytes);
        for (std::uint8_t byte : bytes)
          for (int i = 0; i < 8; ++i) bitwise.push_bit((byte >> i) & 1);
      } else {
        pieces.push_bits(v, width);
        for (std::size_t i = 0; i < width; ++i) bitwise.push_bit((v >> i) & 1);
      }
    }
    ASSERT_EQ(pieces.bit_count(), bitwise.bit_count()) << round;
    ASSERT_TRUE(std::ranges::equal(pieces.words(), bitwise.words())) << round;
  }
  Message nearly_full;
  for (std::size_t i = 0; i + 3 < kMaxBits; ++i) nearly_full.push_bit(false);
  expect_panic([&] { nearly_full.push_bits(0xff, 8); }, "message is longer than K * C bits");
}

TEST(CorvantileStepwise, EqualsClosedFormAndEmptyIsQ) {
  std::mt19937_64 rng(5);
  const HashDomain d = new_hash_domain("dravo:Test-Stepwise");
  const FlaggedPoint empty = hash_to_point(d, Message{});
  EXPECT_EQ(empty.present, 1);
  EXPECT_TRUE(same_point(empty.point, d.q));
  EXPECT_EQ(hash(d, Message{}).value, marso_curves::moravi_point_to_affine(d.q).x);
  for (std::size_t n : {1, 7, 60, 253}) {
    const auto w = random_words(rng, n);
    const FlaggedPoint p = hash_to_point(d, message_of(w));
    EXPECT_EQ(p.present, 1) << n;
    EXPECT_TRUE(same_point(p.point, closed_form(d.q, w))) << n;
  }
}

// Domains whose Q meets each exceptional case at a first word m.
TEST(CorvantileStepwise, ExceptionalCasesMakeTheResultAbsent) {
  const std::uint16_t m = 5;
  const MoraviPoint s = moravi_point_from_affine(s_table()[m]);
  const Fq half = *Fq::from_u64(2).invert_vartime();
  struct Case {
    const char* name;
    MoraviPoint q;
    std::uint8_t present;
  };
  const Case cases[] = {
      {"Q = S(m)", s, 0},
      {"Q = -S(m)", -s, 0},
      {"2Q = -S(m)", marso_curves::moravi_point_mul(-s, half), 0},
      {"Q = identity", MoraviPoint{}, 0},
      {"2Q = S(m): a doubling, no exception", marso_curves::moravi_point_mul(s, half), 1},
  };
  const std::vector<std::uint16_t> words = {m, 17, 900};
  for (const Case& c : cases) {
    const HashDomain d{std::nullopt, c.q};
    const FlaggedPoint p = hash_to_point(d, message_of(words));
    EXPECT_EQ(p.present, c.present) << c.name;
    const FlaggedFp x = hash(d, message_of(words));
    EXPECT_EQ(x.present, c.present) << c.name;
    if (c.present) {
      EXPECT_TRUE(same_point(p.point, closed_form(c.q, words))) << c.name;
    } else {
      EXPECT_EQ(x.value, Fp::zero()) << c.name;
    }
  }
  // The empty message under an identity Q is still Q, present.
  EXPECT_EQ(hash_to_point(HashDomain{std::nullopt, MoraviPoint{}}, Message{}).present, 1);
}

TEST(CorvantileCommit, AddsTrapdoorTimesRAndMatchesTheWnafForm) {
  std::mt19937_64 rng(9);
  const CommitDomain cd = new_commit_domain("dravo:Test-Commit");
  const auto w = random_words(rng, 30);
  const Message msg = message_of(w);
  for (int i = 0; i < 4; ++i) {
    const Fq r = marso_curves::random_field_element<Fq>(rng);
    std::vector<std::int64_t> digits;
    wnaf_recode(digits, r.to_bytes());
    std::vector<MoraviPoint> table;
    wnaf_odd_multiples_vartime(table, cd.r, 4);
    const MoraviPoint expect = marso_curves::moravi_point_add(hash_to_point(cd.m, msg).point,
                                                              wnaf_evaluate_vartime(table, digits));
    const FlaggedPoint c = commit(cd, msg, r);
    EXPECT_EQ(c.present, 1);
    EXPECT_TRUE(same_point(c.point, expect));
    const FlaggedFp cx = commit_x(cd, msg, r);
    EXPECT_EQ(cx.present, 1);
    EXPECT_EQ(cx.value, marso_curves::moravi_point_to_affine(expect).x);
  }
  // An absent hash point gives the identity (commit) or 0 (commit_x), flag 0.
  const CommitDomain bad{{std::nullopt, moravi_point_from_affine(s_table()[w[0]])}, cd.r};
  const FlaggedPoint c = commit(bad, msg, Fq::from_u64(7));
  EXPECT_EQ(c.present, 0);
  EXPECT_TRUE(c.point.is_identity_vartime());
  EXPECT_EQ(commit_x(bad, msg, Fq::from_u64(7)), (FlaggedFp{Fp::zero(), 0}));
}

// The constant-time path against the variable-time one: the same group element and flag for random
// messages (table and step-wise domains, the empty message) and for every exceptional first word.
TEST(CorvantileConstantTime, HashAndCommitEqualTheVariableTimePaths) {
  std::mt19937_64 rng(11);
  const HashDomain plain = new_hash_domain("dravo:Test-ConstantTime");
  const CommitDomain ivk = new_commit_domain(kCommitIvkPersonalization);
  ASSERT_TRUE(ivk.m.table.has_value());
  const std::uint16_t m = 5;
  const MoraviPoint s = moravi_point_from_affine(s_table()[m]);
  const Fq half = *Fq::from_u64(2).invert_vartime();
  struct Case {
    std::string name;
    HashDomain d;
    std::vector<std::uint16_t> words;
  };
  std::vector<Case> cases = {{"empty", plain, {}},
                             {"empty, identity Q", {std::nullopt, MoraviPoint{}}, {}},
                             {"CommitIvk length", ivk.m, random_words(rng, kStandardLength[2])},
                             {"CommitIvk, short", ivk.m, random_words(rng, 3)}};
  for (std::size_t n : {1, 4, 5, 7, 8, 60, 109, 253}) cases.push_back({"plain " + std::to_string(n), plain, random_words(rng, n)});
  for (const auto& [name, q] : std::initializer_list<std::pair<const char*, MoraviPoint>>{
           {"Q = S(m)", s},
           {"Q = -S(m)", -s},
           {"2Q = -S(m)", marso_curves::moravi_point_mul(-s, half)},
           {"Q = identity", MoraviPoint{}},
           {"2Q = S(m)", marso_curves::moravi_point_mul(s, half)}})
    cases.push_back({name, {std::nullopt, q}, {m, 17, 900}});
  // The same cases met at a later step, where the accumulator is no longer Q: Q chosen so that the words
  // before m walk it to the target (Q = (target - sum 2^(k-1-i) S(w_i)) / 2^k), m second and m last.
  const auto meeting = [](const MoraviPoint& target, const std::vector<std::uint16_t>& before) {
    MoraviPoint sum{};
    Fq scale = Fq::one();
    for (std::uint16_t w : before) {
      sum = marso_curves::moravi_point_add(sum + sum, moravi_point_from_affine(s_table()[w]));
      scale = scale + scale;
    }
    return marso_curves::moravi_point_mul(marso_curves::moravi_point_add(target, -sum), *scale.invert_vartime());
  };
  struct Meeting {
    const char* name;
    MoraviPoint target;
    std::uint8_t present;
  };
  for (const Meeting& t : {Meeting{"Acc = S(m)", s, 0}, Meeting{"Acc = -S(m)", -s, 0},
                           Meeting{"2 Acc = -S(m)", marso_curves::moravi_point_mul(-s, half), 0},
                           Meeting{"2 Acc = S(m)", marso_curves::moravi_point_mul(s, half), 1}}) {
    for (const std::vector<std::uint16_t>& before : {std::vector<std::uint16_t>{17}, {17, 900, 0, 1023}}) {
      std::vector<std::uint16_t> words = before;
      words.push_back(m);
      if (before.size() == 1) words.insert(words.end(), {900, 3, 1023});
      Case c{std::string(t.name) + " at word " + std::to_string(before.size()),
             {std::nullopt, meeting(t.target, before)}, words};
      ASSERT_EQ(hash_to_point(c.d, message_of(c.words)).present, t.present) << c.name;
      cases.push_back(std::move(c));
    }
  }
  for (const Case& c : cases) {
    const Message msg = message_of(c.words);
    const FlaggedPoint vt = hash_to_point(c.d, msg);
    const FlaggedPoint ct = hash_to_point_ct(c.d, msg);
    EXPECT_EQ(ct.present, vt.present) << c.name;
    EXPECT_TRUE(same_point(ct.point, vt.present ? vt.point : MoraviPoint{})) << c.name;
    const CommitDomain cd{c.d, ivk.r};
    const Fq r = marso_curves::random_field_element<Fq>(rng);
    const FlaggedPoint cv = commit(cd, msg, r), cc = commit_ct(cd, msg, r);
    EXPECT_EQ(cc.present, cv.present) << c.name;
    EXPECT_TRUE(same_point(cc.point, cv.point)) << c.name;
    EXPECT_EQ(commit_x_ct(cd, msg, r), commit_x(cd, msg, r)) << c.name;
    // Public words read by index give the same point and flag wherever they lie: none, all, the first
    // (the exceptional cases' word), a run across the scan's blocks of four, one word, the message's tail, an
    // empty or reversed range and one beyond the message.
    const std::size_t n = c.words.size();
    for (const PublicWords pub : {PublicWords{0, 0}, PublicWords{0, n}, PublicWords{0, 1}, PublicWords{2, 7},
                                  PublicWords{58, 83}, PublicWords{n / 2, n / 2 + 1}, PublicWords{n / 2, n + 40},
                                  PublicWords{5, 3}, PublicWords{n + 1, n + 9}}) {
      const FlaggedPoint pt = hash_to_point_ct(c.d, msg, pub);
      EXPECT_EQ(pt.present, vt.present) << c.name << " public " << pub.first << ".." << pub.last;
      EXPECT_TRUE(same_point(pt.point, ct.point)) << c.name << " public " << pub.first << ".." << pub.last;
    }
  }
}

// Both full-scan selections give each word's table entry, for counts around the wide form's blocks and the
// longest message, with the first and last entries among the words.
TEST(CorvantileConstantTime, GeneratorScansPickTheWordsEntries) {
  std::mt19937_64 rng(29);
  const auto s = s_table();
  for (std::size_t n : {1, 3, 4, 5, 8, 109, 253}) {
    std::vector<std::uint16_t> words = random_words(rng, n);
    words.front() = 0;
    words.back() = static_cast<std::uint16_t>(kWordCount - 1);
    for (const bool wide : {false, true}) {
      std::vector<MoraviAffine> got(n);
      detail::select_generators(words, got.data(), wide);
      for (std::size_t i = 0; i < n; ++i)
        EXPECT_TRUE(got[i] == s[words[i]]) << "n " << n << " word " << i << (wide ? " wide" : " portable");
    }
  }
}

TEST(CorvantileHashMany, EntriesEqualSingleHashes) {
  std::mt19937_64 rng(13);
  const HashDomain plain = new_hash_domain("dravo:Test-Many");
  EXPECT_TRUE(hash_many(plain, {}).empty());
  EXPECT_TRUE(hash_many(merkle_crh_domain(), {}).empty());
  std::vector<NodeMessage> msgs(13);
  for (auto& m : msgs)
    for (auto& x : m) x = static_cast<std::uint16_t>(rng() % kWordCount);
  msgs[3][0] = 40;  // a first word beyond the MerkleCRH first-word table
  // A message that is absent in the plain domain: its Q equals S(first word).
  const HashDomain absent_domain{std::nullopt, moravi_point_from_affine(s_table()[msgs[4][0]])};
  for (const HashDomain* d : {&plain, &merkle_crh_domain(), &absent_domain}) {
    for (std::size_t count : {1, 10, 11, 13}) {
      const auto out = hash_many(*d, std::span(msgs).first(count));
      ASSERT_EQ(out.size(), count);
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(out[i], hash(*d, message_of(msgs[i]))) << i;
    }
  }
  EXPECT_EQ(hash_many(absent_domain, msgs)[4], (FlaggedFp{Fp::zero(), 0}));
  msgs[12][51] = 1024;
  expect_panic([&] { (void)hash_many(plain, msgs); }, "word is not a K-bit value");
  expect_panic([&] { (void)hash_many(merkle_crh_domain(), msgs); }, "word is not a K-bit value");
}

TEST(TesmaraTree, EmptyRootsAndPathRoot) {
  const auto& roots = tesmara_empty_roots();
  ASSERT_EQ(roots.size(), 33u);
  EXPECT_EQ(roots[0], Fp::from_u64(2));
  EXPECT_EQ(&roots, &tesmara_empty_roots());
  std::array<Fp, 32> sib;
  for (std::size_t l = 0; l < 32; ++l) sib[l] = roots[l];
  EXPECT_EQ(tesmara_path_root(Fp::from_u64(2), sib, 0), roots[32]);
  // Any position works for an empty tree: both children are equal at every level.
  EXPECT_EQ(tesmara_path_root(Fp::from_u64(2), sib, 0xdeadbeef), roots[32]);
  // The combine is the MerkleCRH hash of the packed node message, and order matters.
  const Fp a = Fp::from_u64(11), b = Fp::from_u64(12);
  Message m;
  m.push_bits(3, 10);
  m.push_fp(a);
  m.push_fp(b);
  EXPECT_EQ(m.word_count(), kNodeWords);
  EXPECT_EQ(tesmara_merkle_combine(3, a, b), hash(merkle_crh_domain(), m).value);
  EXPECT_NE(tesmara_merkle_combine(3, a, b), tesmara_merkle_combine(3, b, a));
  EXPECT_NE(tesmara_merkle_combine(3, a, b), tesmara_merkle_combine(4, a, b));
}

// The node message is packed word by word from the encodings: it must be the message built bit by bit, at
// every altitude the tree uses and beyond, for the extreme field elements and random ones.
TEST(TesmaraTree, NodeMessageIsTheBitwiseMessage) {
  std::mt19937_64 rng(5);
  auto random_fp = [&rng] {
    std::array<std::uint64_t, 4> l{rng(), rng(), rng(), rng() >> 2};
    return Fp::from_limbs(l);
  };
  const Fp top = Fp::zero() - Fp::one();
  std::vector<std::tuple<std::uint8_t, Fp, Fp>> cases{{0, Fp::zero(), Fp::zero()}, {0, top, top},   {31, top, Fp::one()},
                                                      {255, Fp::one(), top},      {32, Fp::from_u64(2), Fp::zero()}};
  for (int i = 0; i < 40; ++i) cases.emplace_back(static_cast<std::uint8_t>(rng()), random_fp(), random_fp());
  for (const auto& [altitude, left, right] : cases) {
    Message m;
    m.push_bits(altitude, kWordBits);
    m.push_fp(left);
    m.push_fp(right);
    const NodeMessage packed = merkle_crh_message(altitude, left, right);
    ASSERT_EQ(m.words().size(), packed.size());
    EXPECT_TRUE(std::equal(packed.begin(), packed.end(), m.words().begin())) << int(altitude);
  }
}

TEST(TesmaraCommitments, NoteCommitAndCommitIvk) {
  std::array<std::uint8_t, 32> gd{}, pkd{};
  gd[0] = 1;
  pkd[31] = 0x40;
  const Fp rho = Fp::from_u64(77), psi = Fp::from_u64(78);
  const Fq rcm = Fq::from_u64(123456789);
  Message m;
  m.push_bytes(gd);
  m.push_bytes(pkd);
  m.push_bits(1000, 64);
  m.push_fp(rho);
  m.push_fp(psi);
  EXPECT_EQ(m.bit_count(), 1086u);
  EXPECT_EQ(m.word_count(), 109u);
  const FlaggedPoint nc = tesmara_note_commit(gd, pkd, 1000, rho, psi, rcm);
  EXPECT_EQ(nc.present, 1);
  EXPECT_TRUE(same_point(nc.point, commit(new_commit_domain(kNoteCommitPersonalization), m, rcm).point));
  EXPECT_FALSE(same_point(nc.point, tesmara_note_commit(gd, pkd, 1001, rho, psi, rcm).point));

  const Fp ak = Fp::from_u64(5), nk = Fp::from_u64(6);
  const Fq rivk = Fq::from_u64(99);
  Message k;
  k.push_fp(ak);
  k.push_fp(nk);
  EXPECT_EQ(k.word_count(), 51u);
  const FlaggedFp ivk = tesmara_commit_ivk(ak, nk, rivk);
  EXPECT_EQ(ivk.present, 1);
  // Table path (51 words, domain 2) equals the step-wise commitment.
  const CommitDomain cd = new_commit_domain(kCommitIvkPersonalization);
  const MoraviPoint stepwise = marso_curves::moravi_point_add(hash_to_point_stepwise(cd.m.q, k.words()).point,
                                                              marso_curves::moravi_point_mul(cd.r, rivk));
  EXPECT_EQ(ivk.value, marso_curves::moravi_point_to_affine(stepwise).x);
}

}  // namespace
}  // namespace corvantile
