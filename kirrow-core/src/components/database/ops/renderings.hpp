#pragma once
// Debug renderings the wallet prints in logs and error texts, for the types whose own libraries have
// none: address kinds, unified-address receivers, Velmont addresses, note values, note ids and pools.
// Byte strings print as decimal byte lists ("[1, 2]"); transaction ids print in display order.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dravo_address/parse.hpp"
#include "dravo_address/unified.hpp"
#include "dravo_client_backend/shielded_protocol.hpp"
#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/value.hpp"
#include "tesmara/value.hpp"
#include "velmont_crypto/address.hpp"
#include "velmont_crypto/value.hpp"

namespace kirrow_core::database::ops {

std::string bytes_debug(std::span<const std::uint8_t> bytes);

// "Diversifier([..])" and "Address { d: Diversifier([..]), pk_d: [..] }".
std::string diversifier_debug(const velmont_crypto::Diversifier& d);
std::string velmont_address_debug(const velmont_crypto::PaymentAddress& address);

// "P2pkh([..])", "P2sh([..])", "Velmont([..])", "Tesmara([..])", "Unknown { typecode: 5, data: [..] }".
std::string receiver_debug(const dravo_address::ReceiverItem& item);
// "Address { revision: R2, items: [..] }".
std::string unified_address_debug(const dravo_address::UnifiedAddressContainer& address);
// The kind's name with the decoded address: "P2pkh([..])", "Unified(Address { .. })", ...
std::string parsed_address_debug(const dravo_address::ParsedAddress& address);

// "NoteValue(5)"; a value sum out of range is "Overflow".
std::string note_value_debug(velmont_crypto::NoteValue v);
std::string note_value_debug(tesmara::NoteValue v);
inline constexpr std::string_view kValueOverflowDebug = "Overflow";

// "Transparent" or "Shielded(Harvenel)"; the display form is dravo_protocol::pool_type_display.
std::string pool_type_debug(dravo_protocol::PoolType pool);

// "NoteId { txid: <display hex>, protocol: Tesmara, output_index: 2 }".
std::string note_id_debug(const dravo_primitives::TxId& txid, dravo_client_backend::ShieldedProtocol protocol,
                          std::uint16_t output_index);

}  // namespace kirrow_core::database::ops
