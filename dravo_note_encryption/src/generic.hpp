#pragma once
// Trial decryption, recovery and the batch driver, written once over a pool: the pool policy (pools.hpp)
// supplies the curve, the KDF, the plaintext rules and the note checks of its domain.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "aead.hpp"
#include "dravo_note_encryption/batch.hpp"
#include "platform/panic.hpp"
#include "platform/secret.hpp"
#include "platform/secure.hpp"
#include "platform/wipe.hpp"

namespace dravo_note_encryption::detail {

using Key = platform::SecretBytes<32>;

using platform::Wiped;

template <class T>
void wipe_vector(std::vector<T>& v) {
  if (!v.empty()) platform::secure_wipe(v.data(), v.size() * sizeof(T));
}

// With the output's ephemeral key already decoded, the pool may check the note against the point instead of
// its encoding.
template <class P>
std::optional<typename P::Decrypted> decrypt_full(const typename P::Domain& domain, const Bytes32& key,
                                                  const typename P::Ivk& ivk, const typename P::Output& o,
                                                  const typename P::PreparedEpk* epk = nullptr) {
  platform::SecretBytes<kNotePlaintextSize> pt;
  if (!aead_open(key, P::enc(o), pt.span_mut())) return std::nullopt;
  auto parsed = P::parse_ivk(domain, ivk, pt.span().template subspan<0, kCompactNotePlaintextSize>());
  if (!parsed) return std::nullopt;
  const bool ok =
      epk ? P::matches_prepared(*parsed, *epk, P::cmstar(o)) : P::matches(*parsed, P::epk_bytes(o), P::cmstar(o));
  if (!ok) return std::nullopt;
  return P::make(std::move(*parsed), pt.span().template subspan<kCompactNotePlaintextSize>());
}

template <class P>
std::optional<typename P::Decrypted> trial_decrypt(const typename P::Domain& domain, const typename P::Ivk& ivk,
                                                   const typename P::Output& o) {
  const EphemeralKeyBytes epk_bytes = P::epk_bytes(o);
  const std::optional<typename P::PreparedEpk> epk = P::prepare_epk(epk_bytes);
  if (!epk) return std::nullopt;
  const Wiped<typename P::Secret> shared(P::agree(ivk, *epk));
  const Key key(P::kdf(shared.v, epk_bytes));
  return decrypt_full<P>(domain, key.expose(), ivk, o, &*epk);
}

template <class P>
std::optional<typename P::Decrypted> recover_with_ock(const typename P::Domain& domain, const typename P::PkD& pk_d,
                                                      const typename P::Esk& esk, const typename P::Output& o) {
  const EphemeralKeyBytes epk_bytes = P::epk_bytes(o);
  Key key;
  {
    const Wiped<typename P::Secret> shared(P::agree_sender(esk, pk_d));
    key = Key(P::kdf(shared.v, epk_bytes));
  }
  platform::SecretBytes<kNotePlaintextSize> pt;
  if (!aead_open(key.expose(), P::enc(o), pt.span_mut())) return std::nullopt;
  auto parsed = P::parse_pk_d(domain, pk_d, pt.span().template subspan<0, kCompactNotePlaintextSize>());
  if (!parsed) return std::nullopt;
  // The sender's esk must be the one the note derives (a Velmont note with an rcm derives none).
  if (!P::esk_consistent(parsed->note, esk)) return std::nullopt;
  if (!P::matches(*parsed, epk_bytes, P::cmstar(o))) return std::nullopt;
  return P::make(std::move(*parsed), pt.span().template subspan<kCompactNotePlaintextSize>());
}

template <class P, class Ovk>
std::optional<typename P::Decrypted> recover_with_ovk(const typename P::Domain& domain, const Ovk& ovk,
                                                      const typename P::Output& o) {
  const std::optional<Key> ock = P::ock(ovk, o);
  if (!ock) return std::nullopt;
  platform::SecretBytes<kOutPlaintextSize> op;
  // A wrong key stops here, before the note ciphertext is touched.
  if (!aead_open(ock->expose(), P::out(o), op.span_mut())) return std::nullopt;
  const std::optional<typename P::PkD> pk_d = P::pk_d_of(op.span());
  const Wiped<std::optional<typename P::Esk>> esk(P::esk_of(op.span()));
  if (!pk_d || !esk.v) return std::nullopt;
  return recover_with_ock<P>(domain, *pk_d, *esk.v, o);
}

template <class P>
std::vector<std::optional<batch::BatchEntry<typename P::Decrypted>>> trial_decrypt_batch(
    std::span<const typename P::Ivk> ivks, std::span<const batch::BatchItem<typename P::Domain, typename P::Output>> items) {
  using Secret = typename P::Secret;
  std::vector<std::optional<batch::BatchEntry<typename P::Decrypted>>> result(items.size());
  if (ivks.empty() || items.empty()) return result;
  const std::size_t n = items.size(), k = ivks.size();

  // Each ephemeral key is decoded and prepared once, whatever the number of keys.
  std::vector<EphemeralKeyBytes> epks;
  epks.reserve(n);
  for (const auto& it : items) epks.push_back(P::epk_bytes(it.output));
  const std::vector<std::optional<typename P::PreparedEpk>> prepared = P::prepare_epks(epks, k);

  // The agreements key by key: one column per key, one entry per output.
  std::vector<std::vector<std::optional<Secret>>> columns(k);
  for (std::size_t j = 0; j < k; ++j) {
    columns[j].reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      columns[j].push_back(prepared[i] ? std::optional<Secret>(P::agree(ivks[j], *prepared[i])) : std::nullopt);
  }
  // Read output by output, so that each output's keys lie together in the caller's key order.
  struct Item {
    std::size_t output, key;
  };
  std::vector<Item> work;
  std::vector<Secret> live;
  work.reserve(n * k);
  live.reserve(n * k);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      if (i >= columns[j].size()) platform::panic("all columns have one entry per output");
      if (!columns[j][i]) continue;
      work.push_back({i, j});
      live.push_back(*columns[j][i]);
    }
  }
  for (auto& c : columns) wipe_vector(c);
  // One normalisation for every shared secret of the batch, then each one's key.
  std::vector<typename P::AffineSecret> affine(live.size());
  P::normalize(live, affine);
  wipe_vector(live);
  std::vector<Key> keys;
  keys.reserve(work.size());
  for (std::size_t t = 0; t < work.size(); ++t) keys.emplace_back(P::kdf_affine(affine[t], epks[work[t].output]));
  wipe_vector(affine);

  // The first key in the caller's order that opens an output wins; its later keys are not tried.
  for (std::size_t t = 0; t < work.size(); ++t) {
    const auto [i, j] = work[t];
    if (result[i]) continue;
    auto d = decrypt_full<P>(items[i].domain, keys[t].expose(), ivks[j], items[i].output, &*prepared[i]);
    if (d) result[i] = batch::BatchEntry<typename P::Decrypted>{std::move(*d), j};
  }
  return result;
}

}  // namespace dravo_note_encryption::detail
