#pragma once
// Owned secret bytes: keys, seeds, chain codes and every value derived from them.
//
// The bytes are wiped (secure_wipe, which the compiler cannot drop) when the holder is released, when it
// is assigned over, and when it is moved from. There is no operator==: equality of secrets is ct_equal,
// whose time does not depend on where the bytes differ. The stream form never shows the bytes, so a
// secret in a log line or a test failure message prints as a placeholder.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/panic.hpp"
#include "platform/secret_memory.hpp"
#include "platform/secure.hpp"

namespace platform {

template <std::size_t N>
class SecretBytes {
 public:
  static constexpr std::size_t kSize = N;

  // All zeros.
  SecretBytes() noexcept = default;
  explicit SecretBytes(std::span<const std::uint8_t, N> b) noexcept { std::copy(b.begin(), b.end(), b_.begin()); }
  explicit SecretBytes(const std::array<std::uint8_t, N>& b) noexcept : b_(b) {}
  // From a temporary (a derivation's result): the temporary is wiped too.
  explicit SecretBytes(std::array<std::uint8_t, N>&& b) noexcept : b_(b) { secure_wipe(b.data(), N); }
  // The caller checked the length; another length is a broken invariant.
  static SecretBytes from_span(std::span<const std::uint8_t> b) {
    if (b.size() != N) panic("secret of the wrong length");
    SecretBytes s;
    std::copy(b.begin(), b.end(), s.b_.begin());
    return s;
  }
  // Takes the bytes of `b` and wipes `b`.
  static SecretBytes take(std::array<std::uint8_t, N>& b) noexcept {
    SecretBytes s(b);
    secure_wipe(b.data(), N);
    return s;
  }

  SecretBytes(const SecretBytes&) noexcept = default;
  SecretBytes& operator=(const SecretBytes& o) noexcept {
    b_ = o.b_;
    return *this;
  }
  SecretBytes(SecretBytes&& o) noexcept : b_(o.b_) { o.wipe(); }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      b_ = o.b_;
      o.wipe();
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  void wipe() noexcept { secure_wipe(b_.data(), N); }

  // Access for the code that computes with the secret; never for printing or comparing.
  const std::array<std::uint8_t, N>& expose() const noexcept { return b_; }
  std::array<std::uint8_t, N>& expose_mut() noexcept { return b_; }
  const std::uint8_t* data() const noexcept { return b_.data(); }
  std::uint8_t* data() noexcept { return b_.data(); }
  std::span<const std::uint8_t, N> span() const noexcept { return b_; }
  std::span<std::uint8_t, N> span_mut() noexcept { return b_; }
  static constexpr std::size_t size() noexcept { return N; }

  bool ct_equal(const SecretBytes& o) const noexcept { return platform::ct_equal(b_.data(), o.b_.data(), N); }
  bool ct_equal(std::span<const std::uint8_t, N> o) const noexcept {
    return platform::ct_equal(b_.data(), o.data(), N);
  }

  friend bool operator==(const SecretBytes&, const SecretBytes&) = delete;
  template <class Os>
  friend Os& operator<<(Os& os, const SecretBytes&) {
    os << "SecretBytes<" << N << ">(..)";
    return os;
  }

 private:
  std::array<std::uint8_t, N> b_{};
};

// Secret bytes whose length is known only at run time (seeds, file keys, plaintext key material, a
// decrypted file read in chunks). A moved-from value is empty. Growing moves the bytes into a new buffer and
// wipes the old one, so no copy is left behind; the whole capacity is wiped on release. The buffer comes
// from the locked pages that core dumps leave out (secret_memory.hpp).
class SecretVec {
 public:
  SecretVec() noexcept = default;
  // n zero bytes.
  explicit SecretVec(std::size_t n) : p_(static_cast<std::uint8_t*>(secret_alloc(n))), n_(n), cap_(n) {}
  explicit SecretVec(std::span<const std::uint8_t> b) : SecretVec(b.size()) {
    std::copy(b.begin(), b.end(), p_);
  }
  SecretVec(const SecretVec& o) : SecretVec(o.span()) {}
  SecretVec& operator=(const SecretVec& o) {
    if (this != &o) *this = SecretVec(o);
    return *this;
  }
  SecretVec(SecretVec&& o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_) {
    o.p_ = nullptr;
    o.n_ = o.cap_ = 0;
  }
  SecretVec& operator=(SecretVec&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_;
      n_ = o.n_;
      cap_ = o.cap_;
      o.p_ = nullptr;
      o.n_ = o.cap_ = 0;
    }
    return *this;
  }
  ~SecretVec() { release(); }

  const std::uint8_t* data() const noexcept { return p_; }
  std::uint8_t* data() noexcept { return p_; }
  std::size_t size() const noexcept { return n_; }
  std::size_t capacity() const noexcept { return cap_; }
  bool empty() const noexcept { return n_ == 0; }
  std::span<const std::uint8_t> span() const noexcept { return {p_, n_}; }
  std::span<std::uint8_t> span_mut() noexcept { return {p_, n_}; }
  std::uint8_t& operator[](std::size_t i) noexcept { return p_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return p_[i]; }

  // Room for `n` bytes without another move.
  void reserve(std::size_t n) {
    if (n <= cap_) return;
    auto* grown = static_cast<std::uint8_t*>(secret_alloc(n));
    if (n_) std::copy(p_, p_ + n_, grown);
    secret_free(p_, cap_);
    p_ = grown;
    cap_ = n;
  }
  void append(std::span<const std::uint8_t> b) {
    if (b.empty()) return;
    if (b.size() > cap_ - n_) reserve(std::max(n_ + b.size(), cap_ * 2));
    std::copy(b.begin(), b.end(), p_ + n_);
    n_ += b.size();
  }
  // Wipes the bytes and empties the value; the buffer is kept for reuse.
  void wipe() noexcept {
    if (p_) secure_wipe(p_, cap_);
    n_ = 0;
  }

  // False for different lengths (the length is not secret); otherwise constant time in the bytes.
  bool ct_equal(std::span<const std::uint8_t> o) const noexcept {
    return o.size() == n_ && platform::ct_equal(p_, o.data(), n_);
  }
  bool ct_equal(const SecretVec& o) const noexcept { return ct_equal(o.span()); }

  friend bool operator==(const SecretVec&, const SecretVec&) = delete;
  template <class Os>
  friend Os& operator<<(Os& os, const SecretVec& v) {
    os << "SecretVec(" << v.n_ << " bytes)";
    return os;
  }

 private:
  void release() noexcept {
    secret_free(p_, cap_);  // wipes
    p_ = nullptr;
    n_ = cap_ = 0;
  }
  std::uint8_t* p_ = nullptr;
  std::size_t n_ = 0;
  std::size_t cap_ = 0;
};

// A secret text: a password, a cookie, an authorisation header. Held on the heap, so a move hands the
// buffer over and leaves no bytes behind (a short std::string keeps its bytes in place when moved from);
// wiped when released or assigned over. A copy is a second secret, wiped on its own. There is no
// conversion to std::string and no operator==; the stream form prints a placeholder.
class SecretString {
 public:
  SecretString() noexcept = default;
  explicit SecretString(std::string_view s) : bytes_(as_bytes(s)) {}
  // Takes the text and wipes the source string, whatever its length.
  explicit SecretString(std::string&& s) : bytes_(as_bytes(s)) {
    secure_wipe(s.data(), s.capacity());
    s.clear();
  }
  explicit SecretString(const char* s) : SecretString(std::string_view(s)) {}

  // The text for the code that sends or checks it; never for printing.
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_.span(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  void wipe() noexcept { bytes_ = SecretVec(); }

  // False for different lengths (the length is not secret); otherwise constant time in the bytes.
  bool ct_equal(std::string_view o) const noexcept { return bytes_.ct_equal(as_bytes(o)); }
  bool ct_equal(const SecretString& o) const noexcept { return bytes_.ct_equal(o.bytes_); }

  friend bool operator==(const SecretString&, const SecretString&) = delete;
  template <class Os>
  friend Os& operator<<(Os& os, const SecretString& s) {
    os << "SecretString(" << s.size() << " bytes)";
    return os;
  }

 private:
  static std::span<const std::uint8_t> as_bytes(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }
  SecretVec bytes_;
};

}  // namespace platform
