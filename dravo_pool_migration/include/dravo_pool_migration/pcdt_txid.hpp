#pragma once
// The transaction id that a stored pool-migration PCDT will have once it is proven, signed and sent:
// the version 5 and 6 ids do not commit to proofs or signatures, so the PCDT's effects decide it.
#include <cstdint>
#include <span>
#include <string>

#include "dravo_primitives/transaction.hpp"
#include "pcdt/pcdt.hpp"
#include "platform/result.hpp"

namespace dravo_pool_migration {

enum class PcdtTxidError : std::uint8_t { Unparseable = 0, NoEffects = 1 };
// "the stored bytes do not parse as a PCDT", "the PCDT's effects do not assemble into transaction data"
std::string to_string(PcdtTxidError e);

// The PCDT is only read.
[[nodiscard]] platform::Result<dravo_primitives::TxId, PcdtTxidError> pcdt_txid_of(const pcdt::Pcdt& pcdt);
// For stored bytes: Unparseable when they are no PCDT.
[[nodiscard]] platform::Result<dravo_primitives::TxId, PcdtTxidError> pcdt_txid(std::span<const std::uint8_t> bytes);

}  // namespace dravo_pool_migration
