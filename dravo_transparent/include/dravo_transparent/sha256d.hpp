#pragma once
// A reading adapter that feeds every byte it delivers into a SHA-256 state, for double-SHA-256 digests of
// what a reader consumes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "platform/result.hpp"
#include "platform/sha256.hpp"

namespace dravo_transparent {

// Source: `platform::Result<std::size_t, E> read(std::span<std::uint8_t>)` returning the bytes delivered.
template <class Source>
class Sha256dReader {
 public:
  explicit Sha256dReader(Source& source) : source_(source) {}

  // Reads from the source, then absorbs exactly the bytes delivered; a failed read absorbs nothing.
  auto read(std::span<std::uint8_t> buf) {
    auto r = source_.read(buf);
    if (r.ok()) hash_.update(buf.first(r.value()));
    return r;
  }
  // SHA-256 of the SHA-256 of everything read so far (the adapter keeps absorbing afterwards).
  std::array<std::uint8_t, 32> sha256d() const {
    platform::Sha256 copy = hash_;
    const auto first = copy.finalize();
    return platform::sha256(first);
  }

 private:
  Source& source_;
  platform::Sha256 hash_;
};

// A byte slice followed by a length-limited remainder of another source, read part after part.
template <class Rest>
class ChainedSource {
 public:
  ChainedSource(std::span<const std::uint8_t> first, Rest& rest, std::size_t rest_limit)
      : first_(first), rest_(rest), limit_(rest_limit) {}
  auto read(std::span<std::uint8_t> buf) -> decltype(std::declval<Rest&>().read(buf)) {
    if (!first_.empty()) {
      const std::size_t n = std::min(buf.size(), first_.size());
      std::copy_n(first_.begin(), n, buf.begin());
      first_ = first_.subspan(n);
      return n;
    }
    auto r = rest_.read(buf.first(std::min(buf.size(), limit_)));
    if (r.ok()) limit_ -= r.value();
    return r;
  }

 private:
  std::span<const std::uint8_t> first_;
  Rest& rest_;
  std::size_t limit_;
};

}  // namespace dravo_transparent
