#pragma once
// Results of getpbtcaddressbalance and getpbtcstate. Nested values the method builds arrive as JSON values
// and are written as they are.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norla_rpc/json.hpp"

namespace norla_rpc {

struct GetZaviAddressBalanceResponse {
  std::uint64_t balance_units = 0;
  std::uint32_t height = 0;
  std::string blockhash;
  std::string policy_id;
  void write(JsonWriter& w) const;
};

struct ZaviUtxo {
  std::string id;
  std::string address;
  std::uint64_t sats = 0;
};

struct PrivatePoolState {
  std::uint8_t version = 0;
  std::uint32_t activation_height = 0;
  std::string policy_id;
  bool active = false;
  std::optional<std::string> tree_root;
  std::optional<std::uint64_t> private_units;
  std::optional<std::uint64_t> commitment_count;
  std::optional<std::string> deposit_right_root;
  std::optional<std::uint64_t> deposit_right_count;
  void write(JsonWriter& w) const;
};

struct BitcoinAncestor {
  std::uint32_t height = 0;
  std::string hash;
  std::string chainwork;
  std::uint32_t bits = 0;
};

struct SpvV2State {
  std::vector<BitcoinAncestor> bitcoin_ancestors;  // left out when empty
  std::string policy_id;
  std::uint32_t activation_height = 0;
  bool frozen = false;
  std::uint32_t first_bitcoin_height = 0;
  std::uint32_t bitcoin_height = 0;
  std::uint32_t bitcoin_time = 0;
  std::string bitcoin_blockhash;
  std::string bitcoin_chainwork;
  std::string mode;
  std::optional<bool> bitcoin_header_known;     // null when absent
  std::optional<JsonValue> multisig_deposits;   // null when absent
  std::optional<JsonValue> private_deposits;    // null when absent
  void write(JsonWriter& w) const;
};

// Every key is written; absent values as null.
struct GetZaviStateResponse {
  std::uint64_t liabilities_sats = 0;
  std::optional<JsonValue> withdrawal;
  std::optional<JsonValue> reserve_utxo;
  std::optional<PrivatePoolState> private_pool;
  std::uint32_t height = 0;
  std::string blockhash;
  std::string policy_id;
  std::uint64_t balance_units = 0;
  std::vector<ZaviUtxo> utxos;
  std::optional<std::string> next_after;
  std::optional<bool> bitcoin_outpoint_used;
  std::optional<SpvV2State> spv_v2;
  void write(JsonWriter& w) const;
};

}  // namespace norla_rpc
