/*
 * Renders an ephemeral key as hex text and picks the Velmont enforcement from a block height and
 * the network's activation height.
 */
#include <ostream>

#include "dravo_note_encryption/note_encryption.hpp"
#include "platform/hex.hpp"

namespace dravo_note_encryption {

std::string EphemeralKeyBytes::debug_string() const {
  return "EphemeralKeyBytes(\"" + platform::hex_encode(bytes) + "\")";
}

std::ostream& operator<<(std::ostream& os, const EphemeralKeyBytes& e) { return os << e.debug_string(); }

Drp212Enforcement drp212_enforcement_at(std::optional<std::uint32_t> worsel_activation, std::uint32_t height) {
  if (!worsel_activation || height < *worsel_activation) return Drp212Enforcement::Off;
  // The sum is taken in 64 bits so that it cannot wrap before the cap. Activation at 1000 gives
  // end 33256: height 33255 is still in the grace period, 33256 is On.
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{*worsel_activation} + 32256, 0xFFFFFFFFu);
  return height < end ? Drp212Enforcement::GracePeriod : Drp212Enforcement::On;
}

VelmontDomain velmont_domain_at(const dravo_protocol::WalletNetwork& network, std::uint32_t height) {
  return VelmontDomain{
      drp212_enforcement_at(network.activation_height(dravo_protocol::NetworkUpgrade::Worsel), height)};
}

}  // namespace dravo_note_encryption
