#pragma once
// The activity log of a wallet session (one per asset) and the "activity-page" query over it. The log
// is kept in pages of 128 entries shared between copies of the log; only a shared last page is ever
// copied, when a copy appends to it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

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

// The "activity-page" operation over a session's chain-asset ("BRELM") and Bitcoin ("BTC") logs: the page
// object, or the request reader's text, "invalid wallet activity range" or "unknown wallet activity asset".
[[nodiscard]] platform::Result<platform::json::JsonValue, std::string> activity_page(
    const platform::json::JsonValue& request, const ActivityLog& brelm, const ActivityLog& btc);

}  // namespace zavi_engine
