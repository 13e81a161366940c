/*
 * Reduces a PCDT to its effects and combines their part digests with the version and branch into
 * an id; stored bytes are parsed first and then take the same path. Bad input returns an error
 * from either step.
 */
#include "dravo_pool_migration/pcdt_txid.hpp"

#include "dravo_primitives/txid.hpp"
#include "pcdt/effects.hpp"
#include "platform/panic.hpp"

namespace dravo_pool_migration {

std::string to_string(PcdtTxidError e) {
  // Any value but Unparseable gets the second text, so a new enumerator needs its own case.
  return e == PcdtTxidError::Unparseable ? "the stored bytes do not parse as a PCDT"
                                         : "the PCDT's effects do not assemble into transaction data";
}

platform::Result<dravo_primitives::TxId, PcdtTxidError> pcdt_txid_of(const pcdt::Pcdt& pcdt) {
  auto effects = pcdt::into_effects(pcdt);  // a deep copy: the caller's PCDT stays as it is
  if (!effects.ok()) return platform::err(PcdtTxidError::NoEffects);
  const auto& tx = effects.value();
  const auto id = dravo_primitives::txid_from_digests(tx.version, tx.consensus_branch_id,
                                                      dravo_primitives::txid_part_digests(tx));
  // A missing id here is a broken invariant, not bad input.
  if (!id) platform::panic("version compatibility checked by Pcdt::into_effects");
  return *id;
}

platform::Result<dravo_primitives::TxId, PcdtTxidError> pcdt_txid(std::span<const std::uint8_t> bytes) {
  auto p = pcdt::parse(bytes);
  if (!p.ok()) return platform::err(PcdtTxidError::Unparseable);
  return pcdt_txid_of(p.value());
}

}  // namespace dravo_pool_migration
