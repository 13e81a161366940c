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

#include "brelm_zavi/withdrawal.hpp"
#include "norla_chain/serialization/error.hpp"
#include "norla_chain/serialization/io_error.hpp"
#include "platform/debug_text.hpp"
#include "platform/error_kinds.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "zavi_engine/hex_fields.hpp"
#include "zavi_engine/light_headers.hpp"

namespace zavi_engine::light {

// Why a light request is refused. `message()` is the text the answer line's "error" carries.
namespace light_error {
// The request line is not JSON, or not one of the six requests.
struct Request {
  static constexpr std::string_view kName = "Request";
  platform::JsonError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Request(" + error.debug() + ")"; }
};
struct Header {
  static constexpr std::string_view kName = "Header";
  LightHeaderError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Header(" + error.debug() + ")"; }
};
struct Hex {
  static constexpr std::string_view kName = "Hex";
  platform::HexError error;
  std::string message() const { return error.message(); }
};
struct HexField {
  static constexpr std::string_view kName = "HexField";
  HexFieldError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "HexField(" + error.debug() + ")"; }
};
// A block's transaction count that does not read.
struct Count {
  static constexpr std::string_view kName = "Count";
  norla_chain::SerializationError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Count(" + error.debug() + ")"; }
};
// A transaction that does not read.
struct Transaction {
  static constexpr std::string_view kName = "Transaction";
  norla_chain::IoError error;
  std::string message() const { return error.message; }
  std::string debug() const { return "Transaction(" + error.debug() + ")"; }
};
// No headers, or more than 32, to pack or unpack.
struct CompactRange {
  static constexpr std::string_view kName = "CompactRange";
  std::string message() const { return "invalid compact range"; }
};
struct CompactHeaderLength {
  static constexpr std::string_view kName = "CompactHeaderLength";
  std::string message() const { return "invalid compact header length"; }
};
// A header to pack that is not a whole raw header.
struct PackInput {
  static constexpr std::string_view kName = "PackInput";
  std::string message() const { return "invalid header"; }
};
struct CompactProof {
  static constexpr std::string_view kName = "CompactProof";
  std::string message() const { return "invalid compact proof"; }
};
struct BlockSize {
  static constexpr std::string_view kName = "BlockSize";
  std::string message() const { return "invalid light block size"; }
};
struct TransactionCount {
  static constexpr std::string_view kName = "TransactionCount";
  std::string message() const { return "invalid transaction count"; }
};
struct CoinbasePosition {
  static constexpr std::string_view kName = "CoinbasePosition";
  std::string message() const { return "invalid coinbase position"; }
};
// Bytes after the last transaction, or a Merkle root other than the header's.
struct Commitment {
  static constexpr std::string_view kName = "Commitment";
  std::string message() const { return "block does not match its transaction commitment"; }
};
struct EmptyMerkleTree {
  static constexpr std::string_view kName = "EmptyMerkleTree";
  std::string message() const { return "empty Brelm transaction Merkle tree"; }
};
struct MutatedMerkleTree {
  static constexpr std::string_view kName = "MutatedMerkleTree";
  std::string message() const { return "mutated Brelm transaction Merkle tree"; }
};
// Not a whole number of sorted 4-byte entries below the bound.
struct FilterSize {
  static constexpr std::string_view kName = "FilterSize";
  std::string message() const { return "invalid light filter size"; }
};
struct FilterOrder {
  static constexpr std::string_view kName = "FilterOrder";
  std::string message() const { return "invalid light filter order"; }
};
struct ScriptNotP2pkh {
  static constexpr std::string_view kName = "ScriptNotP2pkh";
  std::string message() const { return "expected public P2PKH script"; }
};
struct TransactionSize {
  static constexpr std::string_view kName = "TransactionSize";
  std::string message() const { return "invalid transaction size"; }
};
// Trailing bytes, another branch, or a Velmont or Tesmara bundle.
struct UnsupportedTransaction {
  static constexpr std::string_view kName = "UnsupportedTransaction";
  std::string message() const { return "unsupported Brelm transaction"; }
};
// A carrier's withdrawal message that does not parse.
struct Withdrawal {
  static constexpr std::string_view kName = "Withdrawal";
  brelm_zavi::WithdrawalMessageError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Withdrawal(" + error.debug() + ")"; }
};
// The rule of the relayed transaction shapes that a transaction breaks.
enum class ShapeFault : std::uint8_t {
  ServiceCarrierScript,
  BitcoinHeaders,
  NotDepositProof,
  DepositEncoding,
  IneligibleServiceCarrier,
  BtcPoolCarrier,
  UnexpectedBtcCarrier,
  BtcTransferCarrier,
  PaymentSize,
  MissingTransparent,
  NotSpending,
  TransactionVersion,
  HarvenelShape,
  MissingFee,
  TransparentPoolShape,
  BtcCarrier,
  BrelmPoolPayment,
};
struct Shape {
  static constexpr std::string_view kName = "Shape";
  ShapeFault fault = ShapeFault::BrelmPoolPayment;
  std::string_view what() const;
  std::string message() const { return std::string(what()); }
  std::string debug() const { return "Shape(" + platform::debug_quoted(what()) + ")"; }
};
struct UnsupportedOp {
  static constexpr std::string_view kName = "UnsupportedOp";
  std::string message() const { return "unsupported light operation"; }
};
}  // namespace light_error
using LightError = platform::ErrorKinds<
    light_error::Request, light_error::Header, light_error::Hex, light_error::HexField, light_error::Count,
    light_error::Transaction,
    light_error::CompactRange, light_error::CompactHeaderLength, light_error::PackInput, light_error::CompactProof,
    light_error::BlockSize, light_error::TransactionCount, light_error::CoinbasePosition, light_error::Commitment,
    light_error::EmptyMerkleTree, light_error::MutatedMerkleTree, light_error::FilterSize, light_error::FilterOrder,
    light_error::ScriptNotP2pkh, light_error::TransactionSize, light_error::UnsupportedTransaction,
    light_error::Withdrawal, light_error::Shape, light_error::UnsupportedOp>;
template <class T>
using Result = platform::Result<T, LightError>;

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

// Field failures are `Data` errors placed at the end of the request object.
[[nodiscard]] platform::Result<Request, platform::JsonError> parse_light_request(std::string_view line);
// `clock` is the header checks' local clock (the system clock without one).
[[nodiscard]] Result<platform::json::JsonValue> handle_light_request(std::string_view line,
                                                                     const platform::Clock& clock);
[[nodiscard]] Result<platform::json::JsonValue> handle_light_request(std::string_view line);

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
