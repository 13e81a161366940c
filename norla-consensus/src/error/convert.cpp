/*
 * Recovers a TransactionError from a type-erased error by trying known concrete types in turn; the
 * first match is copied out, since the box is only borrowed.
 */
#include "norla_consensus/error/convert.hpp"

namespace norla_consensus {

TransactionError convert_boxed_error(const BoxError& error) {
  if (const auto* t = error.downcast<TransactionError>()) return *t;
  if (const auto* e = error.downcast<Ed25519BoxedError>()) return TransactionError::from_ed25519(e->error);
  // Both wrapper types hold the same kind of signature error, so the wrapper's type is the only
  // clue to which scheme failed.
  if (const auto* e = error.downcast<RedTernakError>()) return TransactionError::red_ternak(e->error);
  if (const auto* e = error.downcast<RedMoraviError>()) return TransactionError::red_moravi(e->error);
  if (const auto* e = error.downcast<ContextErrorMark>()) return TransactionError::validate_context(e->inner);
  // An unrecognised type is not lost: its debug text is kept inside the InternalDowncastError.
  return TransactionError::with_text(TransactionError::Kind::InternalDowncastError,
                                     "downcast to known transaction error type failed, original error: " +
                                         error.debug());
}

}  // namespace norla_consensus
