#pragma once
// Why the engine's shielded-rights signer refuses to sign an action's spend, with the texts its
// callers answer.
#include <cstdint>
#include <string_view>

namespace zavi_engine {

enum class SignerError : std::uint8_t { InvalidExternalSignature, MissingRandomiser, WrongSpendingKey };

std::string_view signer_error_text(SignerError e) noexcept;

}  // namespace zavi_engine
