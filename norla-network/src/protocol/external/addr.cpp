/*
 * Reads and writes peer addresses in three wire layouts: the entry of an addr message, the address
 * inside a version message, and the addrv2 entry. The first two share a fixed address part of 16
 * address bytes and a port. The third names its network and carries an address of variable length,
 * so it can hold a network the node does not handle. Readers stop at the first error, and field
 * order in each writer must match its reader.
 */
#include "norla_network/protocol/external/addr.hpp"

namespace norla_network {

using norla_chain::CompactSize64;
using norla_chain::CompactSizeMessage;

namespace {

// The port is big-endian, unlike the little-endian integers around it: bytes 0x20 0x29 give
// 0x2029, which is 8233.
Result<std::uint16_t, SerializationError> read_port(Reader& r) {
  NORLA_TRY(auto b, r.read_array<2>());
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

Status<IoError> write_port(Writer& w, std::uint16_t port) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
  return w.write_all(b);
}

// Consumes 18 bytes: 16 of address and 2 of port. There is no family field, so from_wire has to
// tell IPv4 from IPv6 by the bytes alone.
Result<PeerSocketAddr, SerializationError> read_wire_addr(Reader& r) {
  NORLA_TRY(auto ip, r.read_array<16>());
  NORLA_TRY(const std::uint16_t port, read_port(r));
  return PeerSocketAddr::from_wire(ip, port);
}

Status<IoError> write_wire_addr(Writer& w, const PeerSocketAddr& a) {
  BRELM_TRY_VOID(w.write_all(a.wire_bytes()));
  return write_port(w, a.port);
}

}  // namespace

Status<IoError> AddrV1::dravo_serialize(Writer& w) const {
  BRELM_TRY_VOID(untrusted_last_seen.dravo_serialize(w));
  BRELM_TRY_VOID(w.write_u64_le(untrusted_services.bits()));
  return write_wire_addr(w, addr);
}

Result<AddrV1, SerializationError> AddrV1::dravo_deserialize(Reader& r) {
  AddrV1 a;
  NORLA_TRY(a.untrusted_last_seen, DateTime32::dravo_deserialize(r));
  NORLA_TRY(const std::uint64_t services, r.read_u64_le());
  a.untrusted_services = PeerServices::from_bits_truncate(services);
  NORLA_TRY(a.addr, read_wire_addr(r));
  return a;
}

// Same layout as AddrV1 without the leading time.
Status<IoError> AddrInVersion::dravo_serialize(Writer& w) const {
  BRELM_TRY_VOID(w.write_u64_le(untrusted_services.bits()));
  return write_wire_addr(w, addr);
}

Result<AddrInVersion, SerializationError> AddrInVersion::dravo_deserialize(Reader& r) {
  AddrInVersion a;
  NORLA_TRY(const std::uint64_t services, r.read_u64_le());
  a.untrusted_services = PeerServices::from_bits_truncate(services);
  NORLA_TRY(a.addr, read_wire_addr(r));
  return a;
}

Status<IoError> AddrV2::dravo_serialize(Writer& w) const {
  // An entry without an address keeps no trace of its network id or bytes, so there is nothing
  // that could be written back.
  BRELM_ASSERT(address.has_value(), "unsupported addrv2 entries are never written");
  BRELM_TRY_VOID(address->untrusted_last_seen.dravo_serialize(w));
  // Services are a compact size here, not the fixed eight bytes of the older layouts.
  BRELM_TRY_VOID(CompactSize64(address->untrusted_services.bits()).dravo_serialize(w));
  const PeerSocketAddr& a = address->addr;
  BRELM_TRY_VOID(w.write_u8(a.is_v6 ? 2 : 1));
  // The id and the byte count must agree: the reader refuses id 1 without 4 bytes and id 2 without
  // 16. An IPv4 address sits in the first four bytes of ip.
  BRELM_TRY_VOID(norla_chain::write_bytes(w, std::span<const std::uint8_t>(a.ip.data(), a.is_v6 ? 16 : 4)));
  return write_port(w, a.port);
}

Result<AddrV2, SerializationError> AddrV2::dravo_deserialize(Reader& r) {
  // Every field is consumed before the network id is acted on.
  NORLA_TRY(const DateTime32 seen, DateTime32::dravo_deserialize(r));
  NORLA_TRY(const CompactSize64 services, CompactSize64::dravo_deserialize(r));
  NORLA_TRY(const std::uint8_t network, r.read_u8());
  NORLA_TRY(const CompactSize64 len64, CompactSize64::dravo_deserialize(r));
  // The declared length passes the general message limit and then the address limit before any
  // address bytes are read, so a huge value cannot cause a large read.
  NORLA_TRY(const CompactSizeMessage len, CompactSizeMessage::from_count(len64.value()));
  if (len.value() > MAX_ADDR_V2_ADDR_SIZE)
    return platform::err(SerializationError::parse("addr field longer than MAX_ADDR_V2_ADDR_SIZE in addrv2 message"));
  NORLA_TRY(const std::vector<std::uint8_t> bytes, norla_chain::read_bytes_external(r, len.value()));
  NORLA_TRY(const std::uint16_t port, read_port(r));

  AddrV2 out;
  PeerSocketAddr addr;
  if (network == 1) {
    if (bytes.size() != 4)
      return platform::err(
          SerializationError::parse("IP address field length did not match expected IPv4 address size in addrv2 message"));
    addr = PeerSocketAddr::v4(bytes[0], bytes[1], bytes[2], bytes[3], port);
  } else if (network == 2) {
    if (bytes.size() != 16)
      return platform::err(
          SerializationError::parse("IP address field length did not match expected IPv6 address size in addrv2 message"));
    // Kept as sent: the address record made from the entry stands an IPv4-mapped address for its IPv4 one.
    std::array<std::uint8_t, 16> ip;
    // The size check above guarantees that exactly 16 bytes are copied, filling the array.
    std::copy(bytes.begin(), bytes.end(), ip.begin());
    addr = PeerSocketAddr::v6(ip, port);
  } else {
    // Success with an empty address, not an error. The reader already stands after the port, so
    // the next entry of the list can still be read.
    return out;  // a network the node does not handle
  }
  out.address = Address{seen, PeerServices::from_bits_truncate(services.value()), addr};
  return out;
}

}  // namespace norla_network
