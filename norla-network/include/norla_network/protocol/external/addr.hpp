#pragma once
// Peer address entries: version-1 addr entries, the version message's address record and version-2
// addrv2 entries. Values read here stay untrusted until the address book judges them.
#include <cstdint>
#include <optional>
#include <string>

#include "norla_chain/serialization/date_time32.hpp"
#include "norla_chain/serialization/dravo_serialize.hpp"
#include "norla_network/peer_services.hpp"
#include "norla_network/protocol/external/inventory.hpp"

namespace norla_network {

using norla_chain::DateTime32;

// The longest address an addrv2 entry may carry.
inline constexpr std::uint64_t MAX_ADDR_V2_ADDR_SIZE = 512;

// One 30-byte entry of an addr message.
struct AddrV1 {
  DateTime32 untrusted_last_seen;
  PeerServices untrusted_services;
  PeerSocketAddr addr;

  static constexpr std::uint64_t kMaxAllocation = 1000;
  [[nodiscard]] Status<IoError> dravo_serialize(Writer& w) const;
  [[nodiscard]] static Result<AddrV1, SerializationError> dravo_deserialize(Reader& r);
  static constexpr std::uint64_t dravo_serialized_size() noexcept { return 30; }
  friend bool operator==(const AddrV1&, const AddrV1&) = default;
};

// The 26-byte address record of a version message (no time field).
struct AddrInVersion {
  PeerServices untrusted_services;
  PeerSocketAddr addr;

  [[nodiscard]] Status<IoError> dravo_serialize(Writer& w) const;
  [[nodiscard]] static Result<AddrInVersion, SerializationError> dravo_deserialize(Reader& r);
  static constexpr std::uint64_t dravo_serialized_size() noexcept { return 26; }
  friend bool operator==(const AddrInVersion&, const AddrInVersion&) = default;
};

// One addrv2 entry: an address, or none for a network the node does not handle.
struct AddrV2 {
  struct Address {
    DateTime32 untrusted_last_seen;
    PeerServices untrusted_services;
    PeerSocketAddr addr;  // as sent: an IPv4-mapped IPv6 address stays IPv6
    friend bool operator==(const Address&, const Address&) = default;
  };
  std::optional<Address> address;  // none: unsupported

  static constexpr std::uint64_t kMaxAllocation = 1000;
  bool is_unsupported() const { return !address.has_value(); }
  // Writes IPv4 as network 1 (4 bytes) and IPv6 as network 2 (16 bytes); unsupported entries are not written
  // (panic: they are dropped before any write).
  [[nodiscard]] Status<IoError> dravo_serialize(Writer& w) const;
  [[nodiscard]] static Result<AddrV2, SerializationError> dravo_deserialize(Reader& r);
  friend bool operator==(const AddrV2&, const AddrV2&) = default;
};

[[nodiscard]] inline Result<AddrV1, SerializationError> read_addr_v1_entry(Reader& r) { return AddrV1::dravo_deserialize(r); }
[[nodiscard]] inline Result<AddrInVersion, SerializationError> read_addr_in_version(Reader& r) {
  return AddrInVersion::dravo_deserialize(r);
}
[[nodiscard]] inline Result<AddrV2, SerializationError> read_addr_v2_entry(Reader& r) { return AddrV2::dravo_deserialize(r); }

// The address book updater's error when all senders of its channel are closed.
struct AllAddressBookUpdaterSendersClosed {
  std::string message() const { return "all address book updater senders are closed"; }
  std::string debug() const { return "AllAddressBookUpdaterSendersClosed"; }
};

}  // namespace norla_network
