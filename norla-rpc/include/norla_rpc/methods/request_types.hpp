#pragma once
// Request values of the transparent-address queries and the addnode command. Each address request
// accepts a bare address string or an object; the shapes are tried in a fixed order on the value held
// whole in memory, and a value that fits none gets the single message of its form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/params_error.hpp"

namespace norla_rpc {

struct GetAddressBalanceRequest {
  std::vector<std::string> addresses;
  friend bool operator==(const GetAddressBalanceRequest&, const GetAddressBalanceRequest&) = default;
};

struct GetAddressTxIdsRequest {
  std::vector<std::string> addresses;
  std::optional<std::uint32_t> start;
  std::optional<std::uint32_t> end;
  friend bool operator==(const GetAddressTxIdsRequest&, const GetAddressTxIdsRequest&) = default;
};

struct GetAddressUtxosRequest {
  std::vector<std::string> addresses;
  bool chain_info = false;        // "chainInfo"
  std::uint64_t start_height = 0; // "startHeight"
  std::uint32_t max_entries = 0;  // "maxEntries"
  friend bool operator==(const GetAddressUtxosRequest&, const GetAddressUtxosRequest&) = default;
};

enum class AddNodeCommand : std::uint8_t { Add };

// Read from a value already held in memory; a value of no accepted form is NoVariant, without a position
// (the caller adds it).
[[nodiscard]] platform::Result<GetAddressBalanceRequest, ParamsError> get_address_balance_request_from(const JsonValue& v);
[[nodiscard]] platform::Result<GetAddressTxIdsRequest, ParamsError> get_address_tx_ids_request_from(const JsonValue& v);
[[nodiscard]] platform::Result<GetAddressUtxosRequest, ParamsError> get_address_utxos_request_from(const JsonValue& v);

// Read from JSON text: every failure is Invalid, with the reader's position.
[[nodiscard]] platform::Result<GetAddressBalanceRequest, ParamsError> read_get_address_balance_request(std::string_view json);
[[nodiscard]] platform::Result<GetAddressTxIdsRequest, ParamsError> read_get_address_tx_ids_request(std::string_view json);
[[nodiscard]] platform::Result<GetAddressUtxosRequest, ParamsError> read_get_address_utxos_request(std::string_view json);

}  // namespace norla_rpc
