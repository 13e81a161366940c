#pragma once
// The fuzz targets: one named entry per parser of outside input. Each takes arbitrary bytes, must
// return normally on every input (an error value is a normal outcome), and aborts through
// fuzz_check on a broken property (a round trip that changes the value, two parsers that disagree).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brelm_fuzz {

using Input = std::span<const std::uint8_t>;

struct Target {
  std::string name;
  void (*run)(Input);
  // Builds once what the target's inputs share (keys, tables), before the fuzzer starts timing inputs:
  // built by the first input instead, a verifying key can outlast the per-input limit under sanitizers.
  void (*prepare)() = nullptr;
};

// Every target, in a fixed order.
const std::vector<Target>& targets();
const Target* find_target(std::string_view name);

// Aborts the process with `what` when `ok` is false (the fuzzer saves the input; a test run fails).
void fuzz_check(bool ok, const char* what);

}  // namespace brelm_fuzz
