#pragma once
// Addresses at 32-bit diversifier indexes, dummy notes and the dummy spends that pad a bundle.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "reddsa/random.hpp"
#include "tesmara/builder.hpp"

namespace tesmara {

// The index j little-endian in bytes 0 to 3, zeros above.
constexpr DiversifierIndex diversifier_index_from_u32(std::uint32_t j) noexcept {
  DiversifierIndex d;
  for (int i = 0; i < 4; ++i) d.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(j >> (8 * i));
  return d;
}
// Every index gives an address: the diversifier is the FF1 encryption of the index under dk.
inline TesmaraAddress tesmara_fvk_address_at(const FullViewingKey& fvk, std::uint32_t j, TesmaraKeyScope scope) {
  return fvk.address_at(diversifier_index_from_u32(j), scope);
}

// A zero-value note to the external address at index 0 of a fresh random key, with the given rho or
// a dummy one.
struct DummyNote {
  SpendingKey sk;
  FullViewingKey fvk;
  Note note;
};
DummyNote dummy_note(const std::optional<Rho>& rho, NoteVersion version, reddsa::RandomSource& rng);

// The real spends in order, then n dummy spends, each numbered with a running counter from `start`.
std::vector<std::pair<std::size_t, PendingSpend>> pad_with_dummy_spends(std::vector<PendingSpend> real, std::size_t n,
                                                                        NoteVersion version, reddsa::RandomSource& rng,
                                                                        std::size_t start = 0);

}  // namespace tesmara
