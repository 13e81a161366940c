#pragma once
// The commented example `kirrow.toml`, generated from the built-in default configuration.
#include <string>

namespace kirrow_core::config {

// The same bytes on every call of one build; reads no file, environment or loaded configuration.
std::string write_example_config();

}  // namespace kirrow_core::config
