/*
 * Keeps secret bytes and text in standard containers and overwrites their storage through
 * platform::secure_wipe before it is freed or refilled. Destruction and both assignments go
 * through wipe(), which covers the capacity and not just the size. The two classes differ on
 * moves: the byte buffer hands over its allocation, while the text is copied and its source wiped.
 */
#pragma once
// Byte and text buffers for key material: wiped (whole capacity) before their memory is released.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secure.hpp"

namespace age_core {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : v_(n, 0) {}
  explicit SecretBytes(std::span<const std::uint8_t> b) : v_(b.begin(), b.end()) {}
  SecretBytes(const SecretBytes& o) : v_(o.v_) {}
  SecretBytes& operator=(const SecretBytes& o) {
    // Wiping must come first, since the assignment may free or overwrite the old buffer; the
    // self-check keeps x = x from erasing its own value.
    if (this != &o) { wipe(); v_ = o.v_; }
    return *this;
  }
  // Move construction of a vector takes over the allocation, so no second copy of the bytes
  // arises.
  SecretBytes(SecretBytes&& o) noexcept : v_(std::move(o.v_)) {}
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) { wipe(); v_ = std::move(o.v_); }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() { return v_.data(); }
  const std::uint8_t* data() const { return v_.data(); }
  std::size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  std::span<std::uint8_t> span() { return v_; }
  std::span<const std::uint8_t> span() const { return v_; }
  std::uint8_t& operator[](std::size_t i) { return v_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return v_[i]; }
  // Grows without leaving unwiped copies behind.
  void append(std::span<const std::uint8_t> b) {
    // A plain insert could reallocate and free the old block unwiped, so growth is done by hand.
    // With 30 bytes held, capacity 32 and 10 more to add, 40 > 32 reserves 80, and the insert
    // below then fits in place.
    if (v_.size() + b.size() > v_.capacity()) {
      std::vector<std::uint8_t> n;
      n.reserve((v_.size() + b.size()) * 2);
      n.insert(n.end(), v_.begin(), v_.end());
      wipe();
      v_ = std::move(n);
    }
    v_.insert(v_.end(), b.begin(), b.end());
  }
  void wipe() {
    // Bytes past size() may be left from longer earlier contents, hence the capacity.
    if (v_.capacity()) platform::secure_wipe(v_.data(), v_.capacity());
    v_.clear();
  }

 private:
  std::vector<std::uint8_t> v_;
};

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view s) : s_(s) {}
  SecretString(const SecretString& o) : s_(o.s_) {}
  SecretString& operator=(const SecretString& o) {
    if (this != &o) { wipe(); s_ = o.s_; }
    return *this;
  }
  SecretString(SecretString&& o) noexcept { swap_in(o); }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) { wipe(); swap_in(o); }
    return *this;
  }
  ~SecretString() { wipe(); }
  std::string_view view() const { return s_; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(s_.data()), s_.size()};
  }
  bool empty() const { return s_.empty(); }
  void wipe() {
    platform::secure_wipe(s_.data(), s_.capacity());
    s_.clear();
  }

 private:
  // Moving a short string copies its bytes: wipe the source explicitly.
  void swap_in(SecretString& o) {
    s_.reserve(o.s_.capacity());
    s_.assign(o.s_);
    o.wipe();
  }
  std::string s_;
};

}  // namespace age_core
