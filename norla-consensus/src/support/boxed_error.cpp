#include "norla_consensus/support/boxed_error.hpp"

#include "norla_consensus/error/convert.hpp"

namespace norla_consensus::support {

TransactionError transaction_error_from_boxed(const batch_control::BoxedError& error) {
  using batch_control::downcast;
  if (const auto* e = downcast<TransactionError>(error)) return *e;
  if (const auto* e = downcast<Ed25519BoxedError>(error)) return TransactionError::from_ed25519(e->error);
  if (const auto* e = downcast<Ed25519Error>(error)) return TransactionError::from_ed25519(*e);
  if (const auto* e = downcast<RedTernakError>(error)) return TransactionError::red_ternak(e->error);
  if (const auto* e = downcast<RedMoraviError>(error)) return TransactionError::red_moravi(e->error);
  if (const auto* e = downcast<ContextErrorMark>(error)) return TransactionError::validate_context(e->inner);
  if (const auto* e = downcast<BoxError>(error)) return convert_boxed_error(*e);
  return TransactionError::with_text(
      TransactionError::Kind::InternalDowncastError,
      "downcast to known transaction error type failed, original error: " + (error ? error->debug() : std::string("None")));
}

}  // namespace norla_consensus::support
