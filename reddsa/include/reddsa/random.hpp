#pragma once
// Where signing draws its 80 bytes and batch verification its coefficients.
#include <cstdint>
#include <span>

namespace reddsa {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's random source; a failing source stops the process.
class OsRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

// A process-wide OsRandom (it holds no state).
RandomSource& os_random();

}  // namespace reddsa
