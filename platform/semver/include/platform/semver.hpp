#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build metadata): strict parsing, display,
// precedence order (build metadata ignored) and a full order that breaks precedence ties by the metadata.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

struct SemVerError {
  std::string text;
  const std::string& message() const noexcept { return text; }
  friend bool operator==(const SemVerError&, const SemVerError&) = default;
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers after "-" and after "+"; empty when absent.
  std::vector<std::string> pre;
  std::vector<std::string> build;

  SemVer() = default;
  SemVer(std::uint64_t ma, std::uint64_t mi, std::uint64_t pa) : major(ma), minor(mi), patch(pa) {}

  // The whole text must be a version: no surrounding space, no leading zeros in numbers, identifiers of
  // [0-9A-Za-z-] that are not empty.
  [[nodiscard]] static Result<SemVer, SemVerError> parse(std::string_view text);

  // "29.0.0", "1.2.3-rc.1+indexer"
  std::string to_string() const;

  // Precedence: numbers, then pre-release (a release ranks above its pre-releases); build metadata is
  // ignored, so 1.0.0+a and 1.0.0+b have equal precedence.
  std::strong_ordering cmp_precedence(const SemVer& other) const;

  // Full order: precedence, then the build metadata identifiers (numeric ones numerically, below
  // alphanumeric ones, which compare as ASCII), a shorter list first on a common prefix.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

}  // namespace platform
