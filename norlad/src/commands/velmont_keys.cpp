#include "commands/velmont_keys.hpp"

#include "norla_consensus/primitives/velmont.hpp"

namespace norlad::commands::velmont_keys {

namespace {
platform::Result<groth16::Groth16VerifyingKey, std::string> read_whole(std::span<const std::uint8_t> bytes,
                                                                       const char* which) {
  groth16::ByteReader r(bytes);
  auto vk = groth16::read_groth16_verifying_key(r);
  if (!vk.ok()) return platform::err(std::string("the embedded Velmont ") + which + " key: " + vk.error().message);
  if (r.position() != bytes.size())
    return platform::err(std::string("the embedded Velmont ") + which + " key has trailing bytes");
  return std::move(vk).value();
}
}  // namespace

platform::Result<std::pair<groth16::Groth16VerifyingKey, groth16::Groth16VerifyingKey>, std::string> decode() {
  auto spend = read_whole(spend_verifying_key(), "spend");
  if (!spend.ok()) return platform::err(spend.error());
  auto output = read_whole(output_verifying_key(), "output");
  if (!output.ok()) return platform::err(output.error());
  return std::pair{std::move(spend).value(), std::move(output).value()};
}

platform::Status<std::string> install() {
  auto keys = decode();
  if (!keys.ok()) return platform::err(keys.error());
  norla_consensus::primitives::velmont::install_verifying_keys(keys->first, keys->second);
  return {};
}

}  // namespace norlad::commands::velmont_keys
