#pragma once
// ASCII armor: the binary file in padded base64, 64 columns, between begin and end markers. The
// reader detects armor from the first 36 bytes and passes binary input through unchanged.
#include <array>
#include <string>

#include "age/error.hpp"
#include "age_core/io.hpp"

namespace age {

inline constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
inline constexpr std::string_view kArmorEnd = "-----END AGE ENCRYPTED FILE-----";

class ArmoredWriter final : public age_core::Writer {
 public:
  // armored = false: a pass-through writer.
  ArmoredWriter(age_core::Writer& out, bool armored);
  age_core::IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override;
  age_core::IoStatus flush() override { return out_.flush(); }
  // Writes the remaining bytes, the end marker and a final LF.
  [[nodiscard]] age_core::IoStatus finish();

 private:
  age_core::IoStatus emit(std::string_view text);
  age_core::Writer& out_;
  bool armored_;
  bool started_ = false;
  std::vector<std::uint8_t> buf_;
  std::size_t written_ = 0;  // base64 characters written
};

class ArmoredReader final : public age_core::BufReader {
 public:
  explicit ArmoredReader(age_core::BufReader& inner) : inner_(inner) {}
  age_core::IoResult<std::span<const std::uint8_t>> fill_buf() override;
  void consume(std::size_t n) override;
  bool is_armored() const { return state_ == State::Armored; }

 private:
  enum class State { Undetected, Binary, Armored };
  age_core::IoStatus detect();
  age_core::IoStatus next_line();
  age_core::BufReader& inner_;
  State state_ = State::Undetected;
  std::array<std::uint8_t, 48> byte_buf_{};
  std::size_t start_ = 0, end_ = 0;
  std::string line_;
  bool found_short_ = false, found_end_ = false;
};

}  // namespace age
