/*
 * Validates address text against the node's network and writes address results as JSON. Both
 * validators parse the text, filter by address kind, compare networks and only then produce the
 * output text; a failure at one of these steps returns an empty response, and only a network
 * mismatch is logged. The write methods leave out optional members that hold no value.
 */
#include "norla_rpc/methods/types/address_results.hpp"

#include "dravo_address/parse.hpp"

namespace norla_rpc {

using dravo_address::ParsedAddressKind;
using dravo_protocol::NetworkType;

namespace {

// The return after the switch covers a value outside the enumerators.
std::string_view network_name(NetworkType t) {
  switch (t) {
    case NetworkType::Main: return "Mainnet";
    case NetworkType::Test: return "Testnet";
    case NetworkType::Regtest: return "Regtest";
  }
  return "Mainnet";
}

std::string_view network_name(AddressNetwork::Kind k) {
  switch (k) {
    case AddressNetwork::Kind::Mainnet: return "Mainnet";
    case AddressNetwork::Kind::Testnet: return "Testnet";
    case AddressNetwork::Kind::Regtest: return "Regtest";
  }
  return "Mainnet";
}

NetworkType as_type(AddressNetwork::Kind k) {
  switch (k) {
    case AddressNetwork::Kind::Mainnet: return NetworkType::Main;
    case AddressNetwork::Kind::Testnet: return NetworkType::Test;
    case AddressNetwork::Kind::Regtest: return NetworkType::Regtest;
  }
  return NetworkType::Main;
}

// Echoes the caller's text unless pinned_production is set. In that case the reencode hook is used
// if there is one, otherwise the address library's encoder. An empty result makes the validators
// return an empty response.
std::optional<std::string> output_text(std::string_view input, const dravo_address::ParsedAddress& parsed,
                                       const AddressNetwork& network) {
  if (!network.pinned_production) return std::string(input);
  if (network.reencode) return network.reencode(parsed);
  return dravo_address::encode_parsed_address(parsed);
}

}  // namespace

ValidateAddressResponse validate_address(std::string_view text, const AddressNetwork& network, const AddressLog& log) {
  auto parsed = dravo_address::parse_encoded_address(text);
  if (!parsed.ok()) return {};
  const auto& a = parsed.value();
  // Only the transparent kinds go further; shielded and unified addresses get the empty response
  // without a log entry.
  if (a.kind != ParsedAddressKind::P2pkh && a.kind != ParsedAddressKind::P2sh && a.kind != ParsedAddressKind::Tex) return {};
  bool matches;
  if (network.pinned_production) matches = a.network == NetworkType::Test;
  else if (network.kind == AddressNetwork::Kind::Mainnet) matches = a.network == NetworkType::Main;
  else matches = a.network != NetworkType::Main;
  if (!matches) {
    // The log callback is optional and must be tested before the call.
    if (log)
      log("norla_rpc::methods::types::validate_address",
          "invalid address in validateaddress RPC: Norla's configured network must match address network",
          {{"network", network.name.empty() ? std::string(network_name(network.kind)) : network.name},
           {"address_network", network_name(a.network)}});
    return {};
  }
  auto out = output_text(text, a, network);
  if (!out) return {};
  // Only P2sh counts as a script; Tex addresses are reported with false, like P2pkh.
  return {true, std::move(out), a.kind == ParsedAddressKind::P2sh};
}

// Accepts more kinds than validate_address but is stricter on networks: the address network must
// equal the node's, apart from the regtest adjustment below. A testnet node therefore refuses a
// regtest address here, while validate_address without pinned_production accepts it.
ZValidateAddressResponse z_validate_address(std::string_view text, const AddressNetwork& network, const AddressLog& log) {
  auto parsed = dravo_address::parse_encoded_address(text);
  if (!parsed.ok()) return {};
  const auto& a = parsed.value();
  ZValidateAddressType type;
  bool transparent = false;
  switch (a.kind) {
    case ParsedAddressKind::Mulvec: return {};
    case ParsedAddressKind::Velmont: type = ZValidateAddressType::Velmont; break;
    case ParsedAddressKind::Unified: type = ZValidateAddressType::Unified; break;
    case ParsedAddressKind::P2pkh:
    // Tex has no type of its own in the response and is reported as P2pkh.
    case ParsedAddressKind::Tex: type = ZValidateAddressType::P2pkh, transparent = true; break;
    case ParsedAddressKind::P2sh: type = ZValidateAddressType::P2sh, transparent = true; break;
    default: return {};
  }
  // On a regtest node a Velmont address must be a regtest one, while a P2pkh address must carry
  // the testnet encoding.
  NetworkType node = as_type(network.kind);
  // Transparent encodings have no regtest form.
  if (transparent && node == NetworkType::Regtest) node = NetworkType::Test;
  if (a.network != node) {
    // The message names the configured network, not the adjusted one, so a regtest node refusing a
    // mainnet P2pkh address still logs Regtest.
    if (log)
      log("norla_rpc::methods::types::z_validate_address",
          "invalid address network in z_validateaddress RPC: address is for " + std::string(network_name(a.network)) +
              " but Norla is on " + std::string(network_name(network.kind)),
          {{"network", network_name(network.kind)}, {"address_network", network_name(a.network)}});
    return {};
  }
  auto out = output_text(text, a, network);
  if (!out) return {};
  // The closing false is what write emits as "ismine" for an accepted address.
  return {true, std::move(out), type, false};
}

void ValidateAddressResponse::write(JsonWriter& w) const {
  w.begin_object();
  w.key("isvalid"), w.boolean(is_valid);
  // The comma operator ties the key and its value to the one condition; splitting them into two
  // statements without braces would write a value with no key.
  if (address) w.key("address"), w.string(*address);
  if (is_script) w.key("isscript"), w.boolean(*is_script);
  w.end_object();
}

void ZValidateAddressResponse::write(JsonWriter& w) const {
  // Indexed by the enum's numeric value, so the order must follow the declaration of
  // ZValidateAddressType.
  static constexpr const char* kTypes[] = {"p2pkh", "p2sh", "velmont", "unified"};
  w.begin_object();
  w.key("isvalid"), w.boolean(is_valid);
  if (address) w.key("address"), w.string(*address);
  if (address_type) w.key("address_type"), w.string(kTypes[static_cast<int>(*address_type)]);
  if (is_mine) w.key("ismine"), w.boolean(*is_mine);
  w.end_object();
}

void UnifiedReceivers::write(JsonWriter& w) const {
  w.begin_object();
  if (tesmara) w.key("tesmara"), w.string(*tesmara);
  if (velmont) w.key("velmont"), w.string(*velmont);
  if (p2pkh) w.key("p2pkh"), w.string(*p2pkh);
  if (p2sh) w.key("p2sh"), w.string(*p2sh);
  w.end_object();
}

void AddressBalance::write(JsonWriter& w) const {
  w.begin_object();
  w.key("balance"), w.uint(balance);
  w.key("received"), w.uint(received);
  w.end_object();
}

void AddressUtxo::write(JsonWriter& w) const {
  w.begin_object();
  w.key("address"), w.string(address);
  // The true flag writes the bytes in reverse, the usual display order for transaction ids; the
  // script below keeps its stored order.
  w.key("txid"), w.hex(txid, true);
  w.key("outputIndex"), w.uint(output_index);
  w.key("script"), w.hex(script);
  w.key("satoshis"), w.uint(satoshis);
  w.key("height"), w.uint(height);
  if (coinbase) w.key("coinbase"), w.boolean(*coinbase);
  w.end_object();
}

// The result has two shapes: a bare array of outputs, or, when chain_info is set, an object
// wrapping that array together with a block hash and height. The lambda keeps the array identical
// in both.
void GetAddressUtxosResponse::write(JsonWriter& w) const {
  auto list = [&] {
    w.begin_array();
    for (const auto& u : utxos) u.write(w);
    w.end_array();
  };
  if (!chain_info) {
    list();
    return;
  }
  w.begin_object();
  w.key("utxos");
  list();
  w.key("hash"), w.hex(chain_info->first, true);
  w.key("height"), w.uint(chain_info->second);
  w.end_object();
}

}  // namespace norla_rpc
