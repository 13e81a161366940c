/*
 * Exercises loading, digest checks and read failures with parameters generated from a
 * one-constraint circuit, so no full-size file is needed. The Files fixture makes a spend and an
 * output set with matching digests; its tests pass them, or damaged copies, to the loader and
 * compare the panic text. The CheckDigest test drives the readers directly with sources that fail
 * or run out.
 */
#include <gtest/gtest.h>

#include <array>

#include "dravo_proofs/prover.hpp"
#include "groth16/generator.hpp"
#include "karvel/gadgets/num.hpp"
#include "karvel/r1cs.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace dravo_proofs {
namespace {

// x * x = y with y public: parameters small enough to generate in a test.
struct Square : karvel::R1csCircuit {
  karvel::R1csStatus synthesize(karvel::R1csConstraintSystem& cs) && override {
    // Generating parameters needs the shape of the constraint and no values, so both variables
    // share a callback that reports a missing assignment.
    auto none = []() -> karvel::R1csResult<karvel::Scalar> {
      return platform::err(karvel::R1csError::of(karvel::R1csError::Kind::AssignmentMissing));
    };
    auto x = karvel::WitnessNum::allocate(cs, none);
    if (!x) return platform::err(x.error());
    auto y = cs.alloc_input([] { return std::string("y"); }, none);
    if (!y) return platform::err(y.error());
    const karvel::Variable xv = x.value().variable(), yv = y.value();
    // The three combinations are the two factors and the product; passing xv twice gives the
    // square.
    cs.enforce([] { return std::string("square"); },
               [&](karvel::LinearCombination lc) { return std::move(lc).add(xv); },
               [&](karvel::LinearCombination lc) { return std::move(lc).add(xv); },
               [&](karvel::LinearCombination lc) { return std::move(lc).add(yv); });
    return karvel::ok();
  }
};

// Fixed arithmetic on the seed makes the output repeatable: seed 1 gives the scalars 3, 4, 6, 8
// and 12, seed 100 gives 102, 103, 105, 107 and 111. Different seeds keep the two files distinct,
// so a mix-up of spend and output would be noticed.
std::vector<std::uint8_t> params_bytes(std::uint64_t seed) {
  using bls12_381::scalar_from_u64;
  const groth16::ToxicWaste tw{scalar_from_u64(seed + 2), scalar_from_u64(seed + 3), scalar_from_u64(seed + 5),
                               scalar_from_u64(seed + 7), scalar_from_u64(seed + 11)};
  Square c;
  auto p = groth16::generate_parameters(std::move(c), tw);
  if (!p.ok()) throw std::runtime_error("parameter generation failed");
  return groth16::write_groth16_params(p.value());
}

// Computes the digest independently of HashReader but in the same 64-byte, hex-encoded form that
// check_digest compares.
std::string digest(std::span<const std::uint8_t> b) {
  platform::Blake2b h(64);
  h.update(b);
  std::array<std::uint8_t, 64> d;
  h.finalize(d.data());
  return platform::hex_encode(d);
}

// An empty result means that f did not panic. Exceptions of other types pass through and fail the
// test.
std::string panic_text(auto&& f) {
  try {
    f();
  } catch (const platform::Panic& e) {
    return e.what();
  }
  return "";
}

struct Files : ::testing::Test {
  std::vector<std::uint8_t> spend = params_bytes(1), output = params_bytes(100);
  std::string spend_digest = digest(spend), output_digest = digest(output);
};

TEST_F(Files, LoadsAndProvesWithTheParameters) {
  const auto parsed = parse_parameters({spend, spend_digest}, {output, output_digest});
  // One entry for the constant term and one for the public input y make 2.
  EXPECT_EQ(parsed.spend.params.vk.ic.size(), 2u);
  const auto& prover = local_prover({spend, spend_digest}, {output, output_digest});
  // Empty files could not be parsed, so getting the same address back shows that the arguments are
  // ignored once the prover exists.
  EXPECT_EQ(&prover, &local_prover({}, {}));  // one process-wide prover
  // Writing the parsed parameters back must reproduce the input, which shows that nothing was lost
  // or reordered in loading.
  EXPECT_EQ(groth16::write_groth16_params(prover.parameters().output.params), output);
  const auto& vks = verifying_keys({}, {});
  EXPECT_EQ(groth16::write_groth16_verifying_key(vks.first),
            groth16::write_groth16_verifying_key(prover.parameters().spend.params.vk));
}

TEST_F(Files, DigestFailuresAreFatal) {
  // Appended bytes still deserialize and then fail validation, naming the file and the sizes.
  auto longer = output;
  // The parser stops before these three bytes, so only the draining loop in check_digest brings
  // them into the digest and the count.
  longer.insert(longer.end(), {1, 2, 3});
  const std::string t = panic_text([&] { (void)parse_parameters({spend, spend_digest}, {longer, output_digest}); });
  EXPECT_EQ(t.rfind("Velmont output parameter file is not correct, please clean your `~/.dravo-params/` and re-run "
                    "`fetch-params`.",
                    0),
            0u)
      << t;
  // The expected size is the constant for the full-size file, although the generated one is far
  // smaller; the test can use small files because size is never compared.
  EXPECT_NE(t.find("velmont-output.params failed validation:\nexpected: " + output_digest + " hashing 3540024 bytes,\n"
                   "actual:   " + digest(longer) + " hashing " + std::to_string(longer.size()) + " bytes from a file"),
            std::string::npos)
      << t;
  // A changed byte fails one way or the other.
  for (std::size_t at : {std::size_t{10}, spend.size() / 2, spend.size() - 1}) {
    auto bad = spend;
    // Flips one bit near the start, in the middle and in the last byte. Depending on the place,
    // parsing or the digest check fails, so only the presence of a panic is tested.
    bad[at] ^= 0x40;
    EXPECT_FALSE(panic_text([&] { (void)parse_parameters({bad, spend_digest}, {output, output_digest}); }).empty());
  }
  // The comparison is exact: an upper-case digest never matches.
  std::string upper = spend_digest;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_NE(panic_text([&] { (void)parse_parameters({spend, upper}, {output, output_digest}); })
                .find("Velmont spend parameter file is not correct"),
            std::string::npos);
  // With 100 bytes left the parameters are incomplete, so the panic comes from parsing, before any
  // digest is compared.
  EXPECT_EQ(panic_text([&] { (void)parse_parameters({std::span(spend).first(100), spend_digest}, {output, output_digest}); }),
            "couldn't deserialize Velmont spend parameters");
}

// A source that fails after some bytes.
struct FailingSource final : ByteSource {
  // Bytes still to deliver; once it reaches 0, read returns an error where SpanSource would report
  // the end with a count of 0.
  std::size_t left;
  explicit FailingSource(std::size_t n) : left(n) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (left == 0) return platform::err(IoError::other("disk on fire"));
    const std::size_t n = std::min(left, buf.size());
    std::fill_n(buf.begin(), n, 0);
    left -= n;
    return n;
  }
};

TEST(CheckDigest, ReadFailuresKeepTheirKind) {
  // With 8192-byte chunks the reads return 8192 and 1808 bytes, and the third fails. The message
  // therefore counts 10000 bytes, and the expected digest is never compared.
  FailingSource src(10000);
  HashReader r(src);
  auto s = check_digest(r, std::string(128, '0'), kSpendFileSize, kSpendFileName);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, IoError::Kind::Other);
  EXPECT_EQ(s.error().message,
            "velmont-spend.params failed reading:\nexpected: 47971608 bytes,\nactual:   10000 bytes from a file,\n"
            "error: disk on fire");
  std::array<std::uint8_t, 4> buf;
  // Three bytes for a four-byte buffer: the first read returns 3, the second 0, which read_exact
  // turns into the end-of-file error. The count keeps the 3 bytes that did arrive.
  SpanSource three(std::span<const std::uint8_t>(buf.data(), 3));
  HashReader short_reader(three);
  auto e = short_reader.read_exact(buf);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message, "failed to fill whole buffer");
  EXPECT_EQ(short_reader.count(), 3u);
}

}  // namespace
}  // namespace dravo_proofs
