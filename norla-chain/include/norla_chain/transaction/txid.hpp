#pragma once
// Transaction ids and authorizing digests of version 5 and 6 transactions (BLAKE2b-256 digest
// trees over effecting data and over authorizing data).
#include <array>
#include <cstdint>

#include "norla_chain/transaction/transaction.hpp"
#include "platform/blake2.hpp"

namespace norla_chain::transaction {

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
