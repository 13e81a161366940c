#pragma once
// Light mode: a line server on the standard streams for a wallet without a chain of its own. Each
// request line is one JSON request tagged by "op"; each answer line is {"ok":true,"result":...} or
// {"error":"...","ok":false}.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_kinds.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "zavi_engine/hex_fields.hpp"
#include "zavi_engine/light_headers.hpp"

namespace zavi_engine::light {

inline constexpr std::size_t kMaxRequestLine = 4'001'024;  // newline included

struct Point {
  std::string txid;
  std::uint32_t vout = 0;
};

// The six requests; only the members of the named op are set.
struct Request {
  enum class Op { Packheaders, Unpackheaders, Headers, Block, Txinventory, Match };
  Op op = Op::Packheaders;
  std::vector<std::string> headers;  // packheaders, unpackheaders, headers
  std::uint32_t height = 0;          // headers
  std::vector<std::string> context;  // headers
  std::string raw;                   // block, txinventory
  bool details = false;              // block
  bool compact_header = false;       // block
  std::string hash;                  // match
  std::string filter;                // match
  std::vector<std::string> scripts;  // match
  std::vector<Point> outpoints;      // match
};

[[nodiscard]] Result<Request> parse_light_request(std::string_view line);
// `clock` is the header checks' local clock.
[[nodiscard]] Result<platform::json::JsonValue> handle_light_request(std::string_view line,
                                                                     Clock clock = system_clock_seconds);

enum class HeaderForm { Pack, Unpack };
[[nodiscard]] Result<platform::json::JsonValue> convert_headers(const std::vector<std::string>& headers, HeaderForm form);

// Strict fixed-size lower-case hex fields: the engine's one canonical form.
using zavi_engine::parse_hex25;
using zavi_engine::parse_hex32;

// Block filters.
std::array<std::uint8_t, 4> light_filter_fingerprint(const Bytes32& block_hash, std::uint8_t tag,
                                                     std::span<const std::uint8_t> item);
[[nodiscard]] Result<Bytes32> transaction_merkle_root(const std::vector<Bytes32>& txids);
[[nodiscard]] Result<platform::json::JsonValue> scan_light_block(std::string_view raw, bool details, bool compact_header);
[[nodiscard]] Result<bool> match_light_filter(std::string_view hash, std::string_view filter,
                                              const std::vector<std::string>& scripts,
                                              const std::vector<Point>& outpoints);

// Transaction inventory.
[[nodiscard]] Result<platform::json::JsonValue> classify_transaction(std::string_view raw);

// Why the light-mode loop stops early; `code` is the system's error number, shown as the system's text.
namespace light_loop_error {
struct Read {
  static constexpr std::string_view kName = "Read";
  int code = 0;
  std::string message() const;
  std::string debug() const { return "Read { code: " + std::to_string(code) + " }"; }
};
struct TooLong {
  static constexpr std::string_view kName = "TooLong";
  std::string message() const { return "light request exceeds size limit"; }
};
struct Write {
  static constexpr std::string_view kName = "Write";
  int code = 0;
  std::string message() const;
  std::string debug() const { return "Write { code: " + std::to_string(code) + " }"; }
};
}  // namespace light_loop_error
using LightLoopError =
    platform::ErrorKinds<light_loop_error::Read, light_loop_error::TooLong, light_loop_error::Write>;

// The light-mode loop over two file descriptors; returns the fatal error, if any. Reads are bounded to
// one byte past the line bound, so an over-long line is never read to its end.
[[nodiscard]] platform::Status<LightLoopError> run_light_loop(int in_fd, int out_fd);

}  // namespace zavi_engine::light
