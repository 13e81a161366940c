// Replays every committed fuzz corpus input through its target: each must return normally (a broken
// property aborts the test program). Every target has a corpus, and every corpus folder a target.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/build_paths/build_paths.hpp"
#include "targets.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = platform::build_paths::source_dir() / "fuzz" / "corpus";

std::vector<fs::path> inputs_of(const std::string& target) {
  std::vector<fs::path> out;
  const fs::path dir = kCorpus / target;
  // A missing folder gives an empty list instead of an exception from the iterator, and the caller
  // reports it as a target without seeds.
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  // Directory iteration has no specified order; sorting makes each run replay the inputs in the
  // same sequence.
  std::sort(out.begin(), out.end());
  return out;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, EveryInputRunsThroughItsTarget) {
  const auto* target = brelm_fuzz::find_target(GetParam());
  ASSERT_NE(target, nullptr);
  const auto files = inputs_of(GetParam());
  ASSERT_FALSE(files.empty()) << "no seed inputs in " << (kCorpus / GetParam());
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    std::ifstream in(f, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << f;
    // The extra parentheses keep this from being parsed as a function declaration. Stream buffer
    // iterators do not skip whitespace, and an empty file still runs its target, with no bytes.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    target->run(bytes);
  }
}

std::vector<std::string> target_names() {
  std::vector<std::string> names;
  for (const auto& t : brelm_fuzz::targets()) names.push_back(t.name);
  return names;
}

// The target's name becomes the test's suffix, so it must be unique and hold only letters, digits
// and underscores, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(Fuzz, Corpus, ::testing::ValuesIn(target_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The reverse of the check above: a folder left behind by a renamed target would otherwise never
// be replayed. Collecting names first lets one failure list them all.
TEST(FuzzCorpus, EveryCorpusFolderNamesATarget) {
  std::set<std::string> unknown;
  for (const auto& e : fs::directory_iterator(kCorpus)) {
    if (e.is_directory() && !brelm_fuzz::find_target(e.path().filename().string())) {
      unknown.insert(e.path().filename().string());
    }
  }
  EXPECT_TRUE(unknown.empty()) << "corpus folders without a target: " << ::testing::PrintToString(unknown);
}

}  // namespace
