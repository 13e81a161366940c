#pragma once
// Turning what a batch verifier or a check answered (a batch-layer boxed error) into a transaction error.
#include "batch_control/error.hpp"
#include "norla_consensus/error/box_error.hpp"
#include "norla_consensus/error/transaction_error.hpp"

namespace norla_consensus::support {

// In this order: a TransactionError as it is; the Ed25519, RedTernak and RedMoravi signature errors as their
// variants; the state's contextual error as ValidateContextError; a consensus BoxError by its own rules;
// anything else InternalDowncastError with "downcast to known transaction error type failed, original
// error: " and the error's debug form.
TransactionError transaction_error_from_boxed(const batch_control::BoxedError& error);

}  // namespace norla_consensus::support
