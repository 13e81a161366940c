#pragma once
// The engine's entry: the first argument "light" runs light mode on the standard streams; any other
// first argument (or none) selects the one-shot request mode.
#include <span>
#include <string_view>

namespace zavi_engine {

enum class Mode { Light, OneShot };
Mode select_mode(std::span<const std::string_view> args);

// The whole program on its arguments (without the program name); returns the exit status.
int run_engine(std::span<const std::string_view> args);

}  // namespace zavi_engine
