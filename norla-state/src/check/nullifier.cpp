// Nullifiers already final.
#include "norla_state/service/check/nullifier.hpp"

#include "norla_chain/transaction/mempool_views.hpp"
#include "norla_state/service/non_finalized_state/chain.hpp"
#include "platform/log.hpp"

namespace norla_state::service::check {

namespace {
// Rejects spends whose nullifier is already recorded, sending each pool's lookup to its own
// finalized set. The block check looks only at finalized state, while the single-transaction check
// consults an optional best chain first. Both keep the first hit and turn it into an error that
// names the pool and tells whether the hit was finalized. Neither compares the nullifiers of its
// input with one another.
bool finalized_nullifier_exists(const finalized_state::FinalizedDatabase& finalized,
                                norla_chain::transaction::NullifierPool pool, const std::array<std::uint8_t, 32>& nf) {
  using P = norla_chain::transaction::NullifierPool;
  switch (pool) {
    case P::Mulvec: return finalized.mulvec_nullifier_exists(nf);
    case P::Velmont: return finalized.velmont_nullifier_exists(nf);
    case P::Tesmara: return finalized.tesmara_nullifier_exists(nf);
    case P::Harvenel: return finalized.harvenel_nullifier_exists(nf);
  }
  return finalized.harvenel_nullifier_exists(nf);
}
}  // namespace

// Covers finalized state alone, so repeats inside the block or in a non-finalized chain go
// unnoticed here.
platform::Status<ValidateContextError> no_duplicates_in_finalized_chain(
    const SemanticallyVerifiedBlock& prepared, const finalized_state::FinalizedDatabase& finalized) {
  const platform::log::Span span = platform::log::info_span("norla_state::service::check", "no_duplicates_in_finalized_chain");
  const platform::log::SpanGuard entered = span.enter();
  using K = ValidateContextError::Kind;
  using P = norla_chain::transaction::NullifierPool;
  std::optional<ValidateContextError> found;
  auto pool = [&](P p, K kind, auto each) {
    // Once a hit is stored, the remaining pools do no lookups. A block with duplicates in two
    // pools therefore reports the one called first below.
    if (found) return;
    for (const auto& t : prepared.block->transactions) {
      for (const std::array<std::uint8_t, 32>& nf : each(*t))
        if (finalized_nullifier_exists(finalized, p, nf)) {
          // The flag is true because this function searches finalized state only.
          found = ValidateContextError::duplicate_nullifier(kind, nf, true);
          return;
        }
    }
  };
  pool(P::Mulvec, K::DuplicateMulvecNullifier, [](const auto& t) { return t.mulvec_nullifiers(); });
  pool(P::Velmont, K::DuplicateVelmontNullifier, [](const auto& t) { return t.velmont_nullifiers(); });
  pool(P::Tesmara, K::DuplicateTesmaraNullifier, [](const auto& t) { return t.tesmara_nullifiers(); });
  pool(P::Harvenel, K::DuplicateHarvenelNullifier, [](const auto& t) { return t.harvenel_nullifiers(); });
  if (found) return platform::err(std::move(*found));
  return {};
}

namespace {
// Turns the pool into the error kind of the same pool; pool_of in the error's source file does the
// reverse, so a new pool needs a case in both.
ValidateContextError::Kind duplicate_kind(norla_chain::transaction::NullifierPool pool) {
  using K = ValidateContextError::Kind;
  using P = norla_chain::transaction::NullifierPool;
  switch (pool) {
    case P::Mulvec: return K::DuplicateMulvecNullifier;
    case P::Velmont: return K::DuplicateVelmontNullifier;
    case P::Tesmara: return K::DuplicateTesmaraNullifier;
    case P::Harvenel: return K::DuplicateHarvenelNullifier;
  }
  return K::DuplicateHarvenelNullifier;
}
}  // namespace

// A null best_chain limits the search to finalized state.
platform::Status<ValidateContextError> transaction_nullifiers_unrevealed(
    const finalized_state::FinalizedDatabase& finalized, const non_finalized_state::Chain* best_chain,
    const norla_chain::transaction::Transaction& transaction) {
  using P = norla_chain::transaction::NullifierPool;
  std::optional<ValidateContextError> found;
  norla_chain::transaction::for_each_transaction_nullifier(transaction, [&](P pool, const std::array<std::uint8_t, 32>& nf) {
    // The callback cannot end the walk, so later nullifiers are skipped here and the first hit is
    // kept.
    if (found) return;
    // The chain is asked first, so a nullifier present in both places is reported as
    // non-finalized.
    if (best_chain != nullptr && best_chain->contains_nullifier(pool, nf))
      found = ValidateContextError::duplicate_nullifier(duplicate_kind(pool), nf, false);
    else if (finalized_nullifier_exists(finalized, pool, nf))
      found = ValidateContextError::duplicate_nullifier(duplicate_kind(pool), nf, true);
  });
  if (found) return platform::err(std::move(*found));
  return {};
}

}  // namespace norla_state::service::check
