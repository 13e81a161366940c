/*
 * Maps a signer error to fixed text; each case returns inside the switch, so the last line serves
 * only a value that no case names.
 */
#include "zavi_engine/signer_error.hpp"

namespace zavi_engine {

std::string_view signer_error_text(SignerError e) noexcept {
  switch (e) {
    case SignerError::InvalidExternalSignature: return "External signature is invalid for the action's spend";
    case SignerError::MissingRandomiser: return "`alpha` must be set for the Signer role";
    case SignerError::WrongSpendingKey: return "provided `ask` does not own the action's spent note";
  }
  return "unknown signer error";
}

}  // namespace zavi_engine
