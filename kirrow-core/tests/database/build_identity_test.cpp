// The build identity fixed at configure time: the revision git reports, none without git.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "platform/build_paths/build_paths.hpp"
#include "kirrow_core/database/database.hpp"
#include "support.hpp"

namespace kirrow_core::database {
namespace build_identity_test {

// Runs the CMake script that writes the build identity header in a separate process, with the git
// executable the caller picks, and hands back the generated text. One test feeds it a missing git
// and then the real one, and goes on to check the identity compiled into this binary. The other
// gives an opening a build without a revision and reads back the row it stored.
std::string generate(const std::filesystem::path& out, const std::string& git) {
  const std::string cmd = std::string("\"") + KIRROW_CORE_CMAKE + "\" -DSOURCE_DIR=\"" + platform::build_paths::source_dir().string() +
                          "\" -DOUTPUT=\"" + out.string() + "\" -DGIT_EXECUTABLE=\"" + git + "\" -P \"" +
                          (platform::build_paths::source_dir() / "kirrow-core/src/components/database/build_identity.cmake").string() + "\" > /dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(out);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(BuildIdentity, RevisionFromGitOrNone) {
  testing::TempDir dir;
  const auto absent = generate(dir.path() / "a.hpp", "/nonexistent/git");
  EXPECT_NE(absent.find("kBuildGitRevision = nullptr;"), std::string::npos) << absent;
  // With git, the source tree's revision.
  const std::string not_a_tree = generate(dir.path() / "b.hpp", "git");
  const bool have_git = std::system("git --version > /dev/null 2>&1") == 0;
  if (have_git) {
    // The pattern is searched for, so text around the definition does not matter; between the
    // quotes it accepts exactly 40 lower-case hex digits.
    EXPECT_TRUE(std::regex_search(not_a_tree, std::regex("kBuildGitRevision = \"[0-9a-f]{40}\";")));
  }

  const BuildIdentity& b = this_build();
  EXPECT_EQ(b.version, "0.1.0-beta.4");
  // Revision and clean flag go together: with a revision the flag has a value, without one it is
  // absent too.
  if (b.git_revision) {
    EXPECT_TRUE(std::regex_match(*b.git_revision, std::regex("[0-9a-f]{40}")));
    EXPECT_EQ(b.clean, std::optional<bool>(false));
  } else {
    EXPECT_EQ(b.clean, std::nullopt);
  }
}

TEST(BuildIdentity, BuildWithoutRevisionIsStampedWithNulls) {
  testing::TempDir dir;
  OpeningOptions o;
  o.build = BuildIdentity{"0.1.0-beta.4", std::nullopt, std::nullopt};
  ASSERT_TRUE(open_wallet_database(testing::settings_for(testing::Profile::Regtest, dir.path()), o).ok());
  EXPECT_EQ(testing::rows(dir.path() / "wallet.db", "SELECT version, git_revision, clean FROM ext_kirrow_db_version_metadata"),
            std::vector<std::string>{"0.1.0-beta.4|NULL|NULL"});
}

}  // namespace build_identity_test
}  // namespace kirrow_core::database
