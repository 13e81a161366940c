#pragma once
// The two interfaces every chain type implements, and the helpers built on them.
//
// A type T is DravoSerialize when it has
//     Status<IoError> dravo_serialize(Writer&) const;
// and optionally a cheaper `std::uint64_t dravo_serialized_size() const` that must give the same number as
// counting what dravo_serialize writes. It is DravoDeserialize when it has
//     static Result<T, SerializationError> dravo_deserialize(Reader&);
// which reads exactly one value and never reads past its last byte.
//
// Node vectors are prefixed with a CompactSizeMessage; their readers bound the count with the element type's
// max_allocation before anything is reserved and reserve at most 1,024 elements up front.
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "norla_chain/serialization/compact_size.hpp"
#include "norla_chain/serialization/io.hpp"
#include "platform/panic.hpp"

#define NORLA_CONCAT_INNER_(a, b) a##b
#define NORLA_CONCAT_(a, b) NORLA_CONCAT_INNER_(a, b)

// NORLA_TRY(auto x, expr): evaluates a Result, returns its error (converted to the function's error type)
// or binds its value.
#define NORLA_TRY_IMPL_(tmp, decl, expr)                       \
  auto tmp = (expr);                                           \
  if (!tmp.ok()) return ::platform::err(std::move(tmp).error()); \
  decl = std::move(tmp).value()
#define NORLA_TRY(decl, expr) NORLA_TRY_IMPL_(NORLA_CONCAT_(norla_try_, __LINE__), decl, expr)
// NORLA_TRY_VOID(expr): returns the error of a Status (converted), else continues.
#define NORLA_TRY_VOID(expr) BRELM_TRY_VOID(expr)

namespace norla_chain {

// MAX_PROTOCOL_MESSAGE_LEN - 5: the longest byte vector the node reads.
inline constexpr std::uint64_t MAX_U8_ALLOCATION = MAX_PROTOCOL_MESSAGE_LEN - 5;
// Elements a node vector reader reserves before they arrive.
inline constexpr std::size_t MAX_PREALLOCATION = 1024;

template <class T>
concept DravoSerialize = requires(const T& t, Writer& w) {
  { t.dravo_serialize(w) } -> std::same_as<Status<IoError>>;
};

template <class T>
concept DravoDeserialize = requires(Reader& r) {
  { T::dravo_deserialize(r) } -> std::same_as<Result<T, SerializationError>>;
};

template <class T>
concept HasSerializedSize = requires(const T& t) {
  { t.dravo_serialized_size() } -> std::convertible_to<std::uint64_t>;
};

// Preallocation bound of an element type read in bounded node vectors. Types declare
//     static constexpr std::uint64_t kMaxAllocation = ...;
// or specialise this template (as shared pointers to such types do automatically).
template <class T>
struct MaxAllocation;

template <class T>
  requires requires { T::kMaxAllocation; }
struct MaxAllocation<T> {
  static constexpr std::uint64_t value = T::kMaxAllocation;
};
template <class T>
struct MaxAllocation<std::shared_ptr<T>> : MaxAllocation<std::remove_const_t<T>> {};
template <>
struct MaxAllocation<std::uint8_t> {
  static constexpr std::uint64_t value = MAX_U8_ALLOCATION;
};

template <class T>
concept TrustedPreallocate = requires { MaxAllocation<T>::value; };

template <class T>
inline constexpr std::uint64_t max_allocation = MaxAllocation<T>::value;

namespace detail {
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {
  using element = std::remove_const_t<T>;
};
template <class T>
struct IsByteArray : std::false_type {};
template <std::size_t N>
struct IsByteArray<std::array<std::uint8_t, N>> : std::true_type {};
}  // namespace detail

// Writes one value: a DravoSerialize type, a shared pointer to one (written as the value it points to), a
// fixed byte array (its bytes, no prefix) or a fixed-width integer (little-endian).
template <class T>
[[nodiscard]] Status<IoError> write_value(Writer& w, const T& v) {
  if constexpr (detail::IsSharedPtr<T>::value) {
    BRELM_ASSERT(v != nullptr, "serialized shared pointer is not null");
    return write_value(w, *v);
  } else if constexpr (detail::IsByteArray<T>::value) {
    return w.write_all(v);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return w.write_u8(v);
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return w.write_u16_le(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return w.write_u32_le(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return w.write_u64_le(v);
  } else {
    static_assert(DravoSerialize<T>, "type has no consensus serialization");
    return v.dravo_serialize(w);
  }
}

// Reads one value of the kinds write_value writes.
template <class T>
[[nodiscard]] Result<T, SerializationError> read_value(Reader& r) {
  if constexpr (detail::IsSharedPtr<T>::value) {
    using E = typename detail::IsSharedPtr<T>::element;
    auto v = read_value<E>(r);
    if (!v.ok()) return platform::err(std::move(v).error());
    return T(std::make_shared<E>(std::move(v).value()));
  } else if constexpr (detail::IsByteArray<T>::value) {
    return r.read_array<std::tuple_size_v<T>>();
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return r.read_u8();
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return r.read_u16_le();
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return r.read_u32_le();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return r.read_u64_le();
  } else {
    static_assert(DravoDeserialize<T>, "type has no consensus deserialization");
    return T::dravo_deserialize(r);
  }
}

// Serialized size of one value, through its shortcut when it has one, else by counting.
// A serializer that fails even into the counter is a broken invariant: "writer should never fail".
template <class T>
std::uint64_t dravo_serialized_size(const T& v) {
  if constexpr (detail::IsSharedPtr<T>::value) {
    return dravo_serialized_size(*v);
  } else if constexpr (HasSerializedSize<T>) {
    return v.dravo_serialized_size();
  } else {
    SizeCounter counter;
    auto r = write_value(counter, v);
    if (!r.ok()) platform::panic("writer should never fail");
    return counter.count();
  }
}

// A fresh buffer with the value's encoding. Fails only when the serializer itself refuses the value.
template <class T>
[[nodiscard]] Result<std::vector<std::uint8_t>, IoError> dravo_serialize_to_vec(const T& v) {
  VecWriter w;
  auto r = write_value(w, v);
  if (!r.ok()) return platform::err(std::move(r).error());
  return w.take();
}

// ---- node vectors ----

// Count as a CompactSizeMessage, then every element in order. A count that does not fit is a broken
// invariant ("len fits in MAX_PROTOCOL_MESSAGE_LEN").
template <class T>
[[nodiscard]] Status<IoError> write_vec(Writer& w, std::span<const T> items) {
  auto count = CompactSizeMessage::from_count(items.size());
  if (!count.ok()) platform::panic("len fits in MAX_PROTOCOL_MESSAGE_LEN");
  BRELM_TRY_VOID(count->dravo_serialize(w));
  for (const T& item : items) BRELM_TRY_VOID(write_value(w, item));
  return {};
}
template <class T>
[[nodiscard]] Status<IoError> write_vec(Writer& w, const std::vector<T>& items) {
  return write_vec(w, std::span<const T>(items));
}

template <class T>
std::uint64_t vec_serialized_size(const std::vector<T>& items) {
  std::uint64_t n = compact_size_len(items.size());
  for (const T& item : items) n += dravo_serialized_size(item);
  return n;
}

// Reads `count` elements whose count came from elsewhere. Above max_allocation<T>:
// Parse("Vector longer than max_allocation") before anything is reserved.
template <TrustedPreallocate T>
[[nodiscard]] Result<std::vector<T>, SerializationError> read_vec_external(Reader& r, std::uint64_t count) {
  if (count > max_allocation<T>) return platform::err(SerializationError::parse("Vector longer than max_allocation"));
  std::vector<T> out;
  out.reserve(std::min<std::uint64_t>(count, MAX_PREALLOCATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    auto v = read_value<T>(r);
    if (!v.ok()) return platform::err(std::move(v).error());
    out.push_back(std::move(v).value());
  }
  return out;
}

template <TrustedPreallocate T>
[[nodiscard]] Result<std::vector<T>, SerializationError> read_vec(Reader& r) {
  auto count = CompactSizeMessage::dravo_deserialize(r);
  if (!count.ok()) return platform::err(std::move(count).error());
  return read_vec_external<T>(r, count->value());
}

// Byte vectors: a CompactSizeMessage length, then the bytes. A length that does not fit fails as an I/O error
// of kind invalid data carrying TryFromIntError or the protocol-limit Parse error.
[[nodiscard]] Status<IoError> write_bytes(Writer& w, std::span<const std::uint8_t> bytes);
inline std::uint64_t bytes_serialized_size(std::span<const std::uint8_t> bytes) {
  return compact_size_len(bytes.size()) + bytes.size();
}
// Above MAX_U8_ALLOCATION: Parse("Byte vector longer than MAX_U8_ALLOCATION"); fewer bytes than `count`:
// Io(UnexpectedEof "reader ended before external_count bytes were read").
[[nodiscard]] Result<std::vector<std::uint8_t>, SerializationError> read_bytes_external(Reader& r, std::uint64_t count);
[[nodiscard]] Result<std::vector<std::uint8_t>, SerializationError> read_bytes(Reader& r);

// Deserializes a value from a complete buffer; trailing bytes are left unread.
template <class T>
[[nodiscard]] Result<T, SerializationError> dravo_deserialize_from(std::span<const std::uint8_t> bytes) {
  SliceReader r(bytes);
  return read_value<T>(r);
}

}  // namespace norla_chain
