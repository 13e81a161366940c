#pragma once
// Why the legacy-node preflight refused to go on: checks found errors, or the data directory could not be
// prepared afterwards. `message()` is the start-up failure text.
#include <string>
#include <string_view>
#include <vector>

#include "norlad/components/dravod_compat/datadir_error.hpp"
#include "platform/error_kinds.hpp"

namespace norlad::components::dravod_compat::preflight {

namespace preflight_error {
// Checks failed without --unsafe-low-specs; `findings` are their lines, in the order they are reported.
struct ChecksFailed {
  static constexpr std::string_view kName = "ChecksFailed";
  std::vector<std::string> findings;
  std::string message() const {
    std::string out = "dravod-compat preflight failed:";
    for (const auto& f : findings) out += "\n- " + f;
    return out;
  }
  std::string debug() const { return "ChecksFailed { findings: " + std::to_string(findings.size()) + " }"; }
};
// Every check passed (or was downgraded), but the data directory or its configuration could not be prepared.
struct Datadir {
  static constexpr std::string_view kName = "Datadir";
  datadir::DatadirError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "Datadir(" + cause.debug() + ")"; }
};
}  // namespace preflight_error

using PreflightError = platform::ErrorKinds<preflight_error::ChecksFailed, preflight_error::Datadir>;

}  // namespace norlad::components::dravod_compat::preflight
