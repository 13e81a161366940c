#pragma once
// Structured diagnostics of the tree code: events with a level, a target ("shardtree",
// "shardtree::prunable", "shardtree::batch"), a message and named fields. Nothing is formatted
// unless a sink is installed; the wallet installs one that forwards to its logger.
#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace shardtree::trace {

enum class Severity { Error, Warn, Info, Debug, Trace };

struct Event {
  Severity level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

using Sink = std::function<void(const Event&)>;

// Installs (or, with an empty function, removes) the process-wide sink.
void set_sink(Sink sink);
bool enabled();
void emit(const Event& e);

// An INFO-level span: reported to the sink when entered (field "span" = "enter") and left ("exit").
class Span {
 public:
  Span(const char* target, const char* name, std::vector<std::pair<std::string, std::string>> fields = {})
      : target_(target), name_(name), active_(enabled()) {
    if (active_) {
      fields.emplace_back("span", "enter");
      emit(Event{Severity::Info, target_, name_, std::move(fields)});
    }
  }
  ~Span() {
    if (active_) emit(Event{Severity::Info, target_, name_, {{"span", "exit"}}});
  }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  const char* target_;
  const char* name_;
  bool active_;
};

inline constexpr const char* kTarget = "shardtree";
inline constexpr const char* kPrunable = "shardtree::prunable";
inline constexpr const char* kBatch = "shardtree::batch";

}  // namespace shardtree::trace

// Builds and emits the event only when a sink listens.
#define SHARDTREE_EVENT(severity, target, message, ...)                                    \
  do {                                                                                     \
    if (::shardtree::trace::enabled())                                                     \
      ::shardtree::trace::emit(::shardtree::trace::Event{(severity), (target), (message), \
                                                         {__VA_ARGS__}});                  \
  } while (0)
