/*
 * Converts between text and byte vectors for tests, one byte per character.
 */
#pragma once
#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
inline std::string text_of(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }
