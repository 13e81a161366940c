/*
 * Builds error texts; a service error puts its own prefix before the text of the error it holds.
 */
#include "batch_control/error.hpp"

namespace batch_control {

std::string TextError::debug() const { return "\"" + text_ + "\""; }

BoxedError text_error(std::string text) { return std::make_shared<const TextError>(std::move(text)); }

std::string ServiceError::message() const {
  return "batching service failed: " + (inner_ ? inner_->message() : std::string());
}

// A null inner error prints as None here, but as nothing in `message`.
std::string ServiceError::debug() const {
  return "ServiceError { inner: " + (inner_ ? inner_->debug() : std::string("None")) + " }";
}

}  // namespace batch_control
