// The publishers' callers as the program runs them: an encryption identity is never published over a
// twin an interrupted run left behind (it holds key material), nor over an existing identity.
#include <gtest/gtest.h>

#include <fstream>

#include "../application/kirrow_process.hpp"

namespace callers_test {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(IdentityPublication, ALeftoverTwinIsReportedAndKept) {
  kirrow_test::TempDir d;
  const auto twin = d.path() / "encryption-identity.txt.tmp";
  std::ofstream(twin) << "AGE-SECRET-KEY-1LEFTOVER\n";
  const auto o = kirrow_test::run({"--datadir", d.path().string(), "generate-encryption-identity"});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("Failed to write encryption identity to " + (d.path() / "encryption-identity.txt").string() + ": " +
                       twin.string() + ": File exists"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(slurp(twin), "AGE-SECRET-KEY-1LEFTOVER\n");
  EXPECT_FALSE(std::filesystem::exists(d.path() / "encryption-identity.txt"));

  // Once the twin is dealt with, the identity is published, and never replaced afterwards.
  std::filesystem::remove(twin);
  ASSERT_EQ(kirrow_test::run({"--datadir", d.path().string(), "generate-encryption-identity"}).status, 0);
  const std::string first = slurp(d.path() / "encryption-identity.txt");
  EXPECT_EQ(kirrow_test::run({"--datadir", d.path().string(), "generate-encryption-identity"}).status, 1);
  EXPECT_EQ(slurp(d.path() / "encryption-identity.txt"), first);
  EXPECT_FALSE(std::filesystem::exists(twin));
}

}  // namespace callers_test
