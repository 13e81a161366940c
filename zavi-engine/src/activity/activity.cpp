// The paged activity log and its one query.
#include "zavi_engine/activity.hpp"

#include <algorithm>
#include <cctype>

#include "zavi_engine/one_shot.hpp"

namespace zavi_engine {

using platform::err;
using platform::json::JsonValue;

// Heights must not fall from one call to the next, because count_at_or_below searches the pages as
// a sorted sequence. A new page starts only when the last one is full, so a partial page can only
// be the last, which lets at() find an entry by division alone.
void ActivityLog::append(std::uint32_t height, JsonValue row) {
  if (pages_.empty() || pages_.back()->size() == kPageSize) {
    pages_.push_back(std::make_shared<std::vector<Entry>>());
    pages_.back()->reserve(kPageSize);
  } else if (pages_.back().use_count() > 1) {
    // Another log sees this page: give this log its own copy before it grows.
    auto own = std::make_shared<std::vector<Entry>>(*pages_.back());
    // Copying a vector need not keep its spare capacity, so the full page is reserved again before
    // the log goes on appending.
    own->reserve(kPageSize);
    // Only this log's pointer is replaced; the other holders keep the old page with the entries
    // they already saw.
    pages_.back() = std::move(own);
  }
  pages_.back()->push_back(Entry{height, std::move(row)});
}

// The result is also the position of the first entry above `height`. With heights 5, 7, 7, 9,
// asking for 7 gives 3.
std::uint64_t ActivityLog::count_at_or_below(std::uint32_t height) const {
  // Leading full pages whose last entry is at most `height`.
  const auto full_below = std::partition_point(pages_.begin(), pages_.end(), [&](const auto& page) {
    // The size test makes a partial last page fail, so the search stops there at the latest and
    // the count of whole pages stays exact.
    return page->size() == kPageSize && page->back().height <= height;
  });
  const auto p = static_cast<std::uint64_t>(full_below - pages_.begin());
  // This also answers for an empty log, with 0, before the iterator is dereferenced.
  if (full_below == pages_.end()) return p * kPageSize;
  const auto& page = **full_below;
  const auto in_page = std::upper_bound(page.begin(), page.end(), height,
                                        [](std::uint32_t h, const Entry& e) { return h < e.height; });
  return p * kPageSize + static_cast<std::uint64_t>(in_page - page.begin());
}

std::uint64_t ActivityLog::size() const {
  if (pages_.empty()) return 0;
  return (pages_.size() - 1) * kPageSize + pages_.back()->size();
}

// There is no range check: `position` must be below size().
const ActivityLog::Entry& ActivityLog::at(std::uint64_t position) const {
  return (*pages_[static_cast<std::size_t>(position / kPageSize)])[static_cast<std::size_t>(position % kPageSize)];
}

// Pages are compared by pointer, so two separate copies with equal entries do not count as shared.
bool ActivityLog::shares_page_with(const ActivityLog& other, std::size_t index) const {
  return index < pages_.size() && index < other.pages_.size() && pages_[index] == other.pages_[index];
}

namespace {

bool is_nonzero_hex32_either_case(const std::string& tip) {
  if (tip.size() != 64) return false;
  bool nonzero = false;
  for (char c : tip) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    if (c != '0') nonzero = true;
  }
  return nonzero;
}

// The array form holds the nine fields by position; it is read as the object it stands for.
platform::Result<Query, activity_error::Request> read_query_any(const JsonValue& request) {
  const auto read = [](const JsonValue& v) -> platform::Result<Query, activity_error::Request> {
    auto q = read_query(v);
    if (!q) return err(activity_error::Request{std::move(q).error()});
    return std::move(q).value();
  };
  if (request.kind != JsonValue::Kind::Array) return read(request);
  const std::vector<std::string_view>& keys = query_keys();
  if (request.array.size() != keys.size())
    return err(activity_error::Request{record_error::InvalidLength{request.array.size(), "struct Query with 9 elements"}});
  std::vector<std::pair<std::string, JsonValue>> members;
  // The lengths were found equal above, so each key has its value at the same index.
  for (std::size_t i = 0; i < keys.size(); ++i) members.emplace_back(std::string(keys[i]), request.array[i]);
  return read(platform::json::json_object(std::move(members)));
}

}  // namespace

platform::Result<JsonValue, ActivityError> activity_page(const JsonValue& request, const ActivityLog& brelm,
                                                         const ActivityLog& btc) {
  auto query = read_query_any(request);
  if (!query) return err(std::move(query).error());
  const Query& q = query.value();
  if (q.op != "activity-page" || q.wallet != "brelm" || q.limit < 1 || q.limit > 128 || q.start > q.end ||
      q.end > q.height || !is_nonzero_hex32_either_case(q.tip))
    return err(activity_error::Range{});
  const ActivityLog* log = q.asset == "BTC" ? &btc : q.asset == "BRELM" ? &brelm : nullptr;
  if (!log) return err(activity_error::UnknownAsset{});

  // A start of 0 is handled apart, since `q.start - 1` would wrap to the largest height and count
  // the whole log as below the range.
  const std::uint64_t below = q.start == 0 ? 0 : log->count_at_or_below(q.start - 1);
  const std::uint64_t through = log->count_at_or_below(q.end);
  const std::uint64_t total = through - below;
  // Clamping the offset to the total makes an offset past the end give an empty page instead of
  // wrapping below zero.
  const std::uint64_t newest = through - std::min(q.offset, total);
  // With below 10, through 50, offset 5 and limit 20, newest is 45 and oldest 25, so positions 44
  // down to 25 are returned. With offset 35, newest is 15 and the limit would pass zero, so oldest
  // becomes 10 and five rows remain.
  const std::uint64_t oldest = std::max(below, q.limit > newest ? 0 : newest - q.limit);
  std::vector<JsonValue> rows;
  rows.reserve(static_cast<std::size_t>(newest - oldest));
  // `i` runs one above the position read, which keeps the unsigned counter from having to go below
  // zero when oldest is 0.
  for (std::uint64_t i = newest; i > oldest; --i) rows.push_back(log->at(i - 1).row);
  return platform::json::json_object({{"height", platform::json::json_uint(q.height)},
                                      {"rows", platform::json::json_array(std::move(rows))},
                                      {"tip", platform::json::json_string(q.tip)},
                                      {"total", platform::json::json_uint(total)}});
}

}  // namespace zavi_engine
