// The long-work timer: when it reports, at which level, with which description.
#include <gtest/gtest.h>

#include <vector>

#include "norla_state/service/work_timer.hpp"

namespace {

using namespace norla_state::service;
using namespace std::chrono_literals;

// Fixed elapsed times pin both thresholds from each side without waiting: 299s gives no report and
// 300s a plain one, while 539s is still plain and 540s warns.
TEST(WorkTimer, ReportLevelsByElapsedTime) {
  struct Case {
    std::chrono::seconds elapsed;
    bool reported;
    bool warn;
    // Zero units are left out, so 300s reads "5m"; 3723s is 3600 + 120 + 3, hence "1h 2m 3s".
    const char* time;
  };
  for (const auto& c : std::vector<Case>{{0s, false, false, ""},
                                         {299s, false, false, ""},
                                         {300s, true, false, "5m"},
                                         {360s, true, false, "6m"},
                                         {539s, true, false, "8m 59s"},
                                         {540s, true, true, "9m"},
                                         {600s, true, true, "10m"},
                                         {3723s, true, true, "1h 2m 3s"}}) {
    auto r = work_timer_report(c.elapsed, "tip", std::string_view("a.cpp"), 12u);
    ASSERT_EQ(r.has_value(), c.reported) << c.elapsed.count();
    if (!r) continue;
    EXPECT_EQ(r->warn, c.warn);
    EXPECT_EQ(r->message, std::string(c.warn ? "very long tip" : "long tip"));
    EXPECT_EQ(r->time, c.time);
    EXPECT_EQ(r->file, "a.cpp");
    EXPECT_EQ(r->line, "12");
  }
}

TEST(WorkTimer, FinishReportsOnceWithItsLocationAndDescription) {
  std::vector<WorkTimerReport> reports;
  {
    // Backdating the start by 361s lands between the 300s and 540s thresholds, so the message says
    // "long". The callback holds a reference to reports, which must outlive the timer.
    auto t = WorkTimer::started_at(WorkTimer::Clock::now() - 361s, "block_locator",
                                   [&](const WorkTimerReport& r) { reports.push_back(r); });
    t.finish("");  // the timer's own description
    // Neither this second call nor the destructor at the closing brace may add a report.
    t.finish("again");
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "long block_locator");
  EXPECT_NE(reports[0].file.find("service_work_timer_test.cpp"), std::string::npos);
  EXPECT_FALSE(reports[0].line.empty());
}

TEST(WorkTimer, DroppedUnfinishedTimerReportsItself) {
  std::vector<WorkTimerReport> reports;
  { auto t = WorkTimer::started_at(WorkTimer::Clock::now() - 600s, "tip", [&](const auto& r) { reports.push_back(r); }); }
  { auto quick = WorkTimer::started_at(WorkTimer::Clock::now(), "tip", [&](const auto& r) { reports.push_back(r); }); }
  // Only the 600s timer reports when its scope ends; the quick one is still under 300s.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "very long (dropped, cancelled, or aborted)");
  // Without a finish call there is no call site to name, so file and line stay empty.
  EXPECT_EQ(reports[0].file, "");
  EXPECT_EQ(reports[0].line, "");
}

}  // namespace
