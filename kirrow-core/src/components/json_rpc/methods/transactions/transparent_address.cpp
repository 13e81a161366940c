// validateaddress and z_converttex: transparent addresses of the wallet's network, decoded once.
#include <string>
#include "platform/hex.hpp"
#include <vector>

#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_transparent/address.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;

namespace {
// Decodes the caller's text against the network of a pooled connection and answers from the
// decoded address, never from the text itself. The two bodies treat bad input differently:
// validation reports it as an ordinary result, while conversion returns an error. Both handlers
// take a connection first, so a pool failure is reported as an error even for validation.
std::string hex_of(std::span<const std::uint8_t> bytes) { return platform::hex_encode(bytes); }
}  // namespace

// The result type has no room for an error: text that does not decode yields an object holding
// `isvalid` alone. Otherwise the address is encoded again from its decoded form, and the script is
// derived from that same form.
JsonValue validateaddress(const dravo_protocol::WalletNetwork& network, std::string_view text) {
  auto a = dravo_transparent::decode_transparent_address(network, text);
  if (!a) return json_object({{"isvalid", json_bool(false)}});
  return json_object(
      {{"isvalid", json_bool(true)},
       {"address", json_string(dravo_transparent::encode_transparent_address(*a, network))},
       {"scriptPubKey", json_string(hex_of(dravo_transparent::transparent_address_script_bytes(*a).bytes))},
       {"isscript", json_bool(a->kind == dravo_transparent::TransparentAddress::Kind::ScriptHash)}});
}

OperationResult z_converttex(const dravo_protocol::WalletNetwork& network, std::string_view text) {
  auto a = dravo_transparent::decode_transparent_address(network, text);
  if (!a) return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, i18n::localize("err-rpc-convert-tex-invalid-address")));
  // The kind is tested after decoding so that a valid script address gets its own error, distinct
  // from the one for unreadable text. Only a public key hash can go on.
  if (a->kind != dravo_transparent::TransparentAddress::Kind::PublicKeyHash)
    return platform::err(legacy_rpc_error(LegacyCode::BadParameter, i18n::localize("err-rpc-convert-tex-not-p2pkh")));
  // The hash is carried over unchanged; only the encoding around it differs.
  return JsonValue(json_string(dravo_keys::encode_address_for_network(dravo_keys::TexAddress{a->hash}, network)));
}

platform::Status<MethodRegistrationError> add_transparent_address_methods(MethodSet& base_rpc,
                                                                          std::shared_ptr<const BaseRpcState> state) {
  // The network comes with the pooled connection, which goes back to the pool with the answer.
  if (auto s = base_rpc.add(*find_declaration("validateaddress"),
                            [state](BoundParams& p) -> OperationResult {
                              auto conn = state->wallet_connection();
                              if (!conn) return platform::err(conn.error());
                              // A missing argument is handed on as empty text, leaving the
                              // decision to the decoder.
                              return validateaddress((*conn)->network(), p.take<std::string>(0).value_or(""));
                            });
      !s.ok())
    return s;
  return base_rpc.add(*find_declaration("z_converttex"), [state](BoundParams& p) -> OperationResult {
    auto conn = state->wallet_connection();
    if (!conn) return platform::err(conn.error());
    return z_converttex((*conn)->network(), p.take<std::string>(0).value_or(""));
  });
}

}  // namespace kirrow_core::json_rpc
