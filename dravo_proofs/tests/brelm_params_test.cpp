#include <gtest/gtest.h>

#include <fstream>

#include "dravo_proofs/brelm_params.hpp"
#include "platform/hex.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "velmont_crypto_test_support/builder_support.hpp"

namespace dravo_proofs {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
void spill(const fs::path& p, std::span<const std::uint8_t> b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

using platform::test_support::TempDir;

// The committed files are found in the tree, pass both digests and parse into parameters of the right shape.
TEST(BrelmParams, CommittedFilesLoad) {
  const auto dir = find_parameter_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, parameter_search_dirs().front());
  auto files = read_parameter_files(*dir);
  ASSERT_TRUE(files.ok()) << files.error().message;
  EXPECT_EQ(files->spend.size(), kSpendFileSize);
  EXPECT_EQ(files->output.size(), kOutputFileSize);
  const ParsedParameters p = parse_parameters(files->spend_file(), files->output_file());
  EXPECT_EQ(p.spend.params.vk.ic.size(), 8u);
  EXPECT_EQ(p.output.params.vk.ic.size(), 6u);
}

// A changed, cut or lengthened file is refused with an error naming it, before anything parses it; so is a
// directory without the files.
TEST(BrelmParams, AlteredFilesAreRefused) {
  const auto dir = find_parameter_dir();
  ASSERT_TRUE(dir.has_value());
  const auto output = slurp(*dir / kOutputFileName);
  struct Case {
    const char* name;
    void (*alter)(std::vector<std::uint8_t>&);
    const char* message;
  };
  const Case cases[] = {
      {"one byte flipped", [](std::vector<std::uint8_t>& b) { b[b.size() / 2] ^= 0x40; }, "failed validation"},
      {"last byte cut", [](std::vector<std::uint8_t>& b) { b.pop_back(); }, "bytes, expected"},
      {"one byte appended", [](std::vector<std::uint8_t>& b) { b.push_back(0); }, "bytes, expected"},
  };
  for (const auto& c : cases) {
    TempDir t;
    fs::copy_file(*dir / kSpendFileName, t.path() / kSpendFileName);
    auto bytes = output;
    c.alter(bytes);
    spill(t.path() / kOutputFileName, bytes);
    auto r = read_parameter_files(t.path());
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error().message.find(std::string(kOutputFileName)), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.name << ": " << r.error().message;
    EXPECT_EQ(r.error().kind, IoError::Kind::InvalidData) << c.name;
  }
  TempDir empty;
  auto r = read_parameter_files(empty.path());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("cannot read"), std::string::npos) << r.error().message;
}

TEST(BrelmParams, DigestCheckOfBytesInMemory) {
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  const std::string abc_sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(check_parameter_bytes(abc, "abc", 3, abc_sha).ok());
  EXPECT_FALSE(check_parameter_bytes(abc, "abc", 4, abc_sha).ok());
  auto other = abc;
  other[0] = 'A';
  EXPECT_FALSE(check_parameter_bytes(other, "abc", 3, abc_sha).ok());
}

// The proving tests' fixtures read these same files below this package: a new setup must update both sets
// of digests, and the fixture's parameters carry the loader's verifying keys.
TEST(BrelmParams, TheProvingFixturesReadTheCommittedFiles) {
  EXPECT_EQ(builder_test::kCommittedSpendFile, kSpendFileName);
  EXPECT_EQ(builder_test::kCommittedOutputFile, kOutputFileName);
  EXPECT_EQ(builder_test::kCommittedSpendSha256, kSpendFileSha256);
  EXPECT_EQ(builder_test::kCommittedOutputSha256, kOutputFileSha256);
  auto prover = load_brelm_prover();
  ASSERT_TRUE(prover.ok()) << prover.error().message;
  const auto same_key = [](const groth16::Groth16VerifyingKey& a, const groth16::Groth16VerifyingKey& b) {
    if (a.ic.size() != b.ic.size()) return false;
    for (std::size_t i = 0; i < a.ic.size(); ++i)
      if (bls12_381::g1_to_compressed(a.ic[i]) != bls12_381::g1_to_compressed(b.ic[i])) return false;
    return bls12_381::g1_to_compressed(a.alpha_g1) == bls12_381::g1_to_compressed(b.alpha_g1) &&
           bls12_381::g2_to_compressed(a.beta_g2) == bls12_381::g2_to_compressed(b.beta_g2) &&
           bls12_381::g2_to_compressed(a.gamma_g2) == bls12_381::g2_to_compressed(b.gamma_g2) &&
           bls12_381::g2_to_compressed(a.delta_g2) == bls12_381::g2_to_compressed(b.delta_g2);
  };
  EXPECT_TRUE(same_key(builder_test::spend_params().params.vk, prover->parameters().spend.params.vk));
  EXPECT_TRUE(same_key(builder_test::output_params().params.vk, prover->parameters().output.params.vk));
}

}  // namespace
}  // namespace dravo_proofs
