#pragma once
// The compact record encoding of the PCDT body: LEB128 integers, zigzag for signed values, one presence
// byte per optional value, length-prefixed byte strings, texts, lists and maps, raw fixed-size arrays.
// Records carry no tags: a reader must know the layout.
//
// The reader is sticky: after the first failure every read returns a zero value without consuming
// input, so a record reader can run to its end and check `ok()` once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pcdt/pcdt.hpp"
#include "platform/utf8.hpp"

namespace pcdt::compact {

using i128 = __int128;

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(v); }
  void varint(std::uint64_t v);
  void u128(unsigned __int128 v);
  void i128z(i128 v);  // zigzag
  void boolean(bool b) { out_.push_back(b ? 1 : 0); }
  void raw(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void bytes(std::span<const std::uint8_t> b) {
    varint(b.size());
    raw(b);
  }
  void text(const std::string& s) {
    varint(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }
  void presence(bool present) { out_.push_back(present ? 1 : 0); }

 private:
  std::vector<std::uint8_t>& out_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

  bool ok() const noexcept { return !failure_.has_value(); }
  const std::optional<DecodeFailure>& failure() const noexcept { return failure_; }
  void fail(DecodeFailure::Kind kind, std::string text);
  std::size_t remaining() const noexcept { return in_.size() - pos_; }

  std::uint8_t u8();
  std::uint32_t u32();
  std::uint64_t u64();
  i128 i128z();
  bool boolean();
  // An optional value's presence byte.
  bool presence();
  // A length or an element count, checked against what is left: every element takes at least
  // `min_element_size` bytes, so a count the input cannot hold fails before anything is allocated.
  std::size_t count(std::size_t min_element_size = 1);
  template <std::size_t N>
  std::array<std::uint8_t, N> array() {
    std::array<std::uint8_t, N> a{};
    if (take(N)) std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(pos_ - N), N, a.begin());
    return a;
  }
  std::vector<std::uint8_t> bytes();
  std::string text();
  // An enumeration's variant index.
  std::uint32_t variant() { return u32(); }

 private:
  bool take(std::size_t n);
  void end_of_input();

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::optional<DecodeFailure> failure_;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool valid_utf8(std::span<const std::uint8_t> s) noexcept { return platform::is_valid_utf8(s); }

// ---- generic helpers -------------------------------------------------------------------------------------

template <class T, class F>
void write_optional(Writer& w, const std::optional<T>& v, F&& write) {
  w.presence(v.has_value());
  if (v) write(*v);
}

template <class T, class F>
std::optional<T> read_optional(Reader& r, F&& read) {
  if (!r.presence()) return std::nullopt;
  T v = read();
  if (!r.ok()) return std::nullopt;
  return v;
}

template <class T, class F>
void write_list(Writer& w, const std::vector<T>& v, F&& write) {
  w.varint(v.size());
  for (const auto& e : v) write(e);
}

template <class T, class F>
std::vector<T> read_list(Reader& r, F&& read, std::size_t min_element_size = 1) {
  std::vector<T> out;
  const std::size_t n = r.count(min_element_size);
  out.reserve(n);
  for (std::size_t i = 0; i < n && r.ok(); ++i) out.push_back(read());
  if (!r.ok()) out.clear();
  return out;
}

// Maps are written in ascending bytewise key order (std::map's order for byte arrays and strings);
// when a key comes twice, the later value replaces the earlier one.
template <class K, class V, class FK, class FV>
void write_map(Writer& w, const std::map<K, V>& m, FK&& write_key, FV&& write_value) {
  w.varint(m.size());
  for (const auto& [k, v] : m) {
    write_key(k);
    write_value(v);
  }
}

template <class K, class V, class FK, class FV>
std::map<K, V> read_map(Reader& r, FK&& read_key, FV&& read_value) {
  std::map<K, V> out;
  const std::size_t n = r.count(2);
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    K k = read_key();
    V v = read_value();
    if (r.ok()) out.insert_or_assign(std::move(k), std::move(v));
  }
  if (!r.ok()) out.clear();
  return out;
}

}  // namespace pcdt::compact
