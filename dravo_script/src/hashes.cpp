/*
 * Computes RIPEMD160 and SHA1 through OpenSSL's EVP interface, both by way of digest20.
 */
#include "hashes.hpp"

#include <openssl/evp.h>

#include "platform/panic.hpp"

namespace dravo_script::detail {

namespace {
std::array<std::uint8_t, 20> digest20(const char* name, std::span<const std::uint8_t> data) {
  // Fetched once: the per-call lookup costs more than hashing a short stack value.
  static EVP_MD* const ripemd = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
  static EVP_MD* const sha = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  // The first letter is enough to tell the two names apart; a third digest would need its own test
  // here.
  EVP_MD* md = name[0] == 'R' ? ripemd : sha;
  // EVP_MD_fetch gives null when no loaded provider offers the algorithm; that is fatal only when
  // the digest is used.
  if (!md) platform::panic(std::string(name) + " is available");
  std::array<std::uint8_t, 20> out{};
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) || len != 20)
    platform::panic(std::string(name) + " digest failed");
  return out;
}
}  // namespace

std::array<std::uint8_t, 20> ripemd160(std::span<const std::uint8_t> data) { return digest20("RIPEMD160", data); }
std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data) { return digest20("SHA1", data); }

}  // namespace dravo_script::detail
