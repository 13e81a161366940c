// Numeric limit file readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "norla_consensus/limits/limit_file.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace norla_consensus::limits;

// Blanks around the number and one leading plus are accepted. 18446744073709551615 is 2^64 - 1,
// and one more must give no value instead of wrapping to 0.
TEST(LimitsFile, ParsesOnlyUnsignedDecimals) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"  1073741824 \n", 1073741824}, {"+5", 5}, {"max\n", std::nullopt}, {"-5", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt}, {"12a", std::nullopt}, {"++5", std::nullopt}, {"1 2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_limit_text(c.text), c.want) << c.text;
}

TEST(LimitsFile, FirstAndSmallestOverTwoLists) {
  const platform::test_support::TempDir tmp("limits-test");
  const fs::path& dir = tmp.path();
  // The stream is a temporary that closes at the end of its statement, so the text is in the file
  // before the path is handed back.
  auto write = [&](const char* name, const char* text) {
    std::ofstream(dir / name) << text;
    return dir / name;
  };
  const std::vector<fs::path> a{dir / "missing", write("max", "max\n"), write("big", "900\n")};
  const std::vector<fs::path> b{write("small", "100"), write("mid", "500")};
  EXPECT_EQ(first_limit(a, b), 900u);
  // Only missing and max remain in the first list and neither yields a number, so the search goes
  // on to the second list and stops at 100.
  EXPECT_EQ(first_limit(std::span<const fs::path>(a.data(), 2), b), 100u);
  EXPECT_EQ(first_limit({}, {}), std::nullopt);
  EXPECT_EQ(smallest_limit(a, b, UINT64_MAX), 100u);
  // The third argument caps the result: 50 is below the smallest file value, 100.
  EXPECT_EQ(smallest_limit(a, b, 50), 50u);
  EXPECT_EQ(read_limit_file(dir), std::nullopt);  // a directory is not a readable number
  // Opens, then fails its first read (EIO): no number rather than an error out of the reader.
  EXPECT_EQ(read_limit_file("/proc/self/mem"), std::nullopt);
}
