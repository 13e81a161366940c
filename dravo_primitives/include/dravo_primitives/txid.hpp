#pragma once
// Transaction ids and authorizing digests of versions 5 and 6: trees of personalised BLAKE2b-256
// digests over effecting data (the id) and over authorising data (the authorizing digest).
#include <array>
#include <optional>
#include <span>

#include "dravo_primitives/transaction.hpp"

namespace dravo_primitives {

struct TransparentPartDigests {
  Bytes32 prevouts{};
  Bytes32 sequence{};
  Bytes32 outputs{};
};

struct TxidPartDigests {
  Bytes32 header{};
  std::optional<TransparentPartDigests> transparent;
  std::optional<Bytes32> velmont;
  std::optional<Bytes32> tesmara;
  std::optional<Bytes32> harvenel;
};

// BLAKE2b-256 under a 16-byte personalisation.
Bytes32 blake2b256(const char (&personal)[17], std::span<const std::uint8_t> data);

Bytes32 header_digest(TxVersion version, BranchId branch, std::uint32_t lock_time, std::uint32_t expiry_height);
Bytes32 prevouts_digest(std::span<const TxIn> vin);
Bytes32 sequence_digest(std::span<const TxIn> vin);
Bytes32 outputs_digest(std::span<const TxOut> vout);
std::optional<TransparentPartDigests> transparent_part_digests(const TransparentBundle* bundle);
Bytes32 transparent_digest(const std::optional<TransparentPartDigests>& parts);
std::optional<Bytes32> velmont_txid_digest(const VelmontBundle* bundle, TxVersion version);

[[nodiscard]] platform::Result<Bytes32, InvalidTransactionVersion> empty_bundle_txid_digest(tesmara::ValuePool pool,
                                                                                           bool v6_format);
[[nodiscard]] platform::Result<Bytes32, InvalidTransactionVersion> empty_bundle_auth_digest(tesmara::ValuePool pool,
                                                                                           bool v6_format);

TxidPartDigests txid_part_digests(const TransactionData& tx);
Bytes32 txid_root_v5(TxVersion version, BranchId branch, const Bytes32& header, const Bytes32& transparent,
                     const TxidPartDigests& parts);
Bytes32 txid_root_v6(BranchId branch, const Bytes32& header, const Bytes32& transparent, const TxidPartDigests& parts);
// None below V5.
std::optional<TxId> txid_from_digests(TxVersion version, BranchId branch, const TxidPartDigests& parts);

// Freezes V5 (resp. V6) contents with their id; another version is a broken invariant.
Transaction transaction_txid_digests_v5(TransactionData tx);
Transaction transaction_txid_digests_v6(TransactionData tx);

// The authorizing digest (the version is not checked).
Bytes32 auth_digest(const TransactionData& tx);

}  // namespace dravo_primitives
