#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Overwrites memory with zeros in a way the compiler may not remove.
void secure_wipe(void* data, std::size_t len) noexcept;

// Constant-time comparison of equal-length buffers.
bool ct_equal(const void* a, const void* b, std::size_t len) noexcept;

}  // namespace platform
