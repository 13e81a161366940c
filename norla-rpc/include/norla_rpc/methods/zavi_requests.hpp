#pragma once
// Request records of the zAVI queries. Strict: any key that names no field is refused. Each record reads
// from an object (by key) or from an array (by position in declaration order).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/params_error.hpp"

namespace norla_rpc {

struct GetZaviAddressBalanceRequest {
  std::vector<std::string> addresses;
  friend bool operator==(const GetZaviAddressBalanceRequest&, const GetZaviAddressBalanceRequest&) = default;
};

struct GetZaviBitcoinOutpoint {
  std::string txid;
  std::uint32_t vout = 0;
  friend bool operator==(const GetZaviBitcoinOutpoint&, const GetZaviBitcoinOutpoint&) = default;
};

struct GetZaviStateRequest {
  std::optional<std::string> withdrawal;
  std::optional<GetZaviBitcoinOutpoint> withdrawal_anchor;
  bool bitcoin_ancestors = false;
  bool private_deposits = false;
  std::optional<std::uint32_t> private_deposits_after;
  bool private_pool = false;
  std::vector<std::string> addresses;
  std::optional<std::string> after;
  std::optional<std::uint16_t> limit;
  std::optional<GetZaviBitcoinOutpoint> bitcoin_outpoint;
  std::optional<std::string> bitcoin_header_hash;
  std::optional<std::string> at_blockhash;
  friend bool operator==(const GetZaviStateRequest&, const GetZaviStateRequest&) = default;
};

// Read from a reader positioned at the value; failures carry the reader's position.
[[nodiscard]] platform::Result<GetZaviAddressBalanceRequest, ParamsError> read_zavi_address_balance_request(JsonReader& r);
[[nodiscard]] platform::Result<GetZaviBitcoinOutpoint, ParamsError> read_zavi_bitcoin_outpoint(JsonReader& r);
[[nodiscard]] platform::Result<GetZaviStateRequest, ParamsError> read_zavi_state_request(JsonReader& r);

// Whole-text forms (only white space may follow the value).
[[nodiscard]] platform::Result<GetZaviAddressBalanceRequest, ParamsError> read_zavi_address_balance_request(std::string_view json);
[[nodiscard]] platform::Result<GetZaviStateRequest, ParamsError> read_zavi_state_request(std::string_view json);

}  // namespace norla_rpc
