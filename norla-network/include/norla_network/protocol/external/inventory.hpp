#pragma once
// Inventory entries of inv, getdata and notfound messages.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/serialization/dravo_serialize.hpp"
#include "norla_chain/transaction/transaction.hpp"

namespace norla_network {

using norla_chain::IoError;
using norla_chain::Reader;
using norla_chain::Result;
using norla_chain::SerializationError;
using norla_chain::Status;
using norla_chain::Writer;

struct InventoryHash {
  // Wire codes: Error 0, Tx 1, Block 2, FilteredBlock 3, Wtx 5.
  enum class Kind : std::uint8_t { Error, Tx, Block, FilteredBlock, Wtx };
  Kind kind = Kind::Error;
  // Tx: the transaction id; Block and FilteredBlock: the block hash; Wtx: the id (hash) and the digest.
  std::array<std::uint8_t, 32> hash{};
  std::array<std::uint8_t, 32> auth_digest{};

  // Inventory messages carry at most 50,000 entries.
  static constexpr std::uint64_t kMaxAllocation = 50'000;

  static InventoryHash error() { return {}; }
  static InventoryHash tx(const norla_chain::transaction::Hash& id) { return {Kind::Tx, id.bytes, {}}; }
  static InventoryHash block(const norla_chain::block::Hash& h) { return {Kind::Block, h.bytes, {}}; }
  static InventoryHash filtered_block(const norla_chain::block::Hash& h) { return {Kind::FilteredBlock, h.bytes, {}}; }
  static InventoryHash wtx(const norla_chain::transaction::WtxId& w) { return {Kind::Wtx, w.id.bytes, w.auth_digest.bytes}; }

  std::uint32_t code() const noexcept;
  // Code (u32 LE) then the payload: 32 zero bytes for Error, the hash, or id and digest for Wtx.
  [[nodiscard]] Status<IoError> dravo_serialize(Writer& w) const;
  // Codes 4 and above 5: Parse("invalid inventory code"), the payload left unread.
  [[nodiscard]] static Result<InventoryHash, SerializationError> dravo_deserialize(Reader& r);
  std::uint64_t dravo_serialized_size() const noexcept { return kind == Kind::Wtx ? 68 : 36; }

  // Error, Tx(transaction::Hash("...")), Block(block::Hash("...")), ..., Wtx(WtxId { ... })
  std::string debug() const;
  friend bool operator==(const InventoryHash&, const InventoryHash&) = default;
};

// The same operations under the names peer-message code uses.
[[nodiscard]] inline Status<IoError> write_inventory_hash(const InventoryHash& h, Writer& w) { return h.dravo_serialize(w); }
inline std::uint64_t inventory_hash_size(const InventoryHash& h) { return h.dravo_serialized_size(); }
[[nodiscard]] inline Result<InventoryHash, SerializationError> read_inventory_hash(Reader& r) {
  return InventoryHash::dravo_deserialize(r);
}

// "[a, b]" of the entries' debug forms.
std::string inventory_list_debug(const std::vector<InventoryHash>& list);

}  // namespace norla_network
