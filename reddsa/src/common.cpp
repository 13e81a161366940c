
/*
 * Turns RedDSA errors into fixed texts, copies signatures to and from their 64-byte form, prints
 * wire values in hex, and supplies the shared random source that callers may pass on to signing
 * and batch verification. The copying checks nothing, so a non-canonical s or an R that is no
 * point passes through and is left for verification to reject.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/hex.hpp"
#include "platform/panic.hpp"
#include "reddsa/error.hpp"
#include "reddsa/random.hpp"
#include "reddsa/signature.hpp"
#include "platform/random.hpp"

namespace reddsa {

std::string_view to_message(RedDsaError e) {
  switch (e) {
    case RedDsaError::MalformedSigningKey:
      return "Malformed signing key encoding.";
    case RedDsaError::MalformedVerificationKey:
      return "Malformed verification key encoding.";
    case RedDsaError::InvalidSignature:
      return "Invalid signature.";
  }
  // Each enumerator returns above, so this is reached only by a value outside the enum, such as
  // one made by a bad cast.
  platform::panic("unknown RedDsaError");
}

std::string_view debug_name(RedDsaError e) {
  switch (e) {
    case RedDsaError::MalformedSigningKey:
      return "MalformedSigningKey";
    case RedDsaError::MalformedVerificationKey:
      return "MalformedVerificationKey";
    case RedDsaError::InvalidSignature:
      return "InvalidSignature";
  }
  platform::panic("unknown RedDsaError");
}

Signature Signature::from_bytes(std::span<const std::uint8_t, 64> b) {
  Signature s;
  std::memcpy(s.r_bytes.data(), b.data(), 32);
  std::memcpy(s.s_bytes.data(), b.data() + 32, 32);
  return s;
}

std::array<std::uint8_t, 64> Signature::to_bytes() const {
  std::array<std::uint8_t, 64> out;
  std::memcpy(out.data(), r_bytes.data(), 32);
  std::memcpy(out.data() + 32, s_bytes.data(), 32);
  return out;
}

std::string Signature::debug_string() const {
  return "Signature { r_bytes: \"" + platform::hex_encode(r_bytes) + "\", s_bytes: \"" +
         platform::hex_encode(s_bytes) + "\" }";
}

std::string VerificationKeyBytes::debug_string() const {
  return "VerificationKeyBytes { bytes: \"" + platform::hex_encode(bytes) + "\" }";
}

void OsRandom::fill(std::span<std::uint8_t> out) { platform::os_random_bytes(out); }

RandomSource& os_random() {
  // Built on first use, with initialisation that is safe across threads, and alive until program
  // exit, so callers may hold the reference.
  static OsRandom rng;
  return rng;
}

}  // namespace reddsa
