// The paged activity log and the "activity-page" query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json.hpp"
#include "zavi_engine/activity.hpp"

namespace zavi_engine {
namespace activity_test {

using platform::json::JsonValue;

// The smallest tip that passes: 64 hex digits that are not all zero.
const std::string kTip = std::string(63, '0') + "1";

// The text must be well-formed JSON, since the result is unwrapped unchecked. Refusals under test
// therefore come from activity_page and not from the parser.
JsonValue parse(const std::string& text) { return platform::json::parse_json(text).value(); }

// Asset and tip are inserted without escaping, so they must not contain quotes or backslashes. The
// defaults give a valid request at height 100, and each case changes only what it tests.
std::string query(std::uint32_t start, std::uint32_t end, std::uint64_t offset, std::uint64_t limit,
                  std::uint32_t height = 100, const std::string& asset = "BRELM", const std::string& tip = kTip) {
  return "{\"op\":\"activity-page\",\"wallet\":\"brelm\",\"height\":" + std::to_string(height) + ",\"tip\":\"" + tip +
         "\",\"asset\":\"" + asset + "\",\"start\":" + std::to_string(start) + ",\"end\":" + std::to_string(end) +
         ",\"offset\":" + std::to_string(offset) + ",\"limit\":" + std::to_string(limit) + "}";
}

// Rows are the entries' positions in the log, so a page shows which entries it picked.
ActivityLog log_at(const std::vector<std::uint32_t>& heights) {
  // The callers list heights in rising order, as entries of a growing chain would arrive.
  ActivityLog log;
  for (std::size_t i = 0; i < heights.size(); ++i) log.append(heights[i], platform::json::json_uint(i));
  return log;
}

// Folds a page and a refusal into one string, so a table of cases can compare either with a single
// check. The prefix "error: " marks a refusal.
std::string page_text(const std::string& request, const ActivityLog& brelm, const ActivityLog& btc = {}) {
  auto page = activity_page(parse(request), brelm, btc);
  if (!page) return "error: " + page.error().message();
  platform::json::JsonWriter w;
  w.sorted_value(page.value());
  return std::move(w).take();
}

// The members stand in alphabetical order because page_text writes the page with sorted keys.
std::string expected(const std::string& rows, std::uint64_t total, std::uint32_t height = 100,
                     const std::string& tip = kTip) {
  return "{\"height\":" + std::to_string(height) + ",\"rows\":[" + rows + "],\"tip\":\"" + tip +
         "\",\"total\":" + std::to_string(total) + "}";
}

TEST(ActivityPage, WorkedExample) {
  // Heights 10, 10, 12, 15, 20; window 11..=20, skip the newest one, two rows: positions 3 and 2.
  const ActivityLog log = log_at({10, 10, 12, 15, 20});
  // Positions 2, 3 and 4 lie in the window, so the total is 3 even though two rows are returned:
  // offset and limit do not change the total.
  EXPECT_EQ(page_text(query(11, 20, 1, 2), log), expected("3,2", 3));
  // Array form, the nine fields in order, gives the same page.
  EXPECT_EQ(page_text("[\"activity-page\",\"brelm\",100,\"" + kTip + "\",\"BRELM\",11,20,1,2]", log),
            expected("3,2", 3));
}

// Positions 0 and 1 are at height 0, positions 2 to 4 at height 5, and position 5 at height 9.
// Both ends of a window are included and rows run from newest to oldest. For offset 1 and limit 2
// over the whole log, 5 is skipped, 4 and 3 are returned, and the total stays 6.
TEST(ActivityPage, Windows) {
  const ActivityLog log = log_at({0, 0, 5, 5, 5, 9});
  struct Case {
    const char* name;
    std::string request;
    std::string page;
  };
  const Case cases[] = {
      {"start 0 counts height 0", query(0, 0, 0, 10), expected("1,0", 2)},
      {"one height, later appended first", query(5, 5, 0, 10), expected("4,3,2", 3)},
      {"offset equal to total", query(5, 5, 3, 10), expected("", 3)},
      {"offset above total", query(0, 9, 99, 10), expected("", 6)},
      {"limit cuts the oldest", query(0, 9, 1, 2), expected("4,3", 6)},
      {"limit 128", query(0, 9, 0, 128), expected("5,4,3,2,1,0", 6)},
      {"empty window", query(6, 8, 0, 5), expected("", 0)},
      {"end equal to height", query(9, 9, 0, 1, 9), expected("5", 1, 9)},
      {"upper-case tip echoed", query(0, 9, 0, 1, 100, "BRELM", std::string(63, 'A') + "b"),
       expected("5", 6, 100, std::string(63, 'A') + "b")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_text(c.request, log), c.page);
  }
  // An empty log answers any valid request with nothing.
  EXPECT_EQ(page_text(query(0, 100, 0, 128), ActivityLog{}), expected("", 0));
}

// The two logs differ in length, so an answer taken from the wrong one shows in the rows and in
// the total.
TEST(ActivityPage, AssetsSelectTheirLog) {
  const ActivityLog brelm = log_at({1});
  const ActivityLog btc = log_at({1, 2});
  EXPECT_EQ(page_text(query(0, 9, 0, 9, 9, "BTC"), brelm, btc), expected("1,0", 2, 9));
  EXPECT_EQ(page_text(query(0, 9, 0, 9, 9, "BRELM"), brelm, btc), expected("0", 1, 9));
}

// Errors have an order of precedence: the shape of the request comes first, then the range, then
// the asset. The case with a tenth member also has a bad range and limit 0, yet the unknown field
// is what gets reported.
TEST(ActivityPage, Refusals) {
  const ActivityLog log = log_at({1, 2});
  const std::string range = "error: invalid wallet activity range";
  const std::string asset = "error: unknown wallet activity asset";
  // Replaces the first match only. If the text to replace is absent, std::string::replace throws,
  // so a pattern that no longer fits the request fails the test instead of sending it unchanged.
  auto with = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  struct Case {
    const char* name;
    std::string request;
    std::string answer;
  };
  const Case cases[] = {
      {"limit 0", query(0, 9, 0, 0), range},
      {"limit 129", query(0, 9, 0, 129), range},
      {"start above end", query(5, 4, 0, 1), range},
      {"end above height", query(0, 10, 0, 1, 9), range},
      {"zero tip", query(0, 9, 0, 1, 100, "BRELM", std::string(64, '0')), range},
      {"63 digits", query(0, 9, 0, 1, 100, "BRELM", std::string(63, '1')), range},
      {"65 digits", query(0, 9, 0, 1, 100, "BRELM", std::string(65, '1')), range},
      {"not hex", query(0, 9, 0, 1, 100, "BRELM", std::string(63, '1') + "g"), range},
      {"other op", with(query(0, 9, 0, 1), "activity-page", "activity"), range},
      {"other wallet", with(query(0, 9, 0, 1), "\"brelm\"", "\"kirrow\""), range},
      // The range is checked before the asset.
      {"bad range and asset", query(5, 4, 0, 1, 100, "btc"), range},
      {"lower-case asset", query(0, 9, 0, 1, 100, "btc"), asset},
      {"lower-case chain asset", query(0, 9, 0, 1, 100, "brelm"), asset},
      {"tenth member", with(query(5, 4, 0, 0), "}", ",\"mode\":1}"),
       "error: unknown field `mode`, expected one of `op`, `wallet`, `height`, `tip`, `asset`, `start`, `end`, "
       "`offset`, `limit`"},
      {"short array", "[\"activity-page\",\"brelm\",100]",
       "error: invalid length 3, expected struct Query with 9 elements"},
      {"missing member", with(query(0, 9, 0, 1), ",\"limit\":1", ""), "error: missing field `limit`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_text(c.request, log), c.answer);
  }
}

// A page holds 128 entries. Heights rise by one every two entries, so the first page ends with two
// entries at height 63.
TEST(ActivityLog, PagesAreSharedAndCountedAcrossTheirBoundary) {
  ActivityLog log;
  for (std::uint32_t i = 0; i < 128; ++i) log.append(i / 2, platform::json::json_uint(i));
  // A page that is exactly full does not open the next one; the 129th entry does.
  EXPECT_EQ(log.page_count(), 1u);
  log.append(64, platform::json::json_uint(128));
  ASSERT_EQ(log.page_count(), 2u);
  EXPECT_EQ(log.size(), 129u);
  // The heights sit around the page boundary. The expected counts are 2, 126, 128, 129 and 129:
  // height 63 covers exactly the first page, 64 adds the single entry of the second, and 65 is
  // above the newest entry.
  for (std::uint32_t h : {0u, 62u, 63u, 64u, 65u}) {
    std::uint64_t naive = 0;
    // The comparison adds 1 or 0, giving a plain count over the whole log to hold against the
    // log's own answer.
    for (std::uint64_t i = 0; i < log.size(); ++i) naive += log.at(i).height <= h;
    EXPECT_EQ(log.count_at_or_below(h), naive) << h;
  }

  // A copy shares every page; appending to either keeps the other unchanged.
  ActivityLog copy = log;
  EXPECT_TRUE(copy.shares_page_with(log, 0));
  EXPECT_TRUE(copy.shares_page_with(log, 1));
  // This goes into the half-filled second page, which both logs share at this point.
  copy.append(70, platform::json::json_uint(999));
  EXPECT_EQ(log.size(), 129u);
  EXPECT_EQ(copy.size(), 130u);
  EXPECT_TRUE(copy.shares_page_with(log, 0));   // full pages stay shared
  EXPECT_FALSE(copy.shares_page_with(log, 1));  // the last page was copied first
  // Now both logs have their own entry at position 129. Had the second page still been shared, one
  // of the two values below would be wrong.
  log.append(71, platform::json::json_uint(555));
  EXPECT_EQ(copy.at(129).row.uint, 999u);
  EXPECT_EQ(log.at(129).row.uint, 555u);
}

}  // namespace activity_test
}  // namespace zavi_engine
