/*
 * Implements the BLAKE2b and BLAKE2s hashers on top of libb2, whose state structs live inside raw
 * byte arrays of the C++ objects. A constructor checks its arguments, fills a parameter block,
 * initialises the state from it and absorbs the key if there is one. Calls to update then feed
 * data, and finalize ends the hash with the length fixed at construction. The one-shot helpers at
 * the end chain these steps on a temporary.
 */
#include <blake2.h>

#include <cstring>

#include "platform/blake2.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace platform {

// The header declares the storage without seeing libb2's types, so a larger library state must
// stop the build here instead of overrunning the array.
static_assert(sizeof(blake2b_state) <= 448, "Blake2b storage too small");
static_assert(sizeof(blake2s_state) <= 192, "Blake2s storage too small");

static blake2b_state* st_b(unsigned char* s) { return reinterpret_cast<blake2b_state*>(s); }
static blake2s_state* st_s(unsigned char* s) { return reinterpret_cast<blake2s_state*>(s); }

Blake2b::Blake2b(std::size_t out_len, std::span<const std::uint8_t> personal,
                 std::span<const std::uint8_t> key)
    : out_len_(out_len) {
  BRELM_ASSERT(out_len >= 1 && out_len <= 64, "BLAKE2b digest length out of range");
  BRELM_ASSERT(personal.empty() || personal.size() == kPersonalLen, "BLAKE2b personalisation must be 16 bytes");
  BRELM_ASSERT(key.size() <= 64, "BLAKE2b key too long");
  blake2b_param p;
  // Zeroing first leaves the salt and tree fields at zero; fanout 1 and depth 1 then select plain
  // sequential hashing. The digest length is part of this block, so a 32-byte digest is not a
  // prefix of the 64-byte one.
  std::memset(&p, 0, sizeof p);
  p.digest_length = static_cast<uint8_t>(out_len);
  p.key_length = static_cast<uint8_t>(key.size());
  p.fanout = 1;
  p.depth = 1;
  if (!personal.empty()) std::memcpy(p.personal, personal.data(), kPersonalLen);
  std::memset(state_, 0, sizeof state_);
  blake2b_init_param(st_b(state_), &p);
  // A key is hashed as a full first block padded with zeros: a 32-byte key is followed by 96 zero
  // bytes to fill 128. This has to happen before any caller data, and the padded copy is wiped
  // afterwards.
  if (!key.empty()) {
    std::uint8_t block[BLAKE2B_BLOCKBYTES] = {0};
    std::memcpy(block, key.data(), key.size());
    blake2b_update(st_b(state_), block, BLAKE2B_BLOCKBYTES);
    secure_wipe(block, sizeof block);
  }
}

Blake2b::~Blake2b() { secure_wipe(state_, sizeof state_); }

// Shorter strings are padded with zeros to 16 bytes: "DravoBench" has 10 characters and gets 6
// zero bytes. Longer ones fail the assertion instead of being cut.
Blake2b Blake2b::with_personal(std::size_t out_len, std::string_view personal) {
  BRELM_ASSERT(personal.size() <= kPersonalLen, "BLAKE2b personalisation longer than 16 bytes");
  std::uint8_t p[kPersonalLen] = {0};
  std::memcpy(p, personal.data(), personal.size());
  return Blake2b(out_len, std::span<const std::uint8_t>(p, kPersonalLen));
}

Blake2b& Blake2b::update(std::span<const std::uint8_t> data) {
  blake2b_update(st_b(state_), data.data(), data.size());
  return *this;
}
Blake2b& Blake2b::update(const void* data, std::size_t len) {
  blake2b_update(st_b(state_), static_cast<const uint8_t*>(data), len);
  return *this;
}
void Blake2b::finalize(std::uint8_t* out) { blake2b_final(st_b(state_), out, out_len_); }
std::vector<std::uint8_t> Blake2b::finalize() {
  std::vector<std::uint8_t> out(out_len_);
  finalize(out.data());
  return out;
}

// Same steps as Blake2b with smaller limits: digest and key up to 32 bytes, 8 bytes of
// personalisation and a 64-byte block.
Blake2s::Blake2s(std::size_t out_len, std::span<const std::uint8_t> personal,
                 std::span<const std::uint8_t> key)
    : out_len_(out_len) {
  BRELM_ASSERT(out_len >= 1 && out_len <= 32, "BLAKE2s digest length out of range");
  BRELM_ASSERT(personal.empty() || personal.size() == kPersonalLen, "BLAKE2s personalisation must be 8 bytes");
  BRELM_ASSERT(key.size() <= 32, "BLAKE2s key too long");
  blake2s_param p;
  std::memset(&p, 0, sizeof p);
  p.digest_length = static_cast<uint8_t>(out_len);
  p.key_length = static_cast<uint8_t>(key.size());
  p.fanout = 1;
  p.depth = 1;
  if (!personal.empty()) std::memcpy(p.personal, personal.data(), kPersonalLen);
  std::memset(state_, 0, sizeof state_);
  blake2s_init_param(st_s(state_), &p);
  if (!key.empty()) {
    std::uint8_t block[BLAKE2S_BLOCKBYTES] = {0};
    std::memcpy(block, key.data(), key.size());
    blake2s_update(st_s(state_), block, BLAKE2S_BLOCKBYTES);
    secure_wipe(block, sizeof block);
  }
}
Blake2s::~Blake2s() { secure_wipe(state_, sizeof state_); }

Blake2s& Blake2s::update(std::span<const std::uint8_t> data) {
  blake2s_update(st_s(state_), data.data(), data.size());
  return *this;
}
void Blake2s::finalize(std::uint8_t* out) { blake2s_final(st_s(state_), out, out_len_); }
std::vector<std::uint8_t> Blake2s::finalize() {
  std::vector<std::uint8_t> out(out_len_);
  finalize(out.data());
  return out;
}

std::array<std::uint8_t, 32> blake2b_256(std::string_view personal, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out;
  // The temporary lives until the end of the full expression, so the reference returned by update
  // stays valid for finalize, and the destructor then wipes the state.
  Blake2b::with_personal(32, personal).update(data).finalize(out.data());
  return out;
}
std::array<std::uint8_t, 64> blake2b_512(std::string_view personal, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> out;
  Blake2b::with_personal(64, personal).update(data).finalize(out.data());
  return out;
}

}  // namespace platform
