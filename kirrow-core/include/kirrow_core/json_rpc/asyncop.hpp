#pragma once
// The in-memory queue of asynchronous operations: the slow part of a spending method runs here while the
// client follows it by its operation id. Admission keeps the list at most `limit` long, evicting the oldest
// finished entry when full; at most `max_running` operations run at once (each on a runner thread of the
// queue), so queued spends cannot take every pooled database connection: the work takes its connection
// when it starts running and gives it back when it ends.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/clock.hpp"
#include "platform/json.hpp"
#include "platform/jsonrpc/envelope.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace kirrow_core::json_rpc {

using platform::json::JsonValue;
using platform::jsonrpc::ErrorObject;
using platform::jsonrpc::RpcStatus;

inline constexpr const char* kAsyncOpLogTarget = "kirrow_core::components::json_rpc::asyncop";

// "opid-" and a lower-case hyphenated version-4 UUID; compared as exact text.
class OperationId {
 public:
  // 122 random bits from the operating system.
  static OperationId generate();
  // "opid-" then a UUID in any of its four textual forms, either case; the text is kept as given. Anything
  // else: -8 "Invalid operation ID".
  [[nodiscard]] static platform::Result<OperationId, ErrorObject> parse(std::string_view text);
  const std::string& text() const { return text_; }
  friend bool operator==(const OperationId&, const OperationId&) = default;

 private:
  explicit OperationId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

enum class OperationState : std::uint8_t { Ready = 0, Executing = 1, Cancelled = 2, Failed = 3, Success = 4 };
// "queued", "executing", "cancelled", "failed", "success".
std::string_view wire_name(OperationState s);
inline bool is_finished(OperationState s) { return static_cast<std::uint8_t>(s) >= 2; }

// What the work of an operation yields: its JSON result or the error the client is answered.
using OperationResult = platform::Result<JsonValue, ErrorObject>;
using OperationWork = std::function<OperationResult()>;

struct OperationContext {
  std::string method;  // "z_sendmany" or "z_shieldcoinbase"
  JsonValue params;
};

struct OperationError {
  std::int32_t code = 0;
  std::string message;
  std::optional<std::string> data;  // the error's data as its raw JSON text
};

// One operation as the status methods report it; absent members are left out of the JSON, never null.
struct OperationStatus {
  std::string id;
  std::optional<std::string> method;
  std::optional<JsonValue> params;
  OperationState status = OperationState::Ready;
  std::uint64_t creation_time = 0;
  std::optional<OperationError> error;
  std::optional<JsonValue> result;
  std::optional<std::uint64_t> execution_secs;  // once the work has both started and ended

  JsonValue to_json() const;
};

class OperationQueue {
 public:
  // `max_running` 0 is taken as 1. The operations' times are `clock`'s wall times.
  OperationQueue(std::uint64_t limit, std::size_t max_running,
                 std::shared_ptr<const platform::Clock> clock = platform::system_clock());
  // Operations not yet started are dropped unrun; running ones are waited for.
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  std::uint64_t limit() const { return limit_; }

  // Succeeds when an admission could find room now; else the queue-full error. Advisory: `add` decides again.
  [[nodiscard]] platform::Status<ErrorObject> check_capacity() const;
  // Admits an operation (evicting the oldest finished entry when full) and hands its work to the runners.
  // On the queue-full error the work is dropped unrun.
  [[nodiscard]] platform::Result<OperationId, ErrorObject> add(std::optional<OperationContext> context, OperationWork work);
  std::set<std::string> finished_operation_ids() const;

  // The ids in queue order, those in state `status` (its wire name, exactly) when one is given.
  std::vector<std::string> list_ids(std::optional<std::string_view> status) const;
  // In queue order, the statuses of the named operations (of all when `ids` is empty). Nothing is removed.
  std::vector<OperationStatus> statuses(const std::set<std::string>& ids) const;
  // As `statuses`, for finished operations only, which are removed: each is reported once.
  std::vector<OperationStatus> collect(const std::set<std::string>& ids);

  std::size_t size() const;
  // Blocks until the operation is finished or is not in the list; for orderly shutdown and tests.
  void wait_finished(const std::string& id) const;

  struct Entry;
  struct Runners;

 private:
  std::uint64_t limit_;
  std::shared_ptr<const platform::Clock> clock_;
  mutable platform::SharedMutex list_mutex_;  // taken before any operation's own lock
  std::vector<std::shared_ptr<Entry>> entries_ GUARDED_BY(list_mutex_);
  std::unique_ptr<Runners> runners_;
};

// How many operations may run at once beside a database pool of `pool_size` connections: half of them
// (at least one), so the other methods always find a connection while spends run.
inline std::size_t running_operation_limit(std::size_t pool_size) { return pool_size / 2 > 0 ? pool_size / 2 : 1; }

// The three operation methods' bodies over the bound parameters.
JsonValue z_listoperationids(const OperationQueue& queue, const std::optional<std::string>& status);
JsonValue z_getoperationstatus(const OperationQueue& queue, const std::vector<OperationId>& ids);
JsonValue z_getoperationresult(OperationQueue& queue, const std::vector<OperationId>& ids);

}  // namespace kirrow_core::json_rpc
