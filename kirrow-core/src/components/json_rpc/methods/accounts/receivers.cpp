// z_listunifiedreceivers: the receivers of a unified address, each encoded on its own for the network.
#include <string>
#include <vector>

#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_address/parse.hpp"
#include "dravo_keys/address.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;

// Breaks a unified address into its receivers and encodes each one as an address string of its
// own. Text that does not parse as an encoded address is answered with AddressOrKeyRejected; one
// that parses but does not decode for this network, or decodes to another kind of address, is
// answered with BadParameter. The registered handler opens a wallet connection on each call
// because the network that governs decoding and encoding comes from it.
OperationResult z_listunifiedreceivers(const dravo_protocol::WalletNetwork& network, std::string_view text) {
  if (!dravo_address::parse_encoded_address(text)) return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, "Invalid address"));
  const auto decoded = dravo_keys::decode_address_for_network(network, text);
  const auto* ua = decoded ? std::get_if<dravo_keys::UnifiedAddress>(&*decoded) : nullptr;
  if (!ua) return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "Address is not a unified address"));
  std::vector<std::pair<std::string, JsonValue>> m;
  using Kind = dravo_transparent::TransparentAddress::Kind;
  // A key appears in the answer just when the address carries that receiver, so a caller must
  // expect absent keys, not nulls.
  if (ua->transparent)
    m.emplace_back(ua->transparent->kind == Kind::PublicKeyHash ? "p2pkh" : "p2sh",
                   json_string(dravo_transparent::encode_transparent_address(*ua->transparent, network)));
  if (ua->velmont)
    m.emplace_back("velmont",
                   json_string(dravo_keys::encode_address_for_network(dravo_keys::WalletAddress(*ua->velmont), network)));
  if (ua->tesmara) m.emplace_back("tesmara", json_string(tesmara_only_unified_address(*ua->tesmara, network)));
  return JsonValue(json_object(std::move(m)));
}

platform::Status<MethodRegistrationError> add_receiver_methods(MethodSet& base_rpc,
                                                               std::shared_ptr<const BaseRpcState> state) {
  return base_rpc.add(*find_declaration("z_listunifiedreceivers"), [state](BoundParams& p) -> OperationResult {
    auto conn = state->wallet_connection();
    if (!conn) return platform::err(conn.error());
    // An absent parameter becomes an empty string and takes the same path through the address
    // checks as any other text.
    return z_listunifiedreceivers((*conn)->network(), p.take<std::string>(0).value_or(std::string()));
  });
}

}  // namespace kirrow_core::json_rpc
