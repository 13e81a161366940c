#pragma once
// Transparent encodings: address keys (21 bytes), output locations (8 bytes), address balance records
// (24 bytes; 16-byte records without the received total are still read), the address index keys (13 and 16
// bytes), unspent output values (consensus form), and the address-balance merge operator.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/transparent/address.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_state/service/finalized_state/disk_format/block.hpp"

namespace norla_state::service::finalized_state {

using norla_chain::transparent::TransparentAddress;

inline constexpr std::size_t kTransparentAddressDiskBytes = 21;
inline constexpr std::size_t kOutputIndexDiskBytes = 3;
inline constexpr std::size_t kOutputLocationDiskBytes = 8;
inline constexpr std::size_t kBalanceRecordDiskBytes = 24;
inline constexpr std::size_t kLegacyBalanceRecordDiskBytes = 16;
inline constexpr std::size_t kAddressTxKeyDiskBytes = 13;
inline constexpr std::size_t kAddressUtxoKeyDiskBytes = 16;

// Address type codes: P2PKH 0/2, P2SH 1/3, TEX 4/5 (Mainnet/other); Regtest takes the Testnet codes.
std::uint8_t transparent_address_type_code(const TransparentAddress& a);

template <>
struct DiskFormat<TransparentAddress> {
  static std::array<std::uint8_t, kTransparentAddressDiskBytes> encode(const TransparentAddress& a);
  // Codes 2, 3 and 5 read back as Testnet addresses.
  static TransparentAddress decode(ByteSpan b);
};

// Where a transparent output lies: its transaction's location and its index in that transaction's outputs.
struct OutputLocation {
  TransactionLocation transaction_location;
  std::uint32_t output_index = 0;

  static OutputLocation from_output_index(TransactionLocation loc, std::uint32_t index) { return {loc, index}; }
  Height height() const { return transaction_location.height; }
  TransactionIndex transaction_index() const { return transaction_location.index; }

  friend constexpr bool operator==(const OutputLocation&, const OutputLocation&) = default;
  friend constexpr auto operator<=>(const OutputLocation&, const OutputLocation&) = default;
};

// The location of the first output ever paid to an address: the address's compact identity in index keys.
using AddressFirstLocation = OutputLocation;

// An output index above 2^24 - 1 is written FF FF FF, which no valid block can hold.
inline std::array<std::uint8_t, kOutputLocationDiskBytes> output_location_to_disk(const OutputLocation& l) {
  const auto t = transaction_location_to_disk(l.transaction_location);
  const std::uint32_t i = l.output_index > 0xFFFFFF ? 0xFFFFFF : l.output_index;
  return {t[0], t[1], t[2], t[3], t[4], static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
          static_cast<std::uint8_t>(i)};
}

template <>
struct DiskFormat<OutputLocation> {
  static std::array<std::uint8_t, kOutputLocationDiskBytes> encode(const OutputLocation& l) {
    return output_location_to_disk(l);
  }
  // 5 bytes of transaction location, then 0 to 4 bytes of output index.
  static OutputLocation decode(ByteSpan b) {
    if (b.size() == kOutputLocationDiskBytes) [[likely]]
      return {DiskFormat<TransactionLocation>::decode(b.first(kTransactionLocationDiskBytes)),
              (std::uint32_t{b[5]} << 16) | (std::uint32_t{b[6]} << 8) | b[7]};
    return decode_other_length(b);
  }
  static OutputLocation decode_other_length(ByteSpan b);
};

// The value of `balance_by_transparent_addr`, and the merge operand written to it. A stored record has a
// NonNegative balance; an operand is a change and may be negative.
template <class C>
struct BasicAddressBalanceRecord {
  norla_chain::Amount<C> balance;
  std::uint64_t received = 0;
  AddressFirstLocation location;

  friend bool operator==(const BasicAddressBalanceRecord&, const BasicAddressBalanceRecord&) = default;
};
using AddressBalanceRecord = BasicAddressBalanceRecord<norla_chain::NonNegative>;
using AddressBalanceChange = BasicAddressBalanceRecord<norla_chain::NegativeAllowed>;

// Layout: balance (i64 LE), location (8 bytes), received (u64 LE).
template <class C>
std::array<std::uint8_t, kBalanceRecordDiskBytes> balance_record_to_disk(const BasicAddressBalanceRecord<C>& r) {
  std::array<std::uint8_t, kBalanceRecordDiskBytes> out;
  put_u64_le(out.data(), static_cast<std::uint64_t>(r.balance.value()));
  const auto loc = output_location_to_disk(r.location);
  std::memcpy(out.data() + 8, loc.data(), loc.size());
  put_u64_le(out.data() + 16, r.received);
  return out;
}

// Reads a stored record or an operand (by the constraint): fewer than 16 bytes or a balance outside the
// constraint is fatal; a 16-to-23-byte value has received 0; bytes after the 24th are ignored.
template <class C>
BasicAddressBalanceRecord<C> balance_record_from_disk(ByteSpan b);

extern template AddressBalanceRecord balance_record_from_disk<norla_chain::NonNegative>(ByteSpan);
extern template AddressBalanceChange balance_record_from_disk<norla_chain::NegativeAllowed>(ByteSpan);

template <class C>
struct DiskFormat<BasicAddressBalanceRecord<C>> {
  static std::array<std::uint8_t, kBalanceRecordDiskBytes> encode(const BasicAddressBalanceRecord<C>& r) {
    return balance_record_to_disk(r);
  }
  static BasicAddressBalanceRecord<C> decode(ByteSpan b) { return balance_record_from_disk<C>(b); }
};

// One transaction that pays to or spends from an address.
struct AddressTxKey {
  AddressFirstLocation address_location;
  TransactionLocation transaction_location;

  friend constexpr bool operator==(const AddressTxKey&, const AddressTxKey&) = default;
  friend constexpr auto operator<=>(const AddressTxKey&, const AddressTxKey&) = default;
};

// One unspent output paid to an address.
struct AddressUtxoKey {
  AddressFirstLocation address_location;
  OutputLocation unspent_output_location;

  friend constexpr bool operator==(const AddressUtxoKey&, const AddressUtxoKey&) = default;
  friend constexpr auto operator<=>(const AddressUtxoKey&, const AddressUtxoKey&) = default;
};

template <>
struct DiskFormat<AddressTxKey> {
  static std::array<std::uint8_t, kAddressTxKeyDiskBytes> encode(const AddressTxKey& k);
  // Exactly 13 bytes.
  static AddressTxKey decode(ByteSpan b);
};

template <>
struct DiskFormat<AddressUtxoKey> {
  static std::array<std::uint8_t, kAddressUtxoKeyDiskBytes> encode(const AddressUtxoKey& k);
  // At least 13 bytes; the output index is widened from the remaining 0 to 4 bytes.
  static AddressUtxoKey decode(ByteSpan b);
};

// Unspent output values: the output in consensus form (8-byte value, CompactSize script length, script).
template <>
struct DiskFormat<norla_chain::transparent::Output> {
  static Bytes encode(const norla_chain::transparent::Output& o) {
    Bytes out;
    encode_into(o, out);
    return out;
  }
  static void encode_into(const norla_chain::transparent::Output& o, Bytes& out);
  static norla_chain::transparent::Output decode(ByteSpan b);
};

// The height and coinbase flag of a stored output come from its key: from_coinbase exactly at transaction 0.
norla_chain::transparent::Utxo utxo_from_stored(const OutputLocation& key, norla_chain::transparent::Output output);
norla_chain::transparent::OrderedUtxo ordered_utxo_from_stored(const OutputLocation& key,
                                                               norla_chain::transparent::Output output);

// ---- the merge operator of `balance_by_transparent_addr` ----
inline constexpr const char* kBalanceMergeOperatorName = "fetch_add_balance_and_received";
inline constexpr const char* kBalanceOverflow = "address balance/received should not overflow";

// Folds the operands (oldest first) into the existing value, or into the first operand when there is none:
// balances add within +-MAX_MONEY (else panic), received totals add saturating, the smaller location stays.
// Returns the 24-byte result, or none with neither an existing value nor an operand.
std::optional<std::array<std::uint8_t, kBalanceRecordDiskBytes>> fetch_add_balance_and_received(
    std::optional<ByteSpan> existing, std::span<const ByteSpan> operands);

}  // namespace norla_state::service::finalized_state
