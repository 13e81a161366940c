#pragma once
// Wiping secrets that no owning type holds: a value computed on the stack (a scalar, a point, a key
// block) or a buffer owned by someone else (a line read from a file, a decoded header, a seed).
//
// Both wipe through secure_wipe, which the compiler cannot drop, on every exit path. Neither can be
// copied: a copy would be a second secret with a lifetime of its own. A held value may be moved (to be
// returned from the step that computed it); the source is wiped. A guard cannot be moved: it would
// wipe what it no longer watches.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/secure.hpp"

namespace platform {

// A value that holds a secret and is wiped when the holder goes. T is a plain value (no pointers to
// elsewhere): its bytes are the secret.
template <class T>
class Wiped {
  static_assert(std::is_trivially_copyable_v<T>, "only a plain value can be wiped in place");

 public:
  T v{};

  Wiped() = default;
  explicit Wiped(const T& x) noexcept : v(x) {}
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  Wiped(Wiped&& o) noexcept : v(o.v) { secure_wipe(&o.v, sizeof o.v); }
  Wiped& operator=(Wiped&& o) noexcept {
    if (this != &o) {
      v = o.v;
      secure_wipe(&o.v, sizeof o.v);
    }
    return *this;
  }
  ~Wiped() { secure_wipe(&v, sizeof v); }
};

// Wipes a buffer it does not own when the scope ends, however it ends. The extent is taken at the end,
// so a container that grew meanwhile is wiped in full: a string up to its capacity (an earlier, longer
// content may sit past its size), a vector's elements, a span or a plain object as given.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& s) noexcept : target_(&s), wipe_(&wipe_string) {}
  template <class T>
  explicit WipeOnExit(std::vector<T>& v) noexcept : target_(&v), wipe_(&wipe_vector<T>) {
    static_assert(std::is_trivially_copyable_v<T>);
  }
  explicit WipeOnExit(std::span<std::uint8_t> b) noexcept : target_(b.data()), size_(b.size()), wipe_(&wipe_bytes) {}
  // A plain object: a buffer on the stack, a key block, a struct of scalars.
  template <class T>
    requires(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !requires(T& t) { t.wipe(); })
  explicit WipeOnExit(T& object) noexcept : target_(&object), size_(sizeof(T)), wipe_(&wipe_bytes) {}
  // An owning type that knows how to wipe itself (its `wipe()`).
  template <class T>
    requires requires(T& t) { t.wipe(); }
  explicit WipeOnExit(T& owner) noexcept : target_(&owner), wipe_(&wipe_owner<T>) {}

  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe_(target_, size_); }

 private:
  static void wipe_bytes(void* p, std::size_t n) noexcept { secure_wipe(p, n); }
  static void wipe_string(void* p, std::size_t) noexcept {
    auto& s = *static_cast<std::string*>(p);
    secure_wipe(s.data(), s.capacity());
  }
  template <class T>
  static void wipe_vector(void* p, std::size_t) noexcept {
    auto& v = *static_cast<std::vector<T>*>(p);
    if (!v.empty()) secure_wipe(v.data(), v.size() * sizeof(T));
  }
  template <class T>
  static void wipe_owner(void* p, std::size_t) noexcept {
    static_cast<T*>(p)->wipe();
  }

  void* target_;
  std::size_t size_ = 0;
  void (*wipe_)(void*, std::size_t) noexcept;
};

}  // namespace platform
