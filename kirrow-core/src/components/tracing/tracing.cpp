/*
 * Builds a log filter from an environment variable and sets up logging once per process. The
 * parser tests each comma-separated directive by making it the live filter, then restores the
 * previous one, so it touches global logging state while it runs. The installer applies the joined
 * result before it selects the text format and the writer.
 */
#include "kirrow_core/components/tracing.hpp"

#include <atomic>
#include <cstdlib>

#include "platform/log.hpp"

namespace kirrow_core::components::tracing {

// Surrounding spaces and blank entries are dropped: if the library accepts both `a=debug` and
// `b=info`, then `a=debug, ,b=info` becomes `a=debug,b=info`.
std::string filter_from(std::optional<std::string_view> value) {
  std::string accepted;
  std::string_view rest = value.value_or("");
  const std::string previous = platform::log::filter_text();
  while (!rest.empty()) {
    const std::size_t comma = std::min(rest.find(','), rest.size());
    std::string_view directive = rest.substr(0, comma);
    // Both clamps serve the last directive: without a comma `find` gives npos, which becomes the
    // remaining size, and the removal then empties `rest` and ends the loop.
    rest.remove_prefix(std::min(comma + 1, rest.size()));
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (directive.empty()) continue;
    // Each directive is kept only when the log library accepts it alone; a bad one does not spoil the rest.
    if (platform::log::set_filter(directive)) {
      if (!accepted.empty()) accepted += ',';
      accepted += directive;
    }
  }
  (void)platform::log::set_filter(previous);
  // An unset variable, a blank one and one with no accepted directive all end up as `info`.
  return accepted.empty() ? std::string("info") : accepted;
}

bool install_logging() {
  static std::atomic<bool> installed{false};
  // The atomic exchange lets exactly one caller through, even when threads race. The flag is set
  // before the work, so later calls return false whatever the first one achieved.
  if (installed.exchange(true)) return false;
  const char* value = std::getenv(std::string(kLogFilterVariable).c_str());
  const std::string filter = filter_from(value ? std::optional<std::string_view>(value) : std::nullopt);
  if (!platform::log::set_filter(filter)) return false;
  platform::log::set_format(platform::log::Format::Text);
  // The built-in writer goes to standard error.
  platform::log::set_subscriber(nullptr);
  return true;
}

}  // namespace kirrow_core::components::tracing
