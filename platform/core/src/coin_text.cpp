#include "platform/coin_text.hpp"

namespace platform {

namespace {
constexpr std::uint64_t kDribsPerCoin = 100'000'000;
}  // namespace

std::string coin_text(std::uint64_t dribs) {
  std::string frac = std::to_string(dribs % kDribsPerCoin);
  return std::to_string(dribs / kDribsPerCoin) + "." + std::string(8 - frac.size(), '0') + frac;
}

std::string coin_text(std::int64_t dribs) {
  // The magnitude in unsigned arithmetic, so the most negative value has one too.
  const std::uint64_t m = dribs < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(dribs) : static_cast<std::uint64_t>(dribs);
  // Appended rather than `"-" + text`: GCC 12 reports a false -Wrestrict overlap on that form.
  std::string out(dribs < 0 ? "-" : "");
  out += coin_text(m);
  return out;
}

}  // namespace platform
