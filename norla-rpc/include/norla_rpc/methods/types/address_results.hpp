#pragma once
// Address validation (validateaddress, z_validateaddress) and the address results (z_listunifiedreceivers,
// getaddressbalance, getaddressutxos).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/types/block_results.hpp"
#include "platform/log.hpp"

namespace dravo_address {
struct ParsedAddress;
}

namespace norla_rpc {

struct ValidateAddressResponse {
  bool is_valid = false;
  std::optional<std::string> address;
  std::optional<bool> is_script;
  void write(JsonWriter& w) const;
  friend bool operator==(const ValidateAddressResponse&, const ValidateAddressResponse&) = default;
};

enum class ZValidateAddressType : std::uint8_t { P2pkh, P2sh, Velmont, Unified };

struct ZValidateAddressResponse {
  bool is_valid = false;
  std::optional<std::string> address;
  std::optional<ZValidateAddressType> address_type;
  std::optional<bool> is_mine;
  void write(JsonWriter& w) const;
  friend bool operator==(const ZValidateAddressResponse&, const ZValidateAddressResponse&) = default;
};

// The node's network as the validation compares it.
struct AddressNetwork {
  enum class Kind : std::uint8_t { Mainnet, Testnet, Regtest };
  Kind kind = Kind::Mainnet;
  bool pinned_production = false;  // a test-kind network with its own parameters
  // The node's own text of a parsed address on the pinned production network; nullopt when it has none.
  std::function<std::optional<std::string>(const dravo_address::ParsedAddress&)> reencode;
  std::string name;  // the node network's display name for the mismatch event; the kind's name when empty
};

// A network mismatch is reported here (info level) with its message and fields; never an RPC error.
using AddressLog = std::function<void(std::string_view target, std::string_view message,
                                      std::initializer_list<platform::log::Field> fields)>;

ValidateAddressResponse validate_address(std::string_view text, const AddressNetwork& network, const AddressLog& log = {});
ZValidateAddressResponse z_validate_address(std::string_view text, const AddressNetwork& network,
                                            const AddressLog& log = {});

struct UnifiedReceivers {
  std::optional<std::string> tesmara, velmont, p2pkh, p2sh;
  void write(JsonWriter& w) const;
};

struct AddressBalance {
  std::uint64_t balance = 0;
  std::uint64_t received = 0;
  void write(JsonWriter& w) const;
};

struct AddressUtxo {
  std::string address;
  Hash32 txid{};  // internal order
  std::uint32_t output_index = 0;
  std::vector<std::uint8_t> script;
  std::uint64_t satoshis = 0;
  std::uint32_t height = 0;
  std::optional<bool> coinbase;  // only in the wallet summary
  void write(JsonWriter& w) const;
};

struct GetAddressUtxosResponse {
  std::vector<AddressUtxo> utxos;
  // With chain information: the best block the outputs were read at.
  std::optional<std::pair<Hash32, std::uint32_t>> chain_info;
  void write(JsonWriter& w) const;
};

}  // namespace norla_rpc
