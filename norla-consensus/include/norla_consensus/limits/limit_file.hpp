#pragma once
// Readers of numeric limit files (control-group memory limits such as memory.max): a file yields a number
// only when its trimmed text is an unsigned 64-bit decimal, optionally after one "+"; "max" yields none.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace norla_consensus::limits {

// The number a limit file's text holds, if any.
std::optional<std::uint64_t> parse_limit_text(std::string_view text);
// The number in the file at `path`; an unreadable file gives none.
std::optional<std::uint64_t> read_limit_file(const std::filesystem::path& path);
// The number of the first file, visiting `first` and then `second`, that holds one.
std::optional<std::uint64_t> first_limit(std::span<const std::filesystem::path> first,
                                         std::span<const std::filesystem::path> second);
// The smallest of `start` and every number found in the listed files.
std::uint64_t smallest_limit(std::span<const std::filesystem::path> first,
                             std::span<const std::filesystem::path> second, std::uint64_t start);

}  // namespace norla_consensus::limits
