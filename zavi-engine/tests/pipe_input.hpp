#pragma once
// Test input for the engine's buffered reader: a pipe already holding the data, its write end closed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string_view>

namespace zavi_engine::testing {

// The buffered input over a pipe holding `data` (the write end closed, so the data ends there).
class PipeInput {
 public:
  explicit PipeInput(std::string_view data) {
    int fds[2];
    if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
    if (::write(fds[1], data.data(), data.size()) != static_cast<ssize_t>(data.size())) ADD_FAILURE() << "write";
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~PipeInput() { ::close(fd_); }
  PipeInput(const PipeInput&) = delete;
  PipeInput& operator=(const PipeInput&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace zavi_engine::testing
