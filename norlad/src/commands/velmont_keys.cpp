/*
 * Decodes the two embedded Velmont verifying keys and hands them to the verifier. Nothing is
 * installed until both have decoded, so a bad output key does not leave a new spend key in place
 * alone.
 */
#include "commands/velmont_keys.hpp"

#include "norla_consensus/primitives/velmont.hpp"

namespace norlad::commands::velmont_keys {

namespace {
platform::Result<groth16::Groth16VerifyingKey, VelmontKeyError> read_whole(std::span<const std::uint8_t> bytes,
                                                                           const char* which) {
  groth16::ByteReader r(bytes);
  auto vk = groth16::read_groth16_verifying_key(r);
  if (!vk.ok()) return platform::err(VelmontKeyError(velmont_key_error::Malformed{which, vk.error().message}));
  // The reader stops where the key it parsed ends. A position short of the size means the bytes
  // are not exactly one key.
  if (r.position() != bytes.size()) return platform::err(VelmontKeyError(velmont_key_error::TrailingBytes{which}));
  return std::move(vk).value();
}
}  // namespace

platform::Result<std::pair<groth16::Groth16VerifyingKey, groth16::Groth16VerifyingKey>, VelmontKeyError> decode() {
  // Spend is decoded first, so if both keys are bad the error names "spend".
  auto spend = read_whole(spend_verifying_key(), "spend");
  if (!spend.ok()) return platform::err(spend.error());
  auto output = read_whole(output_verifying_key(), "output");
  if (!output.ok()) return platform::err(output.error());
  return std::pair{std::move(spend).value(), std::move(output).value()};
}

platform::Status<VelmontKeyError> install() {
  auto keys = decode();
  if (!keys.ok()) return platform::err(keys.error());
  norla_consensus::primitives::velmont::install_verifying_keys(keys->first, keys->second);
  return {};
}

}  // namespace norlad::commands::velmont_keys
