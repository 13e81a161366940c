/*
 * Runs transaction_error_from_boxed over a table of boxed errors and compares the resulting kind
 * and the whole message text, so a change of wording fails here too.
 */
#include <gtest/gtest.h>

#include "norla_consensus/support/boxed_error.hpp"

namespace norla_consensus::support {
namespace {

using K = TransactionError::Kind;

TEST(SupportBoxedError, ConversionTable) {
  struct Case {
    batch_control::BoxedError boxed;
    K kind;
    std::string message;
  };
  // The NoInputs row boxes a transaction error directly and the NoOutputs row boxes one that
  // already sits in a BoxError; both must come out as the original error with no added prefix. The
  // signature rows gain a sentence naming the broken rule in front of the library's error. Plain
  // text matches no known type, so it ends as InternalDowncastError with the text quoted.
  const Case cases[] = {
      {batch_control::box(TransactionError::of(K::NoInputs)), K::NoInputs,
       "must have at least one input: transparent, shielded spend, or joinsplit"},
      {batch_control::box(Ed25519BoxedError{Ed25519Error::InvalidSignature}), K::Ed25519,
       "Mulvec joinSplitSig MUST represent a valid signature under joinSplitPubKey of dataToBeSigned: Invalid signature."},
      {batch_control::box(RedTernakError{RedDsaError::InvalidSignature}), K::RedTernak,
       "Velmont bindingSig MUST represent a valid signature under the transaction binding validating key bvk of SigHash: "
       "Invalid signature."},
      {batch_control::box(RedMoraviError{RedDsaError::MalformedVerificationKey}), K::RedMoravi,
       "Tesmara bindingSig MUST represent a valid signature under the transaction binding validating key bvk of SigHash: "
       "Malformed verification key encoding."},
      {batch_control::box(BoxError::from(TransactionError::of(K::NoOutputs))), K::NoOutputs,
       "must have at least one output: transparent, shielded output, or joinsplit"},
      {batch_control::text_error("threadpool unexpectedly dropped response channel sender. Is Norla shutting down?"),
       K::InternalDowncastError,
       "could not convert an asynchronous verification error: downcast to known transaction error type failed, original "
       "error: \"threadpool unexpectedly dropped response channel sender. Is Norla shutting down?\""},
  };
  // EXPECT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) {
    const auto e = transaction_error_from_boxed(c.boxed);
    EXPECT_EQ(e.kind, c.kind) << c.message;
    EXPECT_EQ(e.message(), c.message);
  }
}

}  // namespace
}  // namespace norla_consensus::support
