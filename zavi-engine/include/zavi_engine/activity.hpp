#pragma once
// The activity log of a wallet session (one per asset) and the "activity-page" query over it. The log
// is kept in pages of 128 entries shared between copies of the log; only a shared last page is ever
// copied, when a copy appends to it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_kinds.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "zavi_engine/record_error.hpp"

namespace zavi_engine {

class ActivityLog {
 public:
  static constexpr std::size_t kPageSize = 128;
  struct Entry {
    std::uint32_t height = 0;
    platform::json::JsonValue row;
  };

  // Entries come in non-decreasing height order (the scan visits blocks in ascending height).
  void append(std::uint32_t height, platform::json::JsonValue row);
  // The number of entries whose height is at most `height`.
  std::uint64_t count_at_or_below(std::uint32_t height) const;
  std::uint64_t size() const;
  std::size_t page_count() const { return pages_.size(); }
  const Entry& at(std::uint64_t position) const;
  // Whether page `index` is the same storage in both logs.
  bool shares_page_with(const ActivityLog& other, std::size_t index) const;

 private:
  std::vector<std::shared_ptr<std::vector<Entry>>> pages_;
};

namespace activity_error {
// The query does not read as its record.
struct Request {
  static constexpr std::string_view kName = "Request";
  RecordError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Request(" + error.debug() + ")"; }
};
// A wrong op or wallet, a limit outside 1 to 128, a range beyond the height, or a bad tip.
struct Range {
  static constexpr std::string_view kName = "Range";
  std::string message() const { return "invalid wallet activity range"; }
};
struct UnknownAsset {
  static constexpr std::string_view kName = "UnknownAsset";
  std::string message() const { return "unknown wallet activity asset"; }
};
}  // namespace activity_error
using ActivityError = platform::ErrorKinds<activity_error::Request, activity_error::Range, activity_error::UnknownAsset>;

// The "activity-page" operation over a session's chain-asset ("BRELM") and Bitcoin ("BTC") logs.
[[nodiscard]] platform::Result<platform::json::JsonValue, ActivityError> activity_page(
    const platform::json::JsonValue& request, const ActivityLog& brelm, const ActivityLog& btc);

}  // namespace zavi_engine
