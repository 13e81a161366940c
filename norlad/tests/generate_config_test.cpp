// `generate`: the header, sorted TOML that the loader reads back as the defaults, and the output file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "norlad/commands/generate.hpp"
#include "norlad/config/norlad_config.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace norlad::commands;

namespace {
// Splits at each '\n', and a final line break adds no extra element: "a\n\n" gives {"a", ""}. An
// empty line in the middle or at the end of the header therefore still counts as one entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}
// Binary mode keeps line breaks as they are on disk, so the result can be compared byte for byte
// with the generated text. A file that can't be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
using platform::test_support::TempDir;
}  // namespace

TEST(GenerateConfig, HeaderIsFortyOneCommentLinesAndABlankLine) {
  const auto header = lines_of(generated_config_header());
  // 41 comment lines plus the blank one. This has to be an ASSERT, since the checks below index up
  // to header[41].
  ASSERT_EQ(header.size(), 42u);
  for (std::size_t i = 0; i < 41; ++i) EXPECT_EQ(header[i].rfind("#", 0), 0u) << i;
  EXPECT_EQ(header[0], "# Default configuration for norlad.");
  EXPECT_EQ(header[21], "#      - NORLA_NETWORK__NETWORK=Brelm");
  EXPECT_EQ(header[41], "");
  // Table rows keep the header's column widths.
  for (std::size_t i = 36; i < 41; ++i) EXPECT_EQ(header[i].size(), header[36].size()) << header[i];
  // Each example path lies inside the preference directory its row names.
  EXPECT_NE(header[38].find("`/home/alice/.config/norlad.toml`"), std::string::npos);
  EXPECT_NE(header[39].find("`/Users/Alice/Library/Preferences/norlad.toml`"), std::string::npos);
  EXPECT_NE(header[40].find("`C:\\Users\\Alice\\AppData\\Roaming\\norlad.toml`"), std::string::npos);

  const auto all = lines_of(generated_config_text());
  ASSERT_GT(all.size(), 43u);
  EXPECT_EQ(all[41], "");
  EXPECT_EQ(all[42], "[consensus]");  // the TOML starts right after the blank line
}

TEST(GenerateConfig, BodyReadsBackAsTheDefaultsInSortedOrder) {
  const std::string text = generated_config_text();
  auto loaded = norlad::config::NorladConfig::from_toml(text, "generated", "NORLA", {});
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  // Compares the whole loaded value with a default-constructed one, so a default that is written
  // wrongly or read back differently fails here.
  EXPECT_TRUE(loaded.value() == norlad::config::NorladConfig{});

  std::vector<std::string> sections;
  std::string current;
  std::vector<std::string> keys;
  // Cutting off the header by its own length leaves only the TOML, so no comment line is taken for
  // a key.
  for (const auto& l : lines_of(text.substr(generated_config_header().size()))) {
    // Only table headers and `key = value` lines matter. The others skipped here are blank lines
    // and the inner and closing lines of arrays that span several lines.
    if (l.empty() || l[0] == ' ' || l[0] == '"' || l[0] == ']') continue;
    if (l[0] == '[') {
      // A new table header closes the table before it, so the keys gathered so far are checked
      // under the old name. At the first header the list is empty, which counts as sorted.
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << current;
      keys.clear();
      // For "[consensus]" the bracket is found at 10, so nine characters are taken from index 1:
      // "consensus".
      current = l.substr(1, l.find(']') - 1);
      // A dotted name is a nested table. Its keys are checked like the others, but it is left out
      // of the 12 top-level sections.
      if (current.find('.') == std::string::npos) sections.push_back(current);
      continue;
    }
    keys.push_back(l.substr(0, l.find(' ')));
  }
  // No header follows the last table, so its keys need this check of their own.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << current;
  EXPECT_TRUE(std::is_sorted(sections.begin(), sections.end()));
  EXPECT_EQ(sections.front(), "consensus");
  EXPECT_EQ(sections.back(), "tracing");
  EXPECT_EQ(sections.size(), 12u);
}

TEST(GenerateConfig, StandardOutputHasOneMoreLineBreakThanTheFile) {
  TempDir dir;
  const auto file = dir.path() / "norlad.toml";
  // The temporary stream is destroyed at the end of the statement, so the old content is on disk
  // before the command runs. A tail of 'x' left behind would break the comparison below.
  std::ofstream(file) << std::string(100000, 'x');  // an existing, longer file is replaced whole (with -f)
  std::ostringstream told;
  ASSERT_TRUE(run_generate(GenerateCmd{file, true}, told).ok());
  EXPECT_EQ(told.str(), "norlad config written to " + file.string() + "\n");
  std::ostringstream out;
  ASSERT_TRUE(run_generate(GenerateCmd{}, out).ok());
  EXPECT_EQ(read_file(file), generated_config_text());
  EXPECT_EQ(out.str(), generated_config_text() + "\n");
}

TEST(GenerateConfig, UnwritableOutputIsAClearError) {
  TempDir dir;
  std::ostringstream out;
  struct Case {
    std::filesystem::path path;
    const char* message;
  };
  const Case cases[] = {
      {dir.path() / "missing" / "norlad.toml", "must be able to open output file: No such file or directory"},
      {dir.path(), "must be able to open output file: Is a directory"},
      // A device is no file to replace: the move would put a file in its place.
      {"/dev/full", "must be able to open output file: /dev/full is not a regular file"},
  };
  for (const auto& c : cases) {
    // Systems without this device skip the case instead of failing on a different message.
    if (c.path == "/dev/full" && !std::filesystem::exists(c.path)) continue;
    auto s = run_generate(GenerateCmd{c.path}, out);
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.error().message(), c.message);
  }
  // One stream serves all the cases, so this shows that no failed call printed the config or the
  // success message.
  EXPECT_TRUE(out.str().empty());
}
