/*
 * Turns transparent addresses, output locations, balance records, index keys and outputs into
 * stored bytes and back. The fixed 8 byte location form is reused inside balance records and both
 * address index keys, so a change to it reaches all of them. Balance records are also merged here:
 * fetch_add_balance_and_received decodes each operand, folds it in with the chain's own arithmetic
 * and encodes the result. Older, shorter balance records are still readable, while malformed
 * values end in a panic or a fatal helper.
 */
#include "norla_state/service/finalized_state/disk_format/transparent.hpp"

#include <limits>

#include "norla_chain/serialization/dravo_serialize.hpp"
#include "norla_chain/value_balance/chain_value.hpp"

namespace norla_state::service::finalized_state {

using norla_chain::parameters::NetworkKind;
using Kind = TransparentAddress::Kind;

// Codes 0, 1 and 4 stand for Mainnet and 2, 3 and 5 for every other network kind, so an address
// from another test network reads back as Testnet. Stored addresses depend on these numbers, and
// the kinds table in decode must stay in step.
std::uint8_t transparent_address_type_code(const TransparentAddress& a) {
  const bool main = a.network_kind == NetworkKind::Mainnet;
  switch (a.kind) {
    case Kind::PayToPublicKeyHash: return main ? 0 : 2;
    case Kind::PayToScriptHash: return main ? 1 : 3;
    case Kind::Tex: return main ? 4 : 5;
  }
  platform::panic("unknown transparent address kind");
}

std::array<std::uint8_t, kTransparentAddressDiskBytes> DiskFormat<TransparentAddress>::encode(
    const TransparentAddress& a) {
  std::array<std::uint8_t, kTransparentAddressDiskBytes> out;
  out[0] = transparent_address_type_code(a);
  std::memcpy(out.data() + 1, a.hash.data(), a.hash.size());
  return out;
}

TransparentAddress DiskFormat<TransparentAddress>::decode(ByteSpan b) {
  require_length<kTransparentAddressDiskBytes>(b, "transparent address");
  static constexpr Kind kinds[] = {Kind::PayToPublicKeyHash, Kind::PayToScriptHash, Kind::PayToPublicKeyHash,
                                   Kind::PayToScriptHash, Kind::Tex, Kind::Tex};
  if (b[0] >= std::size(kinds)) platform::panic("stored transparent address has unknown type code " + std::to_string(b[0]));
  TransparentAddress a;
  a.kind = kinds[b[0]];
  a.network_kind = (b[0] == 0 || b[0] == 1 || b[0] == 4) ? NetworkKind::Mainnet : NetworkKind::Testnet;
  std::memcpy(a.hash.data(), b.data() + 1, a.hash.size());
  return a;
}

OutputLocation DiskFormat<OutputLocation>::decode_other_length(ByteSpan b) {
  if (b.size() < kTransactionLocationDiskBytes) fatal_length("output location", kOutputLocationDiskBytes, b.size());
  return {DiskFormat<TransactionLocation>::decode(b.first(kTransactionLocationDiskBytes)),
          widen_big_endian<std::uint32_t>(b.subspan(kTransactionLocationDiskBytes))};
}

namespace {
// The fixed 3 + 2 + 3 byte location inside records and index keys.
OutputLocation fixed_location(const std::uint8_t* p) {
  // Big-endian fields of 24, 16 and 24 bits. The bytes 00 01 02 00 03 00 00 04 give height 258,
  // transaction 3 and output 4. No length is passed in, so callers must check for 8 bytes first.
  return {{Height((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]),
           TransactionIndex(static_cast<std::uint16_t>((p[3] << 8) | p[4]))},
          (std::uint32_t{p[5]} << 16) | (std::uint32_t{p[6]} << 8) | p[7]};
}
}  // namespace

template <class C>
BasicAddressBalanceRecord<C> balance_record_from_disk(ByteSpan b) {
  if (b.size() < kLegacyBalanceRecordDiskBytes)
    fatal_length("address balance record", kLegacyBalanceRecordDiskBytes, b.size());
  // The first 8 bytes hold the amount, and C decides its range: NegativeAllowed takes a negative
  // change that NonNegative refuses.
  auto balance = norla_chain::Amount<C>::from_bytes(std::span<const std::uint8_t, 8>(b.data(), 8));
  if (!balance.ok()) platform::panic("stored address balance is out of range: " + balance.error().message());
  BasicAddressBalanceRecord<C> r;
  r.balance = *balance;
  r.location = fixed_location(b.data() + 8);
  // Older records end after the location and have no received total, so it reads as 0; longer ones
  // hold it little-endian from byte 16.
  r.received = b.size() >= kBalanceRecordDiskBytes ? get_u64_le(b.data() + 16) : 0;
  return r;
}

template AddressBalanceRecord balance_record_from_disk<norla_chain::NonNegative>(ByteSpan);
template AddressBalanceChange balance_record_from_disk<norla_chain::NegativeAllowed>(ByteSpan);

std::array<std::uint8_t, kAddressTxKeyDiskBytes> DiskFormat<AddressTxKey>::encode(const AddressTxKey& k) {
  std::array<std::uint8_t, kAddressTxKeyDiskBytes> out;
  // The address location comes first and its fields are big-endian, so keys compared byte by byte
  // group by address and then follow chain order.
  const auto a = output_location_to_disk(k.address_location);
  const auto t = transaction_location_to_disk(k.transaction_location);
  std::memcpy(out.data(), a.data(), a.size());
  std::memcpy(out.data() + a.size(), t.data(), t.size());
  return out;
}

AddressTxKey DiskFormat<AddressTxKey>::decode(ByteSpan b) {
  require_length<kAddressTxKeyDiskBytes>(b, "address transaction key");
  return {fixed_location(b.data()), DiskFormat<TransactionLocation>::decode(b.subspan(kOutputLocationDiskBytes))};
}

std::array<std::uint8_t, kAddressUtxoKeyDiskBytes> DiskFormat<AddressUtxoKey>::encode(const AddressUtxoKey& k) {
  std::array<std::uint8_t, kAddressUtxoKeyDiskBytes> out;
  const auto a = output_location_to_disk(k.address_location);
  const auto u = output_location_to_disk(k.unspent_output_location);
  std::memcpy(out.data(), a.data(), a.size());
  std::memcpy(out.data() + a.size(), u.data(), u.size());
  return out;
}

AddressUtxoKey DiskFormat<AddressUtxoKey>::decode(ByteSpan b) {
  // Only a minimum is asked for, because the output index at the end may have another width; the
  // OutputLocation decoder deals with what follows the first location.
  if (b.size() < kOutputLocationDiskBytes + kTransactionLocationDiskBytes)
    fatal_length("address unspent output key", kAddressUtxoKeyDiskBytes, b.size());
  return {fixed_location(b.data()), DiskFormat<OutputLocation>::decode(b.subspan(kOutputLocationDiskBytes))};
}

void DiskFormat<norla_chain::transparent::Output>::encode_into(const norla_chain::transparent::Output& o, Bytes& out) {
  // The consensus form written directly (value, CompactSize length, script) in one allocation.
  const auto& script = o.lock_script.bytes;
  const std::size_t n = script.size();
  // The branches below cover CompactSize forms of 1, 3 and 5 bytes only, so this limit has to stay
  // within 32 bits.
  if (n > norla_chain::MAX_PROTOCOL_MESSAGE_LEN)
    platform::panic(std::string(kSerializationInvariant) + ": CompactSize larger than protocol message limit");
  const std::size_t len_bytes = norla_chain::compact_size_len(n);
  // A 25 byte script needs 8 + 1 + 25 = 34 bytes. One of 300 bytes gets the prefix FD 2C 01 and
  // needs 8 + 3 + 300 = 311. Earlier contents of out are overwritten.
  out.resize(8 + len_bytes + n);
  std::uint8_t* p = out.data();
  put_u64_le(p, o.value.as_u64());
  p += 8;
  if (len_bytes == 1) {
    *p++ = static_cast<std::uint8_t>(n);
  } else if (len_bytes == 3) {
    *p++ = 0xFD;
    *p++ = static_cast<std::uint8_t>(n);
    *p++ = static_cast<std::uint8_t>(n >> 8);
  } else {
    *p++ = 0xFE;
    put_u32_le(p, static_cast<std::uint32_t>(n));
    p += 4;
  }
  // An empty script may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n != 0) std::memcpy(p, script.data(), n);
}

norla_chain::transparent::Output DiskFormat<norla_chain::transparent::Output>::decode(ByteSpan b) {
  norla_chain::SliceReader r(b);
  auto o = norla_chain::transparent::Output::dravo_deserialize(r);
  if (!o.ok()) deserialization_failed(o.error().message());
  if (!r.empty()) deserialization_failed("bytes left over after the output");
  return std::move(o).value();
}

norla_chain::transparent::Utxo utxo_from_stored(const OutputLocation& key, norla_chain::transparent::Output output) {
  // The last field marks a coinbase output: the coinbase is the first transaction in its block, so
  // index 0 decides it.
  return {std::move(output), key.height().value, key.transaction_index().value == 0};
}

norla_chain::transparent::OrderedUtxo ordered_utxo_from_stored(const OutputLocation& key,
                                                               norla_chain::transparent::Output output) {
  return {utxo_from_stored(key, std::move(output)), key.transaction_index().value};
}

namespace {

norla_chain::value_balance::AddressBalance to_chain_record(const AddressBalanceChange& r) {
  return {r.balance, r.received, {r.location.height().value, r.location.transaction_index().value, r.location.output_index}};
}

AddressBalanceChange from_chain_record(const norla_chain::value_balance::AddressBalance& r) {
  const TransactionLocation tx{Height{r.location.height}, TransactionIndex(r.location.tx_index)};
  return {r.balance, r.received, OutputLocation::from_output_index(tx, r.location.output_index)};
}

}  // namespace

std::optional<std::array<std::uint8_t, kBalanceRecordDiskBytes>> fetch_add_balance_and_received(
    std::optional<ByteSpan> existing, std::span<const ByteSpan> operands) {
  // The index of the first operand still to be folded. Without an existing record operand 0
  // becomes the start, so three operands mean two folds; with neither there is nothing to merge
  // and no result.
  std::size_t next = 0;
  ByteSpan start;
  if (existing) {
    start = *existing;
  } else if (!operands.empty()) {
    start = operands[0];
    next = 1;
  } else {
    return std::nullopt;
  }
  // The existing record is read in the operand form too: a partial result may hold a negative balance.
  // Operands are folded one at a time with the chain's merge arithmetic, so nothing is allocated.
  auto acc = to_chain_record(balance_record_from_disk<norla_chain::NegativeAllowed>(start));
  for (; next < operands.size(); ++next) {
    const auto op = to_chain_record(balance_record_from_disk<norla_chain::NegativeAllowed>(operands[next]));
    acc = *norla_chain::value_balance::accumulate_address_balance(acc, std::span(&op, 1));
  }
  // The result is written at full length, so an old record without a received total gains one when
  // it is merged.
  return balance_record_to_disk(from_chain_record(acc));
}

}  // namespace norla_state::service::finalized_state
