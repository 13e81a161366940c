#pragma once
// The default cache directory under which the node keeps its files.
#include <filesystem>

namespace norla_chain::common {

// $XDG_CACHE_HOME (when absolute) or ~/.cache, else <cwd>/cache; joined with "norla".
std::filesystem::path default_cache_dir();

}  // namespace norla_chain::common
