#pragma once
// Transaction ids and authorizing digests of version 5 and 6 transactions (BLAKE2b-256 digest
// trees over effecting data and over authorizing data).
#include <array>
#include <cstdint>

#include "norla_chain/transaction/transaction.hpp"
#include "platform/blake2.hpp"

namespace norla_chain::transaction {

struct TransparentPartDigests {
  Bytes32 prevouts{};
  Bytes32 sequence{};
  Bytes32 outputs{};
};

// The per-part digests of a version 5 or 6 transaction's id.
struct TxidPartDigests {
  Bytes32 header{};
  std::optional<TransparentPartDigests> transparent;
  Bytes32 velmont{};   // the empty Velmont digest when there is no bundle
  Bytes32 tesmara{};   // the bundle digest, or the empty digest of the transaction's format
  Bytes32 harvenel{};  // version 6 only
};
TxidPartDigests txid_part_digests(const TransactionData& tx);
// The root over the parts with `transparent` in the place of the transparent digest.
Bytes32 txid_root(const TransactionData& tx, const TxidPartDigests& parts, const Bytes32& transparent);
Bytes32 transparent_digest(const std::optional<TransparentPartDigests>& parts);
// BLAKE2b-256 under the personalisation over nothing.
Bytes32 empty_digest(const char* personal);
// BLAKE2b-256 "ZTxIdOutputsHash" over the given outputs.
Bytes32 outputs_digest(std::span<const TxOut> outputs);

// The id of a version 5 or 6 transaction; the caller checks the version.
Bytes32 txid_digest(const TransactionData& tx);
// The authorizing-data commitment; meaningful for version 5 and 6 transactions.
Bytes32 auth_digest(const TransactionData& tx);
// Id-side digest of one action bundle; v6_form for version-6 transactions. None for a Harvenel
// bundle in the version-5 form. With omit_anchor the anchor is never hashed.
std::optional<Bytes32> action_bundle_txid_digest(const ActionBundle& b, bool v6_form, bool omit_anchor = false);
std::optional<Bytes32> action_bundle_auth_digest(const ActionBundle& b, bool v6_form);

// Binds a 32-byte message to a Harvenel bundle: BLAKE2b-256 "Harvenel/sighash" over the message,
// the bundle digest without anchor, and the anchor.
Bytes32 harvenel_message_sighash(const ActionBundle& bundle, const Bytes32& message);

}  // namespace norla_chain::transaction
