#pragma once
// What the session tests share: the genesis tip text, a session's position reply, and the check of a
// session that ended on an error.
#include <string>

#include <gtest/gtest.h>

#include "session_process.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine {
namespace testing {

inline const std::string G = genesis_tip_text();

// {"height":H,"tip":T}: what a scan, replay or restore answers.
inline std::string at(std::uint32_t height, const std::string& tip) {
  return "{\"height\":" + std::to_string(height) + ",\"tip\":\"" + tip + "\"}";
}

// The session ended with status 1, `text` as its one error line and no answer left unread.
inline void expect_ended(EngineProcess& s, const std::string& text) {
  const auto end = s.finish();
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.rest, "");
  EXPECT_EQ(end.err, text + "\n");
}

}  // namespace testing

using testing::at;
using testing::EngineProcess;
using testing::expect_ended;
using testing::G;
using testing::kSignSession;
using testing::kViewSession;
using testing::kWalletSession;
using testing::scan_line;
using testing::test_seed;
using testing::text_item;

}  // namespace zavi_engine
