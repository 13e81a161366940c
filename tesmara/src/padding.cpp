/*
 * Makes zero-value notes owned by freshly drawn keys, and appends dummy spends to a list of real
 * ones.
 */
#include "tesmara/padding.hpp"

namespace tesmara {

// Randomness is drawn in the order key, rho if none was given, then note; reordering the calls
// changes the result for a seeded source.
DummyNote dummy_note(const std::optional<Rho>& rho, NoteVersion version, reddsa::RandomSource& rng) {
  SpendingKey sk = tesmara_spending_key_random(rng);
  FullViewingKey fvk = FullViewingKey::from_spending_key(sk);
  const TesmaraAddress recipient = tesmara_fvk_address_at(fvk, 0, TesmaraKeyScope::External);
  const Rho r = rho ? *rho : tesmara_rho_dummy(rng);
  Note note = tesmara_note_new(recipient, NoteValue{0}, r, version, rng);
  return DummyNote{std::move(sk), std::move(fvk), std::move(note)};
}

// Numbering runs on from start: with start 3, two real spends and n = 2, the real ones get 3 and
// 4, the dummies 5 and 6.
std::vector<std::pair<std::size_t, PendingSpend>> pad_with_dummy_spends(std::vector<PendingSpend> real, std::size_t n,
                                                                        NoteVersion version, reddsa::RandomSource& rng,
                                                                        std::size_t start) {
  std::vector<std::pair<std::size_t, PendingSpend>> out;
  out.reserve(real.size() + n);
  std::size_t counter = start;
  for (auto& s : real) out.emplace_back(counter++, std::move(s));
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(counter++, tesmara_dummy_spend(rng, std::nullopt, version));
  return out;
}

}  // namespace tesmara
