/*
 * Answers two address requests. Both parse the given text, compare its network with the node's and
 * turn bad input into an RPC error, while a panic is kept for an encoding step that fails after
 * its input has passed the checks. The first request re-encodes the hash of a transparent P2PKH
 * address as a TEX address. The second splits a unified address into its receivers, checks the
 * shielded ones and writes each supported receiver as an address of its own.
 */
#include "norla_rpc/methods/address/convert.hpp"

#include "dravo_address/parse.hpp"
#include "dravo_address/unified.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transparent/address.hpp"
#include "norla_rpc/methods/types/z_validate_address/conversion.hpp"
#include "norla_rpc/methods/zavi/parsers.hpp"
#include "platform/panic.hpp"
#include "tesmara/address.hpp"

namespace norla_rpc {

using dravo_address::NetworkType;
using dravo_address::ParsedAddress;
using dravo_address::ParsedAddressKind;
using dravo_address::Typecode;
using dravo_address::DataTypecode;

platform::Result<std::string, ErrorObject> z_convert_tex(std::string_view text,
                                                         const norla_chain::parameters::Network& network) {
  auto parsed = dravo_address::parse_encoded_address(text);
  // Text that does not parse, and an address of a kind with no conversion, get the same -5 answer.
  // The -8 further down is for an address that is valid here but not P2PKH.
  if (!parsed.ok() || !converts_to_address(parsed.value())) return platform::err(rpc_error(-5, "Invalid address"));
  const ParsedAddress& a = parsed.value();
  const NetworkType node = node_network_type(network);
  // Only main against not-main is compared. A test address therefore passes on a regtest node,
  // while a main address is refused there.
  if ((a.network == NetworkType::Main) != (node == NetworkType::Main)) return platform::err(rpc_error(-5, "Invalid address"));
  if (a.kind != ParsedAddressKind::P2pkh) return platform::err(rpc_error(-8, "Address is not a transparent p2pkh address"));
  std::array<std::uint8_t, 20> hash{};
  std::copy(a.payload.begin(), a.payload.end(), hash.begin());
  // The node's own kind, not the input's: a test-kind P2PKH on regtest gives a regtest TEX address.
  return dravo_address::encode_parsed_address(ParsedAddress::tex(node, hash));
}

namespace {

norla_chain::transparent::NetworkKind receiver_network_kind(NetworkType t) {
  switch (t) {
    case NetworkType::Main: return norla_chain::transparent::NetworkKind::Mainnet;
    case NetworkType::Test: return norla_chain::transparent::NetworkKind::Testnet;
    case NetworkType::Regtest: return norla_chain::transparent::NetworkKind::Regtest;
  }
  return norla_chain::transparent::NetworkKind::Mainnet;
}

}  // namespace

// Each single receiver is shown through the chain's payment-address text of its parsed form.
platform::Result<UnifiedReceivers, ErrorObject> z_list_unified_receivers(std::string_view text,
                                                                        const norla_chain::parameters::Network& network) {
  auto decoded = dravo_address::decode_unified_container(text);
  if (!decoded.ok()) return platform::err(rpc_error(0, decoded.error().message()));
  const auto& [kind, container] = decoded.value();
  // The match is exact here, unlike in z_convert_tex: a test unified address is refused on a
  // regtest node.
  if (kind != node_network_type(network))
    return platform::err(rpc_error(-5, "Unified address belongs to another network"));

  std::vector<dravo_address::ReceiverItem> receivers;
  for (const auto& item : container.items())
    if (!item.is_metadata()) receivers.push_back(item);
  // The first bad receiver ends the request, so this order decides which error the caller sees
  // when several are bad.
  std::stable_sort(receivers.begin(), receivers.end(),
                   [](const auto& a, const auto& b) { return dravo_address::compare_items(a, b) < 0; });

  UnifiedReceivers out;
  for (const auto& r : receivers) {
    const auto data = r.data();
    // Metadata items were dropped above, which is why the data typecode is dereferenced without a
    // check.
    switch (r.typecode().data()->kind) {
      case DataTypecode::Kind::Tesmara: {
        // The length test must come first, because the fixed-size span may only be built over 43
        // bytes. The parsed address is used just as a validity check; the original item is what
        // gets encoded.
        if (data.size() != 43 || !tesmara::TesmaraAddress::from_raw_bytes(std::span<const std::uint8_t, 43>(data.data(), 43)))
          return platform::err(rpc_error(-8, receiver_error::InvalidTesmara{}.message()));
        auto single = dravo_address::container_from_items(dravo_address::Revision::R0,
                                                          std::vector<dravo_address::ReceiverItem>{r});
        // The receiver has already passed its check, so a failure from here on counts as a bug in
        // the node and not as bad input.
        if (!single.ok()) platform::panic("a single Tesmara receiver is a valid Revision 0 unified address");
        auto encoded = dravo_address::encode_unified_address_string(single.value(), kind);
        if (!encoded.ok()) platform::panic("a single Tesmara receiver is a valid Revision 0 unified address");
        out.tesmara = std::move(encoded).value();
        break;
      }
      case DataTypecode::Kind::Velmont: {
        // Only the verdict of this call is used. The address below is built from the raw receiver
        // bytes.
        auto ok = velmont_address_from_receiver(data);
        if (!ok.ok()) return platform::err(rpc_error(-8, ok.error().message()));
        norla_chain::transparent::ParsedAddress single;
        single.kind = norla_chain::transparent::ParsedAddress::Kind::Velmont;
        single.network_kind = receiver_network_kind(kind);
        std::copy(data.begin(), data.end(), single.velmont.begin());
        out.velmont = norla_chain::transparent::payment_address(single);
        break;
      }
      case DataTypecode::Kind::P2pkh:
      case DataTypecode::Kind::P2sh: {
        // Both transparent kinds share this branch, and the flag picks the address kind as well as
        // the output field.
        const bool p2pkh = r.typecode().is(DataTypecode::Kind::P2pkh);
        norla_chain::transparent::ParsedAddress single;
        single.transparent.kind = p2pkh ? norla_chain::transparent::TransparentAddress::Kind::PayToPublicKeyHash
                                        : norla_chain::transparent::TransparentAddress::Kind::PayToScriptHash;
        single.transparent.network_kind = receiver_network_kind(kind);
        std::copy_n(data.begin(), std::min<std::size_t>(data.size(), 20), single.transparent.hash.begin());
        (p2pkh ? out.p2pkh : out.p2sh) = norla_chain::transparent::payment_address(single);
        break;
      }
      default: break;  // receivers of other typecodes are left out
    }
  }
  return out;
}

}  // namespace norla_rpc
