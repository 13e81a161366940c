#pragma once
// Turning the boxed error of an asynchronous check or a service into a transaction error.
#include "norla_consensus/error/box_error.hpp"
#include "norla_consensus/error/transaction_error.hpp"

namespace norla_consensus {

// A TransactionError is taken as is; the Ed25519 and the two RedDSA signature errors and the state's
// contextual validation error become their own variants; anything else is InternalDowncastError with
// "downcast to known transaction error type failed, original error: " and the error's debug form.
TransactionError convert_boxed_error(const BoxError& error);

}  // namespace norla_consensus
