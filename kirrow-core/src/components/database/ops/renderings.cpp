/*
 * Builds debug strings by plain concatenation, with bytes_debug as the base on which the
 * byte-carrying forms rest. Larger forms nest smaller ones: a parsed unified address renders its
 * container, which renders each receiver in turn. The functions keep no state and report no
 * errors; a value without a form of its own falls back to its raw bytes or a short name.
 */
#include "components/database/ops/renderings.hpp"

#include <array>

namespace kirrow_core::database::ops {

std::string bytes_debug(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The separator goes before each element but the first, so an empty span gives "[]" and the
    // bytes 1, 2 give "[1, 2]".
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

std::string diversifier_debug(const velmont_crypto::Diversifier& d) { return "Diversifier(" + bytes_debug(d.bytes) + ")"; }

namespace {

// The fixed span sizes make the compiler hold callers to 11 and 32 bytes. Both a decoded address
// and a raw payload come through here, which keeps their text identical.
std::string velmont_parts_debug(std::span<const std::uint8_t, 11> d, std::span<const std::uint8_t, 32> pk_d) {
  return "Address { d: Diversifier(" + bytes_debug(d) + "), pk_d: " + bytes_debug(pk_d) + " }";
}

}  // namespace

std::string velmont_address_debug(const velmont_crypto::PaymentAddress& address) {
  return velmont_parts_debug(address.diversifier().bytes, address.pk_d_bytes());
}

std::string receiver_debug(const dravo_address::ReceiverItem& item) {
  using K = dravo_address::DataTypecode::Kind;
  const auto data = bytes_debug(item.data());
  // The pointer is null when the typecode is not a data typecode. That case and the data kinds not
  // listed both end in the Unknown form below.
  if (const auto* dt = item.typecode().data()) switch (dt->kind) {
    case K::P2pkh: return "P2pkh(" + data + ")";
    case K::P2sh: return "P2sh(" + data + ")";
    case K::Velmont: return "Velmont(" + data + ")";
    case K::Tesmara: return "Tesmara(" + data + ")";
    default: break;
  }
  // Unknown data items and metadata items alike carry their number and raw bytes.
  return "Unknown { typecode: " + std::to_string(dravo_address::typecode_value(item.typecode())) + ", data: " + data + " }";
}

std::string unified_address_debug(const dravo_address::UnifiedAddressContainer& address) {
  std::string items = "[";
  bool first = true;
  for (const auto& item : address.items()) {
    items += (first ? "" : ", ") + receiver_debug(item);
    first = false;
  }
  return "Address { revision: " + std::string(dravo_address::revision_name(address.revision())) +
         ", items: " + items + "] }";
}

std::string parsed_address_debug(const dravo_address::ParsedAddress& address) {
  using K = dravo_address::ParsedAddressKind;
  const std::string name(dravo_address::parsed_address_kind_name(address.kind));
  if (address.kind == K::Unified) {
    // Without a container the text is just the name with "(Address)", which avoids dereferencing
    // an empty value.
    return name + "(" + (address.unified ? unified_address_debug(*address.unified) : std::string("Address")) + ")";
  }
  // 43 is 11 diversifier bytes plus 32 key bytes. The size test must precede the subspans, which
  // are undefined on a shorter payload; a Velmont payload of another length prints as a byte list.
  if (address.kind == K::Velmont && address.payload.size() == 43) {
    const std::span<const std::uint8_t> p(address.payload);
    return name + "(" + velmont_parts_debug(p.subspan<0, 11>(), p.subspan<11, 32>()) + ")";
  }
  return name + "(" + bytes_debug(address.payload) + ")";
}

std::string note_value_debug(velmont_crypto::NoteValue v) { return "NoteValue(" + std::to_string(v.inner()) + ")"; }
std::string note_value_debug(tesmara::NoteValue v) { return "NoteValue(" + std::to_string(v.inner()) + ")"; }

std::string pool_type_debug(dravo_protocol::PoolType pool) {
  // Transparent is singled out; the remaining pools share the Shielded wrapper around their
  // display name.
  if (pool == dravo_protocol::PoolType::Transparent) return "Transparent";
  return "Shielded(" + std::string(dravo_protocol::pool_type_display(pool)) + ")";
}

std::string note_id_debug(const dravo_primitives::TxId& txid, dravo_client_backend::ShieldedProtocol protocol,
                          std::uint16_t output_index) {
  return "NoteId { txid: " + txid.to_string() + ", protocol: " + dravo_client_backend::shielded_protocol_name(protocol) +
         ", output_index: " + std::to_string(output_index) + " }";
}

}  // namespace kirrow_core::database::ops
