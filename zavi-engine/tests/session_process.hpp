#pragma once
// A wallet session held open with the real zavi-engine: bytes written on its input, reply lines read one
// by one, and at the end its exit status and standard error. Plus a chain of blocks on the production
// genesis for the session's scans.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavi_engine::testing {

class EngineSession {
 public:
  EngineSession();
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // Writes all of it in one write where the pipe allows (false once the engine stopped reading).
  bool send(std::string_view bytes);
  // The next reply line without its line feed; "" at the end of the output.
  std::string line();
  std::string ask(std::string_view request_line) {
    send(request_line);
    return line();
  }
  // Writes the opening line, reads {"opened":true}, writes the seed.
  std::string open(std::string_view opening_line, std::string_view seed);

  struct Ending {
    int status = -1;
    std::string rest;  // output lines not read yet
    std::string err;
  };
  // Closes the engine's input and waits for it.
  Ending finish();

 private:
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string pending_;
};

inline constexpr std::string_view kWalletSession = "{\"op\":\"wallet-session\",\"wallet\":\"brelm\"}\n";
inline constexpr std::string_view kViewSession = "{\"op\":\"light-view-session\",\"wallet\":\"brelm\"}\n";
inline constexpr std::string_view kSignSession = "{\"op\":\"light-sign-session\",\"wallet\":\"brelm\"}\n";

std::string test_seed(char fill = '\x01');

// Blocks built on the production genesis, each with the genesis coinbase as its one transaction.
struct TestChain {
  std::vector<std::vector<std::uint8_t>> blocks;  // blocks[i] is at height i + 1
  std::vector<std::string> tips;                  // display hex; tips[0] the genesis
};
TestChain build_test_chain(int count);
// The hex text item of a block (its line feed included).
std::string text_item(const std::vector<std::uint8_t>& block);

// {"from_height":F,"from_tip":FT,"height":H,"tip":T<extra>} and a line feed.
std::string scan_line(std::uint32_t from, std::string_view from_tip, std::uint64_t to, std::string_view tip,
                      std::string_view extra = "");

}  // namespace zavi_engine::testing
