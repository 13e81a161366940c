/*
 * Converts transaction locations, block headers and transactions between memory and their stored
 * bytes. Headers and transactions use the chain's own serialization, and decoding must consume the
 * whole value. Failures panic instead of returning an error, since stored bytes are expected to be
 * what the encoders wrote.
 */
#include "norla_state/service/finalized_state/disk_format/block.hpp"

#include "norla_chain/serialization/dravo_serialize.hpp"
#include "norla_chain/transaction/serialize.hpp"

namespace norla_state::service::finalized_state {

// The check comes before the narrowing cast: 65535 is the last valid position, and 65536 would
// otherwise wrap to index 0 and name the block's first transaction.
TransactionIndex TransactionIndex::from_usize(std::size_t position) {
  if (position > 0xFFFF) platform::panic("the maximum valid index fits in the inner type");
  return TransactionIndex(static_cast<std::uint16_t>(position));
}

std::string TransactionLocation::debug() const {
  return "TransactionLocation { height: " + height.debug() + ", index: TransactionIndex(" +
         std::to_string(index.value) + ") }";
}

TransactionLocation DiskFormat<TransactionLocation>::decode_slow(ByteSpan b) {
  // The height takes the first 3 bytes, so the index remainder has the wrong length.
  fatal_length("transaction location", kTransactionLocationDiskBytes, b.size());
}

// No location is stored as an empty value, which cannot be confused with a location because that
// has a fixed, nonzero length.
Bytes DiskFormat<std::optional<TransactionLocation>>::encode(const std::optional<TransactionLocation>& l) {
  if (!l) return {};
  const auto b = transaction_location_to_disk(*l);
  return Bytes(b.begin(), b.end());
}

Bytes DiskFormat<norla_chain::block::Header>::encode(const norla_chain::block::Header& h) {
  Bytes out;
  out.reserve(h.dravo_serialized_size());
  norla_chain::VecWriter w(out);
  auto r = h.dravo_serialize(w);
  if (!r.ok()) platform::panic(std::string(kSerializationInvariant) + ": " + r.error().to_string());
  return out;
}

norla_chain::block::Header DiskFormat<norla_chain::block::Header>::decode(ByteSpan b) {
  norla_chain::SliceReader r(b);
  auto h = norla_chain::block::Header::dravo_deserialize(r);
  if (!h.ok()) deserialization_failed(h.error().message());
  // A valid header followed by more bytes is still a damaged value, so a successful parse alone is
  // not enough.
  if (!r.empty()) deserialization_failed("bytes left over after the header");
  return std::move(h).value();
}

Bytes DiskFormat<norla_chain::transaction::Transaction>::encode(const norla_chain::transaction::Transaction& tx) {
  Bytes out;
  // The size is computed first so the buffer is allocated once; this step can fail by itself and
  // panics like a failed write.
  auto size = norla_chain::transaction::serialized_size(tx.data());
  if (!size.ok()) platform::panic(std::string(kSerializationInvariant) + ": " + size.error().to_string());
  out.reserve(*size);
  norla_chain::VecWriter w(out);
  auto r = norla_chain::transaction::write_transaction(tx, w);
  if (!r.ok()) platform::panic(std::string(kSerializationInvariant) + ": " + r.error().to_string());
  return out;
}

norla_chain::transaction::Transaction DiskFormat<norla_chain::transaction::Transaction>::decode(ByteSpan b) {
  norla_chain::SliceReader r(b);
  auto tx = norla_chain::transaction::read_chain_transaction(r);
  if (!tx.ok()) deserialization_failed(tx.error().message());
  if (!r.empty()) deserialization_failed("bytes left over after the transaction");
  return std::move(tx).value();
}

}  // namespace norla_state::service::finalized_state
