/*
 * Maps each signer failure to a fixed text held in static storage, so the returned view never
 * dangles.
 */
#pragma once
// Errors of the shielded-rights signer, with their fixed display texts.
#include <cstdint>
#include <string_view>

namespace vird2_proofs {

enum class SignerError : std::uint8_t { InvalidExternalSignature, MissingAlpha, WrongSpendKey };

constexpr std::string_view display(SignerError e) noexcept {
  switch (e) {
    case SignerError::InvalidExternalSignature:
      return "External signature is invalid for the action's spend";
    case SignerError::MissingAlpha:
      return "`alpha` must be set for the Signer role";
    // Leaves the switch for the final return, which also gives values outside the enumeration a
    // text.
    case SignerError::WrongSpendKey:
      break;
  }
  return "provided `ask` does not own the action's spent note";
}

}  // namespace vird2_proofs
