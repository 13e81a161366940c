#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/build_paths/build_paths.hpp"
#include "dravo_proofs/brelm_params.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "velmont_crypto_test_support/builder_support.hpp"

namespace dravo_proofs {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The program carries the committed files byte for byte (their sizes and SHA-256 digests are the recorded
// ones), and they parse into parameters of the right shape.
TEST(BrelmParams, CompiledInFilesAreTheCommittedOnes) {
  const fs::path dir = platform::build_paths::source_dir() / "data" / "params";
  struct Case {
    std::string_view name;
    std::span<const std::uint8_t> bytes;
    std::uint64_t size;
    std::string_view sha256;
  };
  const Case cases[] = {{kSpendFileName, embedded_spend_file(), kSpendFileSize, kSpendFileSha256},
                        {kOutputFileName, embedded_output_file(), kOutputFileSize, kOutputFileSha256}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.bytes.size(), c.size) << c.name;
    EXPECT_EQ(platform::hex_encode(platform::sha256(c.bytes)), c.sha256) << c.name;
    EXPECT_TRUE(std::ranges::equal(c.bytes, slurp(dir / c.name))) << c.name;
  }
  const ParsedParameters p = parse_parameters({embedded_spend_file(), kSpendFileBlake2b},
                                              {embedded_output_file(), kOutputFileBlake2b});
  EXPECT_EQ(p.spend.params.vk.ic.size(), 8u);
  EXPECT_EQ(p.output.params.vk.ic.size(), 6u);
}

// The proving tests' fixtures read these same files below this package: a new setup must update both sets
// of digests, and the fixture's parameters carry the loader's verifying keys.
TEST(BrelmParams, TheProvingFixturesReadTheCommittedFiles) {
  EXPECT_EQ(builder_test::kCommittedSpendFile, kSpendFileName);
  EXPECT_EQ(builder_test::kCommittedOutputFile, kOutputFileName);
  EXPECT_EQ(builder_test::kCommittedSpendSha256, kSpendFileSha256);
  EXPECT_EQ(builder_test::kCommittedOutputSha256, kOutputFileSha256);
  // Parsed here rather than through the process-wide prover, which this suite's other tests build from
  // throw-away files.
  const ParsedParameters parsed = parse_parameters({embedded_spend_file(), kSpendFileBlake2b},
                                                   {embedded_output_file(), kOutputFileBlake2b});
  const auto same_key = [](const groth16::Groth16VerifyingKey& a, const groth16::Groth16VerifyingKey& b) {
    if (a.ic.size() != b.ic.size()) return false;
    for (std::size_t i = 0; i < a.ic.size(); ++i)
      if (bls12_381::g1_to_compressed(a.ic[i]) != bls12_381::g1_to_compressed(b.ic[i])) return false;
    return bls12_381::g1_to_compressed(a.alpha_g1) == bls12_381::g1_to_compressed(b.alpha_g1) &&
           bls12_381::g2_to_compressed(a.beta_g2) == bls12_381::g2_to_compressed(b.beta_g2) &&
           bls12_381::g2_to_compressed(a.gamma_g2) == bls12_381::g2_to_compressed(b.gamma_g2) &&
           bls12_381::g2_to_compressed(a.delta_g2) == bls12_381::g2_to_compressed(b.delta_g2);
  };
  EXPECT_TRUE(same_key(builder_test::spend_params().params.vk, parsed.spend.params.vk));
  EXPECT_TRUE(same_key(builder_test::output_params().params.vk, parsed.output.params.vk));
}

}  // namespace
}  // namespace dravo_proofs
