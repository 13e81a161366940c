/*
 * Builds the input for a transaction's signature hashes under the branch id of the upgrade that
 * verifies it. The upgrade's id is resolved first, then compared with the transaction's own id for
 * the newer formats, and a copy carrying the upgrade's id is made only when the two still differ.
 */
#include "norla_chain/parameters/upgrade_rules.hpp"

#include "platform/panic.hpp"

namespace norla_chain::parameters {

using transaction::TxVersion;

platform::Result<SighashData, ChainError> sighash_data_for_upgrade(const transaction::SharedTransaction& tx,
                                                                   NetworkUpgrade upgrade, SpentOutputs spent_outputs) {
  BRELM_ASSERT(tx != nullptr && spent_outputs != nullptr, "sighash data needs a transaction and its spent outputs");
  const auto id = branch_id(upgrade);
  if (!id) return platform::err(ChainError::invalid_consensus_branch_id());
  const auto branch = branch_id_from_u32(id->value);
  if (!branch) return platform::err(ChainError::invalid_consensus_branch_id());

  const auto& d = tx->data();
  bool compare = false;
  switch (d.version.kind) {
    case TxVersion::Kind::V3:
    case TxVersion::Kind::V4: compare = false; break;
    case TxVersion::Kind::V5:
    case TxVersion::Kind::V6: compare = true; break;
    // Number 4 is let through with a differing id and re-labelled below; number 5 must match.
    case TxVersion::Kind::Mulvec: compare = d.version.mulvec_number >= 5; break;
  }
  if (compare && d.consensus_branch_id != *branch) return platform::err(ChainError::invalid_consensus_branch_id());

  // Older formats carry the reader's default branch; sign them under the verifying upgrade's. The id of
  // the transaction does not change with it.
  transaction::SharedTransaction signed_tx = tx;
  if (d.consensus_branch_id != *branch) {
    transaction::TransactionData copy = d;
    copy.consensus_branch_id = *branch;
    signed_tx = std::make_shared<const transaction::Transaction>(tx->hash(), std::move(copy));
  }
  // Braced initialisers run left to right, so the context reads *spent_outputs before the pointer
  // is moved into the second member.
  return SighashData{transaction::SigningContext(std::move(signed_tx), *spent_outputs), std::move(spent_outputs)};
}

}  // namespace norla_chain::parameters
