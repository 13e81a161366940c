/*
 * Cuts a transaction's shielded outputs down to compact records, each holding the cmu, the
 * ephemeral key and the first kCompactNoteSize ciphertext bytes, and hands them out one per next()
 * call until none is left.
 */
#include "norla_rpc/methods/address/compact_velmont.hpp"

#include <algorithm>

namespace norla_rpc {

static_assert(kCompactNoteSize <= norla_chain::transaction::kEncCiphertextSize);

CompactVelmontOutput compact_velmont_output(const norla_chain::transaction::OutputDescription& output) {
  CompactVelmontOutput out;
  out.cmu = output.cmu;
  out.ephemeral_key = output.ephemeral_key;
  std::copy_n(output.enc_ciphertext.begin(), kCompactNoteSize, out.ciphertext.begin());
  return out;
}

CompactVelmontOutputs::CompactVelmontOutputs(const norla_chain::transaction::TransactionData& tx) {
  // first_ is a view into the bundle, so the transaction must outlive this object.
  if (tx.velmont_bundle) first_ = tx.velmont_bundle->shielded_outputs;
}

std::optional<CompactVelmontOutput> CompactVelmontOutputs::next() {
  if (first_.empty()) std::swap(first_, second_);
  if (first_.empty()) return std::nullopt;
  const auto record = compact_velmont_output(first_.front());
  first_ = first_.subspan(1);
  return record;
}

}  // namespace norla_rpc
