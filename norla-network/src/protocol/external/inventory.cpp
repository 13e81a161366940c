/*
 * Converts inventory entries to and from their wire form, a 4-byte little-endian code followed by
 * one or two 32-byte values, and prints them for debugging. The number code() returns is what
 * dravo_serialize writes and dravo_deserialize switches on, so both mappings must change together.
 * An unknown code fails the read, since the length of what follows it would be unknown.
 */
#include "norla_network/protocol/external/inventory.hpp"

#include "platform/hex.hpp"

namespace norla_network {

// Code 4 belongs to no kind, and dravo_deserialize refuses it.
std::uint32_t InventoryHash::code() const noexcept {
  switch (kind) {
    case Kind::Error: return 0;
    case Kind::Tx: return 1;
    case Kind::Block: return 2;
    case Kind::FilteredBlock: return 3;
    case Kind::Wtx: return 5;
  }
  return 0;
}

Status<IoError> InventoryHash::dravo_serialize(Writer& w) const {
  // Zero filled, so an Error entry carries 32 zero bytes where the others carry a hash. The reader
  // takes 36 bytes for codes 0 to 3 and all 68 for code 5.
  std::uint8_t buf[68] = {};
  const std::uint32_t c = code();
  for (int i = 0; i < 4; ++i) buf[i] = static_cast<std::uint8_t>(c >> (8 * i));
  if (kind != Kind::Error) std::copy(hash.begin(), hash.end(), buf + 4);
  if (kind == Kind::Wtx) std::copy(auth_digest.begin(), auth_digest.end(), buf + 36);
  return w.write_all({buf, static_cast<std::size_t>(dravo_serialized_size())});
}

Result<InventoryHash, SerializationError> InventoryHash::dravo_deserialize(Reader& r) {
  NORLA_TRY(const std::uint32_t c, r.read_u32_le());
  InventoryHash h;
  switch (c) {
    case 0: {
      // The 32 bytes carry no meaning here but must be consumed, or the next entry would be read
      // from the wrong offset.
      NORLA_TRY(auto filler, r.read_array<32>());
      (void)filler;
      return h;
    }
    case 1:
    case 2:
    case 3: {
      h.kind = c == 1 ? Kind::Tx : c == 2 ? Kind::Block : Kind::FilteredBlock;
      NORLA_TRY(h.hash, r.read_array<32>());
      return h;
    }
    case 5: {
      h.kind = Kind::Wtx;
      NORLA_TRY(h.hash, r.read_array<32>());
      NORLA_TRY(h.auth_digest, r.read_array<32>());
      return h;
    }
    default: break;
  }
  return platform::err(SerializationError::parse("invalid inventory code"));
}

// Hashes print with their bytes reversed, so one whose stored bytes end in 00 00 is shown starting
// with 0000.
std::string InventoryHash::debug() const {
  const std::string h = platform::hex_encode_reversed(hash);
  switch (kind) {
    case Kind::Error: return "Error";
    case Kind::Tx: return "Tx(transaction::Hash(\"" + h + "\"))";
    case Kind::Block: return "Block(block::Hash(\"" + h + "\"))";
    case Kind::FilteredBlock: return "FilteredBlock(block::Hash(\"" + h + "\"))";
    case Kind::Wtx:
      return "Wtx(WtxId { id: transaction::Hash(\"" + h + "\"), auth_digest: AuthDigest(\"" +
             platform::hex_encode_reversed(auth_digest) + "\") })";
  }
  return "Error";
}

std::string inventory_list_debug(const std::vector<InventoryHash>& list) {
  std::string s = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) s += ", ";
    s += list[i].debug();
  }
  return s + "]";
}

}  // namespace norla_network
