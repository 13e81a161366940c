#pragma once
// The wallet's log pipeline: events filtered by the directives of `KIRROW_LOG` (info and above when it
// is unset or holds no valid directive), written to standard error so that standard output carries
// only command results.
#include <optional>
#include <string>
#include <string_view>

namespace kirrow_core::components::tracing {

inline constexpr std::string_view kLogFilterVariable = "KIRROW_LOG";
inline constexpr std::string_view kTracingId = "kirrow_core::components::tracing::Tracing";
inline constexpr std::string_view kTracingVersion = "0.1.0-beta.4";

// The filter text from the variable's value: its comma-separated valid directives, or "info".
std::string filter_from(std::optional<std::string_view> value);

// Once per process; false when logging was already installed.
[[nodiscard]] bool install_logging();

}  // namespace kirrow_core::components::tracing
