#pragma once
// The wallet's client of its node's JSON-RPC interface. Reads go over connections kept open between calls
// (shared by the client's copies, any thread); the credential a connection carries is formed when it is
// opened, re-reading the node's cookie file and checking that the node that wrote it still runs. A kept
// connection that the node has closed (it stopped, or restarted with a new cookie) or whose answer is a
// failure is dropped, and a read it could not carry goes again on a new one. A send has a connection of its
// own, opened with the credential read afresh, and dropped after its answer.
//
// The credential goes as HTTP Basic over plain HTTP, as the node speaks it; `create` warns when the
// address is not a loopback address. The credential never appears in an error text or a log line.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_primitives/transaction.hpp"
#include "kirrow_chain/chain_error.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace kirrow_chain {

inline constexpr std::chrono::milliseconds kValidatorRpcTimeout{60'000};
inline constexpr std::size_t kValidatorRpcMaxBody = 10'485'760;
inline constexpr const char* kValidatorRpcLogTarget = "kirrow_chain::rpc";

// The production Brelm genesis block hash in the node's display form.
std::string_view pinned_genesis_hash();

// The failure of a node call as the wallet's error kinds see it: Generic for transport, decoding and node
// errors, Init for the start-up checks. `source` is the framework's (or the named) error text.
struct ValidatorRpcError {
  enum class Kind : std::uint8_t { Generic, Init };
  Kind kind = Kind::Generic;
  std::string source;
  std::optional<std::int32_t> rpc_code;  // the node's JSON-RPC error code, when it answered with one
  bool unanswered = false;                // the exchange itself failed: no connection, or no whole answer
  const std::string& message() const { return source; }
};
template <class T>
using RpcResult = platform::Result<T, ValidatorRpcError>;

struct ValidatorTip {
  std::uint32_t blocks = 0;
  std::string bestblockhash;
};

struct NetworkUpgradeInfo {
  std::string name;
  std::uint32_t activationheight = 0;
  std::string status;
};

struct BlockchainInfo {
  // Keyed by the node's consensus branch id text.
  std::map<std::string, NetworkUpgradeInfo> upgrades;
};

struct ValidatorRpcAuth;
struct ValidatorRpcConnections;

// Connections kept open at most, and how long one may stay idle (well below the node's own idle limit,
// so that a kept connection is seldom found closed).
inline constexpr std::size_t kValidatorRpcKeptConnections = 4;
inline constexpr std::chrono::seconds kValidatorRpcKeptIdle{30};

class ValidatorRpcClient {
 public:
  // With `cookie_path` the cookie file is the credential and `user` and `password` are ignored; otherwise
  // Basic of "user:password", an absent one counting as empty. Cannot fail.
  static ValidatorRpcClient create(std::string validator_address, std::optional<std::string> user,
                                   std::optional<std::string> password,
                                   std::optional<std::filesystem::path> cookie_path);

  const std::string& url() const { return url_; }
  bool uses_cookie() const;
  // Whether the configured host is a loopback address (checked once, at `create`).
  bool is_loopback() const { return loopback_; }

  // Request time-out (tests shorten it).
  std::chrono::milliseconds timeout = kValidatorRpcTimeout;

  [[nodiscard]] RpcResult<ValidatorTip> get_blockchain_info() const;
  // The same tip from `getbestblockheightandhash`, height and hash read together: for a caller that needs
  // only the tip, as the rest of `getblockchaininfo` costs the node milliseconds a call.
  [[nodiscard]] RpcResult<ValidatorTip> get_best_block_height_and_hash() const;
  [[nodiscard]] RpcResult<BlockchainInfo> get_network_upgrades() const;
  [[nodiscard]] RpcResult<std::string> get_block_hash(std::uint32_t height) const;
  // `getblockhash` 0 must answer exactly the pinned genesis hash text (Init
  // "Validator is not on the pinned Brelm PoW chain" otherwise).
  [[nodiscard]] RpcResult<platform::Unit> ensure_pinned_chain() const;
  [[nodiscard]] RpcResult<std::string> send_raw_transaction(std::string_view hex) const;
  // On the pinned Brelm chain the pinned-chain check comes first. A call that got no answer (the node not
  // reachable, or the exchange broken off) is `SourceUnavailable`: the transaction may or may not have
  // reached the node. Every other failure is `Backend`; the node's error answer to `sendrawtransaction`
  // carries the node's error code. Success answers the node's result: its transaction id text when it
  // is text, else the result as JSON text.
  [[nodiscard]] platform::Result<std::string, ChainError> broadcast_transaction(
      const dravo_primitives::TransactionData& tx, bool pinned_brelm_chain) const;
  [[nodiscard]] RpcResult<std::vector<std::string>> get_raw_mempool() const;
  // The raw transaction's hexadecimal text, undecoded (the non-verbose form).
  [[nodiscard]] RpcResult<std::string> get_raw_transaction(std::string_view txid) const;

  // The "Basic ..." header value as a new connection would send it (re-reading the cookie).
  [[nodiscard]] RpcResult<std::string> authorization_header() const;

 private:
  ValidatorRpcClient() = default;
  // `kept`: a read, which may go over a kept connection and, when that connection turns out closed, be sent
  // again on a new one. Otherwise the call has a connection of its own.
  [[nodiscard]] RpcResult<platform::json::JsonValue> call(ValidatorRpcError::Kind kind, std::string_view method,
                                                         std::string_view params_json, bool kept = true) const;
  std::string url_;
  bool loopback_ = true;
  std::shared_ptr<const ValidatorRpcAuth> auth_;
  std::shared_ptr<ValidatorRpcConnections> connections_;
};

// The readers of the node's results (outside input: every shape is checked).
[[nodiscard]] RpcResult<ValidatorTip> decode_validator_tip(const platform::json::JsonValue& result);
// {"height": n, "hash": [32 bytes in internal order]}; the tip's hash in display form.
[[nodiscard]] RpcResult<ValidatorTip> decode_best_block_height_and_hash(const platform::json::JsonValue& result);
[[nodiscard]] RpcResult<BlockchainInfo> decode_blockchain_info(const platform::json::JsonValue& result);
[[nodiscard]] RpcResult<std::vector<std::string>> decode_raw_mempool(const platform::json::JsonValue& result);

// The pinned-chain comparison: exactly 64 characters, byte for byte the pinned text.
bool is_pinned_genesis_text(std::string_view text, std::string_view pinned);
// The credential text of a cookie file's content: trimmed, "__cookie__:" dropped when the trimmed text is
// longer than 10 characters and starts with it, then "__cookie__:" joined again and Base64-encoded.
std::string cookie_credential(std::string_view file_content);

}  // namespace kirrow_chain
