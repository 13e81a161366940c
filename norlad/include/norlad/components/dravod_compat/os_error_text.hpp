#pragma once
// The operating system's text for an errno value, as the legacy-node support quotes it after a ": ".
#include <string>
#include <system_error>

namespace norlad::components::dravod_compat::detail {

inline std::string os_error_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace norlad::components::dravod_compat::detail
