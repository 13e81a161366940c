#pragma once
// Helpers of the state storage suites: hex byte strings, panic capture, temporary directories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/hex.hpp"
#include "platform/panic.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace disk_test {

using Bytes = std::vector<std::uint8_t>;

// "00 00 01" or "000001" -> bytes.
inline Bytes hex(std::string text) {
  std::string compact;
  for (char c : text)
    if (c != ' ' && c != '|') compact += c;
  Bytes out;
  for (std::size_t i = 0; i + 1 < compact.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(compact.substr(i, 2), nullptr, 16)));
  return out;
}

template <class B>
Bytes bytes_of(const B& b) {
  return Bytes(b.begin(), b.end());
}

// The panic message of f, or "<no panic>".
template <class F>
std::string panic_message(F&& f) {
  try {
    f();
  } catch (const platform::Panic& p) {
    return p.what();
  }
  return "<no panic>";
}

#define EXPECT_PANIC_WITH(stmt, text) EXPECT_THAT(::disk_test::panic_message([&] { (void)(stmt); }), ::testing::HasSubstr(text))

// The shared test directory, with TMPDIR pointing into it while it lives, so ephemeral and secondary
// directories are created (and cleaned up) inside it.
class TempDir : public platform::test_support::TempDir {
 public:
  TempDir() : platform::test_support::TempDir("norla-state-test") {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_tmpdir_ = old;
    std::filesystem::create_directories(tmp());
    ::setenv("TMPDIR", tmp().c_str(), 1);
  }
  ~TempDir() {
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  std::filesystem::path tmp() const { return path() / "tmp"; }

 private:
  std::optional<std::string> old_tmpdir_;
};

}  // namespace disk_test
