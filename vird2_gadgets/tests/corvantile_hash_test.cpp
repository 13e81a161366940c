// The Corvantile chip's hash-to-point and the message and domain layer above it, checked against
// the native hash.
#include <corvantile/corvantile.hpp>

#include "corvantile_test_support.hpp"
#include "vird2_gadgets/corvantile/message.hpp"

using namespace corv_test;
using vird2_proofs::AssignedCell;
using vird2_proofs::PlonkResult;
using vird2_gadgets::RangeConstrained;
using vird2_proofs::ConstraintSystem;

namespace {

// A piece value of n random words, and the words.
std::pair<Fp, std::vector<std::uint16_t>> random_piece(std::size_t n) {
  // Words are little-endian in base 1024, so {3, 1} stands for 3 + 1 * 1024 = 1027. Up to 25 words
  // take 250 bits, which stays below the modulus, so the value does not wrap.
  std::vector<std::uint16_t> words(n);
  Fp v = Fp::zero();
  Fp weight = Fp::one();
  for (auto& w : words) {
    // The remainder keeps each word within the 1024 entries of the generator table.
    w = static_cast<std::uint16_t>(ecc_test::rng()() % 1024);
    v = v + weight * Fp::from_u64(w);
    weight = weight * Fp::from_u64(1024);
  }
  return {v, words};
}

// What a run hands back for comparison: the resulting point, unknown if either coordinate is, and
// one running-sum list per piece.
struct Hashed {
  Value<marso_curves::MoraviAffine> point;
  std::vector<vird2_gadgets::RunningSum> zs;
};

// Witnesses the pieces and hashes them with chip 1 from the MerkleCRH Q.
Synth hash_synth(const std::vector<std::pair<Value<Fp>, std::size_t>>& pieces, Hashed* out) {
  // The pieces are copied into the closure, but out is a bare pointer that must live until the run
  // ends. On an early error nothing is written to it.
  return [pieces, out](const Config& c, const vird2_gadgets::ecc::EccChip&, Layouter& l) -> PlonkStatus {
    const vc::CorvantileChip chip{c.corv1};
    std::vector<vc::MessagePiece> ps;
    // Pieces are witnessed in message order, and the first failure ends synthesis with its own
    // error.
    for (const auto& [v, n] : pieces) {
      auto p = vc::from_field_elem(chip, l, v, n);
      if (!p.ok()) return platform::err(std::move(p).error());
      ps.push_back(std::move(p).value());
    }
    const auto message = vc::from_pieces(chip, std::move(ps));
    auto h = vc::hash_to_point(chip, l, vc::hash_domain_q(vc::CircuitHashDomain::MerkleCrh), message);
    if (!h.ok()) return platform::err(std::move(h).error());
    if (out) {
      const auto& pt = h.value().point;
      // zip yields a known pair only when both coordinates are known. They may be stored as
      // fractions, so each is evaluated before the affine point is built.
      out->point = pt.x.value.zip(pt.y.value).map([](const auto& xy) {
        return marso_curves::MoraviAffine{vird2_proofs::assigned_evaluate(xy.first),
                                          vird2_proofs::assigned_evaluate(xy.second)};
      });
      out->zs = h.value().running_sums;
    }
    return {};
  };
}

}  // namespace

// Runs each shape under the four combinations of the two flags, which change the layout and the
// way y(Q) enters but must not change the hash.
TEST(CorvantileHash, MatchesTheNativeHashForEveryPieceShape) {
  const auto q = vc::hash_domain_q(vc::CircuitHashDomain::MerkleCrh);
  // The shapes cover a lone word, the longest piece of 25, a mixed message of 52 words, uneven
  // short pieces, and {1, 1}, where every word ends a piece.
  const std::vector<std::vector<std::size_t>> shapes = {{1}, {25}, {25, 2, 25}, {3, 1, 7}, {1, 1}};
  for (const bool v1 : {false, true}) {
    for (const bool private_init : {false, true}) {
      for (const auto& shape : shapes) {
        std::vector<std::pair<Value<Fp>, std::size_t>> pieces;
        std::vector<std::uint16_t> words;
        for (std::size_t n : shape) {
          auto [v, w] = random_piece(n);
          pieces.emplace_back(Value<Fp>::known(v), n);
          // Piece limits mean nothing to the native hash, so the words are joined into one list in
          // piece order.
          words.insert(words.end(), w.begin(), w.end());
        }
        Hashed h;
        const MockRun r = run_mock(11, hash_synth(pieces, &h), v1, private_init);
        ASSERT_TRUE(r.status.ok()) << vird2_proofs::debug(r.status.error());
        EXPECT_TRUE(r.failures.empty()) << r.failures.front();
        ASSERT_TRUE(h.point.is_known());
        const auto native = native_hash_point(q, words);
        EXPECT_EQ(h.point.get().x, native.x);
        EXPECT_EQ(h.point.get().y, native.y);
        // One running-sum list per piece, n cells each, starting with the piece.
        ASSERT_EQ(h.zs.size(), shape.size());
        for (std::size_t p = 0; p < shape.size(); ++p) {
          ASSERT_EQ(h.zs[p].size(), shape[p]);
          // The first running sum is the piece itself, so callers can tie later checks on the sums
          // to the piece they witnessed.
          EXPECT_EQ(h.zs[p][0].value.get(), pieces[p].first.get());
        }
        // Every word row has q_corvantile1 on; the first meets Q.
        EXPECT_EQ(r.mock->selector_rows(r.config.corv1.q_corvantile1), words.size());
        // Holds for both ways of starting, since the initial check is needed on the first word's
        // row whichever source y(Q) has.
        EXPECT_EQ(r.mock->selector_rows(r.config.corv1.q_corvantile4), 1u);
      }
    }
  }
}

TEST(CorvantileHash, PieceBoundariesInTheFixedColumn) {
  // Three pieces of 2, 1 and 3 words in one region: q_s2 reads 1 0 | 0 | 1 1 2.
  std::vector<std::pair<Value<Fp>, std::size_t>> pieces;
  // Only the word counts matter for the fixed column, so the random words themselves are dropped.
  for (std::size_t n : {2u, 1u, 3u}) pieces.emplace_back(Value<Fp>::known(random_piece(n).first), n);
  const MockRun r = run_mock(11, hash_synth(pieces, nullptr));
  ASSERT_TRUE(r.status.ok());
  ASSERT_TRUE(r.failures.empty()) << r.failures.front();
  // The initial selector is on only at the first word, so its row anchors the offsets used below.
  std::size_t first = 0;
  while (!r.mock->selectors[r.config.corv1.q_corvantile4.index][first]) ++first;
  // 1 means another word of the same piece follows, 0 ends a piece that has a successor, and 2
  // ends the whole message. The one-word piece therefore shows just a 0.
  const std::vector<std::uint64_t> expect = {1, 0, 0, 1, 1, 2};
  for (std::size_t i = 0; i < expect.size(); ++i)
    EXPECT_EQ(r.mock->cell(r.config.corv1.q_corvantile2, first + i), Fp::from_u64(expect[i])) << i;
  // The final row holds the result's y in lambda_1 and the two dummy zeros.
  const auto& d = r.config.corv1.double_and_add;
  // Six words fill rows 0 to 5 from the start, so offset 6 is the row after the last word.
  EXPECT_EQ(r.mock->cell(d.x_p, first + 6), Fp::zero());
  EXPECT_EQ(r.mock->cell(d.lambda_2, first + 6), Fp::zero());
}

// Covers three kinds of bad witness, each caught by a different part of the chip: the lookup, the
// main gate and the initial check.
TEST(CorvantileHash, WrongWitnessesFailTheirConstraint) {
  // A piece value with bits above its words hashes its low words and fails the lookup.
  {
    // Two words cover 20 bits. After the first is removed the running sum still contains 2^54, and
    // as the last word it is looked up whole, so it matches no table index.
    const Fp v = random_piece(2).first + Fp::from_u64(1) * Fp::from_u128(0, 1);  // bit 64 set
    std::vector<std::pair<Value<Fp>, std::size_t>> pieces = {{Value<Fp>::known(v), 2}};
    const MockRun r = run_mock(11, hash_synth(pieces, nullptr));
    // Synthesis itself succeeds; the excess shows up only when the constraints are checked.
    ASSERT_TRUE(r.status.ok());
    bool lookup_failed = false;
    // rfind with start 0 is a prefix test, so only failures whose text begins with "lookup" count.
    for (const auto& f : r.failures) lookup_failed |= f.rfind("lookup", 0) == 0;
    EXPECT_TRUE(lookup_failed);
  }
  // A slope or accumulator cell changed breaks the gate.
  std::vector<std::pair<Value<Fp>, std::size_t>> pieces = {{Value<Fp>::known(random_piece(4).first), 4}};
  // One honest run of four words is shared by the tampering steps below, so it has to be free of
  // failures first.
  const MockRun r = run_mock(11, hash_synth(pieces, nullptr));
  ASSERT_TRUE(r.failures.empty());
  std::size_t first = 0;
  while (!r.mock->selectors[r.config.corv1.q_corvantile4.index][first]) ++first;
  const auto& d = r.config.corv1.double_and_add;
  // Offset 2 lies inside the four word rows, so the changed cell is read both by its own row and,
  // as the next row, by the one above.
  for (const auto& col : {d.lambda_2, d.x_a}) {
    auto saved = r.mock->advice[col.index][first + 2];
    r.mock->advice[col.index][first + 2] = vird2_proofs::Assigned::trivial(Fp::from_u64(12345));
    EXPECT_TRUE(ecc_test::fails(ecc_test::mock_verify(*r.cs, *r.mock), "Corvantile gate"));
    // Restored before the next column is tried, so each failure has a single cause.
    r.mock->advice[col.index][first + 2] = saved;
  }
  // A wrong y(Q) fails the initial check.
  r.mock->fixed[r.config.corv1.fixed_y_q.index][first] = vird2_proofs::Assigned::trivial(Fp::one());
  // The check now compares twice 1 with the doubled y of the real starting point. This is the last
  // use of the mock, so the cell is not restored.
  EXPECT_TRUE(ecc_test::fails(ecc_test::mock_verify(*r.cs, *r.mock), "Initial y_Q", "init_y_q_check"));
}

// Key generation sees no values, so everything that enters the keys must depend on word counts
// alone. The two runs use the same counts, 25 and 2, and differ only in whether the values are
// known.
TEST(CorvantileHash, UnknownWitnessLaysOutTheSameCells) {
  const std::vector<std::pair<Value<Fp>, std::size_t>> unknown = {{Value<Fp>(), 25}, {Value<Fp>(), 2}};
  std::vector<std::pair<Value<Fp>, std::size_t>> known_pieces = {
      {Value<Fp>::known(random_piece(25).first), 25}, {Value<Fp>::known(random_piece(2).first), 2}};
  Hashed h;
  const MockRun ru = run_mock(11, hash_synth(unknown, &h));
  const MockRun rk = run_mock(11, hash_synth(known_pieces, nullptr));
  ASSERT_TRUE(ru.status.ok());
  EXPECT_FALSE(h.point.is_known());
  EXPECT_EQ(ru.mock->selectors, rk.mock->selectors);
  EXPECT_EQ(ru.mock->copies.size(), rk.mock->copies.size());
  // Fixed cells are compared one by one, because a single value that depended on the witness would
  // already change the verifying key.
  for (std::size_t c = 0; c < ru.mock->fixed.size(); ++c) EXPECT_TRUE(ru.mock->fixed[c] == rk.mock->fixed[c]) << c;
}

TEST(CorvantileHash, PieceAndMessageLimits) {
  // Gives a test body a chip and a layouter inside a normal run. The body returns no status, so it
  // reports trouble by throwing, and the expectations around it watch for that.
  auto with_chip = [](auto f) {
    return run_mock(11, [f](const Config& c, const vird2_gadgets::ecc::EccChip&, Layouter& l) -> PlonkStatus {
      f(vc::CorvantileChip{c.corv1}, l);
      return {};
    });
  };
  // 25 words per piece pass, 26 stop after the cell is assigned.
  EXPECT_NO_THROW(with_chip([](const vc::CorvantileChip& chip, Layouter& l) {
    EXPECT_TRUE(vc::from_field_elem(chip, l, Value<Fp>::known(Fp::one()), 25).ok());
  }));
  // 26 words would be 260 bits, more than a field element can hold.
  EXPECT_THROW(with_chip([](const vc::CorvantileChip& chip, Layouter& l) {
                 (void)vc::from_field_elem(chip, l, Value<Fp>::known(Fp::one()), 26);
               }),
               platform::Panic);
  // A message of 252 words passes, 253 stop.
  for (const std::size_t extra : {0u, 1u}) {
    // Ten pieces of 25 words plus one of 2 + extra give 252 or 253 words. The last piece alone is
    // well within its own limit, so the stop at 253 comes from building the message.
    auto make = [extra](const vc::CorvantileChip& chip, Layouter& l) {
      std::vector<vc::MessagePiece> ps;
      // Unknown values are enough here, since the limit counts words and not contents.
      for (int i = 0; i < 10; ++i) ps.push_back(vc::from_field_elem(chip, l, Value<Fp>(), 25).value());
      ps.push_back(vc::from_field_elem(chip, l, Value<Fp>(), 2 + extra).value());
      (void)vc::from_pieces(chip, std::move(ps));
    };
    if (extra == 0) {
      EXPECT_NO_THROW(with_chip(make));
    } else {
      EXPECT_THROW(with_chip(make), platform::Panic);
    }
  }
}

// Checks that sub-pieces are packed from the low bits up, and that bad widths or offsets stop the
// run instead of giving a wrong piece.
TEST(CorvantileHash, SubpiecesSumIntoOnePiece) {
  // Each value fits the width it is paired with below: 9 and 13 need four bits, 1 and 0 need one.
  const Fp v0 = Fp::from_u64(9), v1 = Fp::one(), v2 = Fp::zero(), v3 = Fp::from_u64(13);
  struct Case {
    std::vector<std::size_t> widths;
    bool ok;
  };
  // For {4, 1, 1, 4} the offsets are 0, 4, 5 and 6, so the piece is 9 + 1 * 16 + 0 * 32 + 13 * 64
  // = 857. {60, 4, 6} adds up to seven whole words and its third value is 0, yet it stops: the
  // start bit decides, not the value or the total.
  const std::vector<Case> cases = {
      {{4, 1, 1, 4}, true},     // one word
      {{250}, true},            // 25 words
      {{10, 240}, true},        // the Merkle piece a
      {{255}, false},           // not whole words
      {{60, 4, 6}, false},      // third sub-piece starts at bit 64
      {{60, 3, 7}, true},       // the last starts at bit 63
  };
  for (const Case& cs : cases) {
    std::vector<RangeConstrained> subs;
    // Values are taken by position, so a case can list at most four widths.
    const Fp vals[4] = {v0, v1, v2, v3};
    for (std::size_t i = 0; i < cs.widths.size(); ++i) subs.push_back({Value<Fp>::known(vals[i]), cs.widths[i]});
    Value<Fp> got;
    std::size_t words = 0;
    // Wrapped in a lambda so that the same run serves the throwing and the passing cases. It fills
    // got and words by reference.
    auto run = [&] {
      return run_mock(11, [&](const Config& c, const vird2_gadgets::ecc::EccChip&, Layouter& l) -> PlonkStatus {
        auto p = vc::from_subpieces(vc::CorvantileChip{c.corv1}, l, subs);
        if (!p.ok()) return platform::err(std::move(p).error());
        got = p.value().cell.value;
        words = p.value().num_words;
        return {};
      });
    };
    if (!cs.ok) {
      EXPECT_THROW(run(), platform::Panic);
      // A stopped run leaves no piece to compare.
      continue;
    }
    ASSERT_TRUE(run().status.ok());
    Fp expect = Fp::zero();
    std::size_t off = 0;
    for (std::size_t i = 0; i < cs.widths.size(); ++i) {
      Fp weight = Fp::one();
      // Builds 2^off by doubling in the field, so the expected value is not bound to offsets that
      // fit a machine word.
      for (std::size_t b = 0; b < off; ++b) weight = weight.dbl();
      expect = expect + vals[i] * weight;
      off += cs.widths[i];
    }
    EXPECT_EQ(got.get(), expect);
    // After the loop off is the total width, and ten bits make one word.
    EXPECT_EQ(words, off / 10);
  }
  // An unknown sub-piece makes the piece unknown.
  Value<Fp> got = Value<Fp>::known(Fp::one());
  // Widths 5 + 5 form one whole word, so the size rule holds and only the missing value is at
  // issue.
  const std::vector<RangeConstrained> subs = {{Value<Fp>::known(v0), 5}, {Value<Fp>(), 5}};
  ASSERT_TRUE(run_mock(11, [&](const Config& c, const vird2_gadgets::ecc::EccChip&, Layouter& l) -> PlonkStatus {
                got = vc::from_subpieces(vc::CorvantileChip{c.corv1}, l, subs).value().cell.value;
                return {};
              }).status.ok());
  // got began as a known 1, so this shows that the run really replaced it with an unknown value.
  EXPECT_FALSE(got.is_known());
}

TEST(CorvantileHash, DomainQPointsAreTheNativeOnes) {
  // The circuit's domain order differs from the native table order.
  EXPECT_EQ(vc::hash_domain_q(vc::CircuitHashDomain::MerkleCrh), ::corvantile::stored_q(0));
  EXPECT_EQ(vc::hash_domain_q(vc::CircuitHashDomain::NoteCommit), ::corvantile::stored_q(1));
  EXPECT_EQ(vc::hash_domain_q(vc::CircuitHashDomain::CommitIvk), ::corvantile::stored_q(2));
  // Commitment domains: the hash domain of the same index, the blinding base with the low bit flipped.
  ConstraintSystem cs;
  // Only the configuration is needed here; nothing is synthesized, because domains are built from
  // chips and constants.
  const Config c = configure(cs);
  const auto ecc = vird2_gadgets::ecc::EccChip::construct(c.ecc.ecc, vird2_gadgets::ecc::EccCircuitVersion::AnchoredBase);
  const auto note = vc::commit_domain_new(vc::CorvantileChip{c.corv1}, ecc, vc::TesmaraCommitDomains::NoteCommit);
  const auto ivk = vc::commit_domain_new(vc::CorvantileChip{c.corv1}, ecc, vc::TesmaraCommitDomains::CommitIvk);
  // Both halves of a commitment domain are checked: a hash point paired with the wrong blinding
  // base would still give a valid-looking commitment, just not the native one.
  EXPECT_EQ(note.m.q, vc::hash_domain_q(vc::CircuitHashDomain::NoteCommit));
  EXPECT_EQ(note.r, vird2_gadgets::ecc::EccFixedBases::full_width(1));
  EXPECT_EQ(ivk.m.q, vc::hash_domain_q(vc::CircuitHashDomain::CommitIvk));
  EXPECT_EQ(ivk.r, vird2_gadgets::ecc::EccFixedBases::full_width(0));
  // The configuration's text form lists its fields in order.
  const std::string text = vc::debug(c.corv1);
  EXPECT_EQ(text.rfind("CorvantileConfig { q_corvantile1: ", 0), 0u);
  // Position comparisons fix the order of the fields without repeating the whole text.
  EXPECT_LT(text.find("lookup_config: LookupRangeCheckConfig"), text.find("allow_init_from_private_point: false"));
  const std::string marker = ", _marker: PhantomData<(";
  ASSERT_NE(text.find(marker), std::string::npos) << text;
  EXPECT_LT(text.find("allow_init_from_private_point: false"), text.find(marker));
  // The text must close right after the marker's type list, so a field added behind it would be
  // noticed.
  EXPECT_EQ(text.substr(text.size() - 4), ")> }");
  EXPECT_EQ(vc::debug(vc::CorvantileChip{c.corv1}), "CorvantileChip { config: " + text + " }");
}

// Compares commit with the native H(words) + [r]R, and short_commit with the x of that same point.
// The domain is put together by hand from the NoteCommit point and base 0, so what is tested is
// the formula and not one of the named pairs.
TEST(CorvantileHash, CommitAddsTheBlindingTerm) {
  // The chip's names, and the circuit names (Column, Selector, ...) of its enclosing namespace.
  using namespace vird2_gadgets;
  using namespace vird2_gadgets::ecc;
  const auto q = vc::hash_domain_q(vc::CircuitHashDomain::NoteCommit);
  const FixedBase base = EccFixedBases::full_width(0);
  auto [v, words] = random_piece(25);
  auto [v2, words2] = random_piece(2);
  // 25 + 2 words in the order of the two pieces, as the native hash needs them.
  words.insert(words.end(), words2.begin(), words2.end());
  const Fq r = ecc_test::rand_fq();
  Value<marso_curves::MoraviAffine> commit;
  Value<Fp> short_x;
  // Two full commitments are laid out in this one run.
  const MockRun run = run_mock(12, [&](const Config& c, const EccChip& ecc, Layouter& l) -> PlonkStatus {
    const vc::CorvantileChip chip{c.corv1};
    const vc::CorvantileCommitDomain domain{{chip, ecc, q}, base};
    // Called once for each commitment, so each gets freshly witnessed pieces instead of sharing
    // cells.
    auto message = [&]() {
      return vc::from_pieces(chip, {vc::from_field_elem(chip, l, Value<Fp>::known(v), 25).value(),
                                    vc::from_field_elem(chip, l, Value<Fp>::known(v2), 2).value()});
    };
    // The same r goes into both calls, so the two results must have the same x.
    auto full = domain.commit(l, message(), GadgetScalarFixed::from_value(ecc, Value<Fq>::known(r)));
    if (!full.ok()) return platform::err(std::move(full).error());
    // Stored as known because this run always has its witness; the conversion needs the actual
    // coordinates.
    commit = Value<marso_curves::MoraviAffine>::known(ecc_test::cell_point(full.value().first.inner));
    auto sx = domain.short_commit(l, message(), GadgetScalarFixed::from_value(ecc, Value<Fq>::known(r)));
    if (!sx.ok()) return platform::err(std::move(sx).error());
    short_x = sx.value().first.value;
    return {};
  });
  ASSERT_TRUE(run.status.ok()) << vird2_proofs::debug(run.status.error());
  EXPECT_TRUE(run.failures.empty()) << run.failures.front();
  const auto h = native_hash_point(q, words);
  const auto expect = ecc_test::add_native(h, ecc_test::mul_native(fixed_base_point(base), r));
  EXPECT_EQ(commit.get().x, expect.x);
  EXPECT_EQ(commit.get().y, expect.y);
  EXPECT_EQ(short_x.get(), expect.x);
}

// A message built by one chip must not be hashed by a domain that belongs to another, since their
// columns differ. The test pins both the stop and its full text.
TEST(CorvantileHash, MismatchedChipsStop) {
  std::string message;
  try {
    (void)run_mock(11, [](const Config& c, const vird2_gadgets::ecc::EccChip& ecc, Layouter& l) -> PlonkStatus {
      // The domain gets chip1 and the message chip2, so the configurations compared by the
      // assertion differ.
      const vc::CorvantileChip chip1{c.corv1}, chip2{c.corv2};
      const auto msg =
          vc::from_pieces(chip2, {vc::from_field_elem(chip2, l, Value<Fp>::known(Fp::one()), 1).value()});
      const vc::CorvantileHashDomain d{chip1, ecc, vc::hash_domain_q(vc::CircuitHashDomain::CommitIvk)};
      (void)d.hash_to_point(l, msg);
      return {};
    });
  } catch (const platform::Panic& p) {
    // If nothing is thrown, message stays empty and the comparison below fails.
    message = p.message();
  }
  // The assertion shows both chips, the domain's first.
  ConstraintSystem cs;
  // The panicking run does not hand its configuration out, so it is rebuilt here. This works
  // because configure assigns the same columns and selectors each time.
  const Config c = configure(cs);
  EXPECT_EQ(message, "assertion `left == right` failed\n  left: " + vc::debug(vc::CorvantileChip{c.corv1}) +
                         "\n right: " + vc::debug(vc::CorvantileChip{c.corv2}));
}

// Goes beyond the mock: real keys, a real proof, and verification against one right and one wrong
// public input.
TEST(CorvantileHash, ProvesAndVerifiesTheHashAsPublicInput) {
  auto [v, words] = random_piece(25);
  auto [v2, words2] = random_piece(3);
  words.insert(words.end(), words2.begin(), words2.end());
  const auto q = vc::hash_domain_q(vc::CircuitHashDomain::MerkleCrh);
  ProofCircuit circuit;
  // w says whether witness values are available. The closure owns copies of its inputs, so it can
  // be run for key generation and again for proving.
  circuit.synth = [v, v2, q](const Config& c, const vird2_gadgets::ecc::EccChip&, Layouter& l, bool w) -> PlonkStatus {
    const vc::CorvantileChip chip{c.corv1};
    // Without a witness the same cells are laid out with empty values, which keeps keys and proof
    // in step.
    auto val = [w](const Fp& x) { return w ? Value<Fp>::known(x) : Value<Fp>(); };
    auto p1 = vc::from_field_elem(chip, l, val(v), 25);
    if (!p1.ok()) return platform::err(std::move(p1).error());
    auto p2 = vc::from_field_elem(chip, l, val(v2), 3);
    if (!p2.ok()) return platform::err(std::move(p2).error());
    auto h = vc::hash_to_point(chip, l, q, vc::from_pieces(chip, {p1.value(), p2.value()}));
    if (!h.ok()) return platform::err(std::move(h).error());
    // Ties the x cell to row 0 of the instance column. Only x becomes public, so y is not
    // compared.
    return l.bind_instance(h.value().point.x.cell, c.instance, 0);
  };
  const Fp x = native_hash_point(q, words).x;
  // The second instance is off by one, and its rejection shows that the public input is really
  // bound.
  const auto results = keygen_prove_verify(11, circuit, {{x}, {x + Fp::one()}});
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

TEST(CorvantileHash, WordsGeneratorsAndTheFinalPointCheck) {
  std::array<bool, 10> bits{};
  EXPECT_EQ(vc::bits_to_word(bits), 0u);
  // Bits 0 and 9 contribute 1 and 512, which makes 513.
  bits[0] = bits[9] = true;
  EXPECT_EQ(vc::bits_to_word(bits), 513u);
  bits.fill(true);
  EXPECT_EQ(vc::bits_to_word(bits), 1023u);

  const std::vector<std::uint16_t> words = {0, 1023};
  const auto gens = vc::generator_of_word(words);
  ASSERT_EQ(gens.size(), 2u);
  // The second word is 1023, so this checks both the order of the results and the last entry of
  // the table.
  EXPECT_TRUE((gens[1].x == ::corvantile::s_table()[1023].x));
  // 1024 is the first value past the table and must stop instead of wrapping to another generator.
  EXPECT_PANIC(vc::generator_of_word(std::vector<std::uint16_t>{1024}),
               "index out of bounds: the len is 1024 but the index is 1024");

  using vird2_proofs::Assigned;
  using AV = Value<Assigned>;
  const AV one = AV::known(Assigned::trivial(Fp::one()));
  struct Case {
    AV x, y;
    bool ok;
  };
  // A coordinate is refused only when it is known and evaluates to zero, however that zero is
  // written. Unknown coordinates pass, or key generation could not finish.
  const Case cases[] = {
      {one, one, true},
      {AV(), AV(), true},                                                     // key generation
      {AV::known(Assigned::zero()), one, false},                              // the zero value
      {one, AV::known(Assigned::trivial(Fp::zero())), false},                 // a trivial zero
      {AV::known(Assigned::rational(Fp::zero(), Fp::one())), one, false},     // zero numerator
      {one, AV::known(Assigned::rational(Fp::one(), Fp::zero())), false},     // zero denominator
      {AV(), AV::known(Assigned::zero()), false},                             // one known zero is enough
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto st = vc::check_final_point(cases[i].x, cases[i].y);
    EXPECT_EQ(st.ok(), cases[i].ok) << i;
    if (!st.ok()) {
      // A refused point comes back as an ordinary synthesis error that callers can pass on, not as
      // a panic.
      EXPECT_EQ(st.error().kind, vird2_proofs::PlonkError::Kind::Synthesis) << i;
    }
  }
}
