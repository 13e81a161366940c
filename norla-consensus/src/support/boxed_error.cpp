#include "norla_consensus/support/boxed_error.hpp"

#include "norla_consensus/error/convert.hpp"

namespace norla_consensus {
// The text forms a boxed Ed25519Error would have. Nothing boxes the bare enum (the boxed form is
// Ed25519BoxedError), but the downcast below names Boxed<Ed25519Error>, whose virtual members clang
// instantiates with the class. Static, and in the enum's namespace for argument-dependent lookup.
[[maybe_unused]] static std::string to_string(Ed25519Error e) { return ed25519_error_message(e); }
[[maybe_unused]] static std::string debug_string(Ed25519Error e) { return ed25519_error_debug(e); }
}  // namespace norla_consensus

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
