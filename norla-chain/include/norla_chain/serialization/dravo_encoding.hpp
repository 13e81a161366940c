#pragma once
// The encoding library's CompactSize, vectors, optionals and arrays, used by the transaction format and tree
// readers. Errors are I/O errors (kind invalid input for bad counts); the library bounds counts by
// MAX_COMPACT_SIZE and otherwise by growth as data arrives.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "norla_chain/serialization/compact_size.hpp"
#include "norla_chain/serialization/io.hpp"

namespace norla_chain::dravo_encoding {

inline constexpr std::uint64_t MAX_COMPACT_SIZE = 0x02000000;
// Byte vectors are read in chunks of at most this many bytes.
inline constexpr std::size_t BYTE_CHUNK = 4096;

// A count: canonical and at most MAX_COMPACT_SIZE ("non-canonical CompactSize", "CompactSize too large").
[[nodiscard]] Result<std::uint64_t, IoError> read_compact_size(Reader& r);
// A raw 64-bit value: canonical form only.
[[nodiscard]] Result<std::uint64_t, IoError> read_compact_size_u64(Reader& r);
// A count above MAX_COMPACT_SIZE fails with "CompactSize too large" before any byte is written.
[[nodiscard]] Status<IoError> write_compact_size(Writer& w, std::uint64_t count);
// Serialized size of a count's CompactSize; a count above MAX_COMPACT_SIZE fails like the write.
[[nodiscard]] Result<std::uint64_t, IoError> compact_size_serialized_size(std::uint64_t count);

// Count, then count elements through read_elem(Reader&) -> Result<T, IoError>. Nothing is reserved before
// the first element; the storage then grows by doubling from room for 4.
template <class T, class F>
[[nodiscard]] Result<std::vector<T>, IoError> read_vector(Reader& r, F&& read_elem) {
  auto count = read_compact_size(r);
  if (!count.ok()) return platform::err(std::move(count).error());
  std::vector<T> out;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto v = read_elem(r);
    if (!v.ok()) return platform::err(std::move(v).error());
    if (out.size() == out.capacity()) out.reserve(out.empty() ? 4 : out.capacity() * 2);
    out.push_back(std::move(v).value());
  }
  return out;
}

// Count, then each element through write_elem(Writer&, const T&) -> Status<IoError>.
template <class T, class F>
[[nodiscard]] Status<IoError> write_vector(Writer& w, std::span<const T> items, F&& write_elem) {
  BRELM_TRY_VOID(write_compact_size(w, items.size()));
  for (const T& item : items) BRELM_TRY_VOID(write_elem(w, item));
  return {};
}

// Count then bytes, read in chunks of BYTE_CHUNK so that a false count costs at most one chunk.
[[nodiscard]] Result<std::vector<std::uint8_t>, IoError> read_byte_vector(Reader& r);
[[nodiscard]] Status<IoError> write_byte_vector(Writer& w, std::span<const std::uint8_t> bytes);

// Absent: 00; present: 01 then the value.
template <class T, class F>
[[nodiscard]] Status<IoError> write_optional(Writer& w, const std::optional<T>& v, F&& write_elem) {
  if (!v) return w.write_u8(0);
  BRELM_TRY_VOID(w.write_u8(1));
  return write_elem(w, *v);
}

// Reads 00 (absent) or 01 and a value; any other tag is invalid input "non-canonical Option<T>".
template <class T, class F>
[[nodiscard]] Result<std::optional<T>, IoError> read_optional(Reader& r, F&& read_elem) {
  std::uint8_t tag = 0;
  BRELM_TRY_VOID(r.read_exact({&tag, 1}));
  if (tag == 0) return std::optional<T>();
  if (tag != 1) return platform::err(IoError(IoErrorKind::InvalidInput, "non-canonical Option<T>"));
  auto v = read_elem(r);
  if (!v.ok()) return platform::err(std::move(v).error());
  return std::optional<T>(std::move(v).value());
}

}  // namespace norla_chain::dravo_encoding
