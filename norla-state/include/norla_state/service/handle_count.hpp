#pragma once
// The live handles of one shared resource, counted by the handles themselves. A handle that must act as "the
// last one" (shut the resource down when it goes) asks this count rather than a shared pointer's reference
// count, which also counts internal holders and is only a snapshot: `release` tells exactly one of several
// handles dropped at once that it was the last, and `count` is exact for the caller's own handle because
// only a live handle can make another.
#include <atomic>
#include <memory>

namespace norla_state::service {

class HandleCount {
 public:
  // Counts nothing: a handle without the resource.
  HandleCount() = default;
  // The count of a newly made resource, held by its first handle.
  static HandleCount first() {
    HandleCount h;
    h.n_ = std::make_shared<std::atomic<long>>(1);
    return h;
  }
  HandleCount(const HandleCount& o) noexcept : n_(o.n_) {
    if (n_) n_->fetch_add(1, std::memory_order_relaxed);
  }
  HandleCount(HandleCount&& o) noexcept : n_(std::move(o.n_)) {}
  HandleCount& operator=(const HandleCount& o) noexcept {
    if (this != &o) {
      HandleCount copy(o);
      release();
      n_ = std::move(copy.n_);
    }
    return *this;
  }
  HandleCount& operator=(HandleCount&& o) noexcept {
    if (this != &o) {
      release();
      n_ = std::move(o.n_);
    }
    return *this;
  }
  ~HandleCount() { release(); }

  // The live handles, this one included; 0 for a handle that counts nothing.
  long count() const noexcept { return n_ ? n_->load(std::memory_order_acquire) : 0; }
  // Drops this handle's share; true for the one handle that was the last.
  bool release() noexcept {
    if (!n_) return false;
    const bool last = n_->fetch_sub(1, std::memory_order_acq_rel) == 1;
    n_.reset();
    return last;
  }

 private:
  std::shared_ptr<std::atomic<long>> n_;
};

}  // namespace norla_state::service
