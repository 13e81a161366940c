#include "norla_rpc/methods/address/convert.hpp"

#include "dravo_address/parse.hpp"
#include "dravo_address/unified.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_rpc/methods/types/z_validate_address/conversion.hpp"
#include "norla_rpc/methods/zavi/parsers.hpp"
#include "platform/panic.hpp"
#include "tesmara/address.hpp"

namespace norla_rpc {

using dravo_address::NetworkType;
using dravo_address::ParsedAddress;
using dravo_address::ParsedAddressKind;
using dravo_address::Typecode;

platform::Result<std::string, ErrorObject> z_convert_tex(std::string_view text,
                                                         const norla_chain::parameters::Network& network) {
  auto parsed = dravo_address::parse_encoded_address(text);
  if (!parsed.ok() || !converts_to_address(parsed.value())) return platform::err(rpc_error(-5, "Invalid address"));
  const ParsedAddress& a = parsed.value();
  const NetworkType node = node_network_type(network);
  if ((a.network == NetworkType::Main) != (node == NetworkType::Main)) return platform::err(rpc_error(-5, "Invalid address"));
  if (a.kind != ParsedAddressKind::P2pkh) return platform::err(rpc_error(-8, "Address is not a transparent p2pkh address"));
  std::array<std::uint8_t, 20> hash{};
  std::copy(a.payload.begin(), a.payload.end(), hash.begin());
  // The node's own kind, not the input's: a test-kind P2PKH on regtest gives a regtest TEX address.
  return dravo_address::encode_parsed_address(ParsedAddress::tex(node, hash));
}

platform::Result<UnifiedReceivers, ErrorObject> z_list_unified_receivers(std::string_view text,
                                                                        const norla_chain::parameters::Network& network) {
  auto decoded = dravo_address::decode_unified_container(text);
  if (!decoded.ok()) return platform::err(rpc_error(0, decoded.error().message()));
  const auto& [kind, container] = decoded.value();
  if (kind != node_network_type(network))
    return platform::err(rpc_error(-5, "Unified address belongs to another network"));

  std::vector<dravo_address::ReceiverItem> receivers;
  for (const auto& item : container.items())
    if (!item.is_metadata()) receivers.push_back(item);
  std::stable_sort(receivers.begin(), receivers.end(),
                   [](const auto& a, const auto& b) { return dravo_address::compare_items(a, b) < 0; });

  UnifiedReceivers out;
  for (const auto& r : receivers) {
    const auto data = r.data();
    switch (r.typecode().kind) {
      case Typecode::Kind::Tesmara: {
        if (data.size() != 43 || !tesmara::TesmaraAddress::from_raw_bytes(std::span<const std::uint8_t, 43>(data.data(), 43)))
          return platform::err(rpc_error(-8, "Unified Address contains an invalid Tesmara receiver"));
        auto single = dravo_address::container_from_items(dravo_address::Revision::R0,
                                                          std::vector<dravo_address::ReceiverItem>{r});
        if (!single.ok()) platform::panic("a single Tesmara receiver is a valid Revision 0 unified address");
        auto encoded = dravo_address::encode_unified_address_string(single.value(), kind);
        if (!encoded.ok()) platform::panic("a single Tesmara receiver is a valid Revision 0 unified address");
        out.tesmara = std::move(encoded).value();
        break;
      }
      case Typecode::Kind::Velmont: {
        auto ok = velmont_address_from_receiver(data);
        if (!ok.ok()) return platform::err(rpc_error(-8, ok.error()));
        std::array<std::uint8_t, 43> raw{};
        std::copy(data.begin(), data.end(), raw.begin());
        out.velmont = dravo_address::encode_parsed_address(ParsedAddress::velmont(kind, raw));
        break;
      }
      case Typecode::Kind::P2pkh:
      case Typecode::Kind::P2sh: {
        std::array<std::uint8_t, 20> hash{};
        std::copy_n(data.begin(), std::min<std::size_t>(data.size(), 20), hash.begin());
        if (r.typecode().kind == Typecode::Kind::P2pkh)
          out.p2pkh = dravo_address::encode_parsed_address(ParsedAddress::p2pkh(kind, hash));
        else
          out.p2sh = dravo_address::encode_parsed_address(ParsedAddress::p2sh(kind, hash));
        break;
      }
      default: break;  // receivers of other typecodes are left out
    }
  }
  return out;
}

}  // namespace norla_rpc
