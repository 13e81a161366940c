/*
 * Each wallet struct derives a recipient's keys, and each output function turns such a wallet, a
 * value and a random source into a case that holds the note, the memo and the encrypted fields. A
 * case's view() gathers those fields into the output type of its pool. The functions work in a
 * fixed order: the ephemeral key comes before encrypt_note, and the commitments before
 * encrypt_outgoing, because those calls take the earlier results as input. Randomness comes from
 * the caller's source, so a repeat needs the same seed and the same order of calls.
 */
#pragma once
// Wallet keys and encrypted outputs of the three pools, built through the encryption under test, for the
// suites and the benchmarks.
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "dravo_note_encryption/batch.hpp"
#include "tesmara/dummy.hpp"
#include "tesmara/keys.hpp"
#include "ternak/point.hpp"
#include "velmont_crypto/drp32.hpp"

namespace note_encryption_test {

using namespace dravo_note_encryption;

class SeededRandom final : public reddsa::RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : g_(seed) {}
  void fill(std::span<std::uint8_t> out) override {
    // One generator step gives one byte, the top eight bits, so a 32-byte fill advances the state
    // by 32 steps and two such fills equal one of 64. next() shares that state, and a call to it
    // shifts what later fills return.
    for (auto& b : out) b = static_cast<std::uint8_t>(g_() >> 56);
  }
  std::uint64_t next() { return g_(); }

 private:
  std::mt19937_64 g_;
};

// Byte i is tag + i modulo 256: tag 250 gives 250 to 255, then 0, 1 and so on. Memos of two
// different tags differ in every byte.
inline Memo memo_of(std::uint8_t tag) {
  Memo m{};
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(tag + i);
  return m;
}

// ---- Velmont ----

struct VelmontWallet {
  velmont_crypto::DiversifiableFullViewingKey dfvk;
  velmont_crypto::PaymentAddress address;
  VelmontPreparedIvk ivk;
  Bytes32 ovk;
  static VelmontWallet from_tag(std::uint8_t tag) {
    std::array<std::uint8_t, 32> seed{};
    // The tag fills the whole seed, so equal tags give the same wallet and no random source is
    // needed.
    seed.fill(tag);
    const auto sk = velmont_crypto::velmont_extsk_master(seed);
    if (!sk) platform::panic("test seed gives a key");
    const auto dfvk = velmont_crypto::velmont_full_viewing_key(*sk);
    // Both viewing keys come from the External scope of the one dfvk; of the default address pair
    // only the address is kept.
    return VelmontWallet{dfvk, velmont_crypto::velmont_dfvk_default_address(dfvk).second,
                         velmont_crypto::velmont_prepare_ivk(velmont_crypto::velmont_dfvk_scoped_ivk(
                             dfvk, velmont_crypto::Scope::External)),
                         velmont_crypto::velmont_dfvk_scoped_ovk(dfvk, velmont_crypto::Scope::External)};
  }
};

struct VelmontCase {
  velmont_crypto::Note note;
  Memo memo{};
  Bytes32 cv{}, cmu{};
  EphemeralKeyBytes epk;
  EncCiphertext enc{};
  OutCiphertext out{};
  VelmontOutput view() const { return VelmontOutput{cv, cmu, epk.bytes, enc, out}; }
};

// A note with a DRP 212 seed (lead byte 0x02), or with an rcm (0x01) when `rcm` is set. `esk` overrides the
// ephemeral secret the note derives; `out_esk` the one the out plaintext carries.
inline VelmontCase velmont_output(const VelmontWallet& to, std::uint64_t value, bool rcm, reddsa::RandomSource& rng,
                                  std::optional<Bytes32> ovk, std::optional<ternak::TernakScalar> esk = {},
                                  std::optional<ternak::TernakScalar> out_esk = {}) {
  using namespace velmont_crypto;
  Rseed rseed;
  // The two kinds draw different amounts, 64 bytes for an rcm and 32 for a seed, so with the same
  // rng state the cv drawn next differs between them.
  if (rcm) {
    std::array<std::uint8_t, 64> wide;
    rng.fill(wide);
    rseed = Rseed::before_drp212(to_scalar(wide));
  } else {
    std::array<std::uint8_t, 32> s;
    rng.fill(s);
    rseed = Rseed::after_drp212(s);
  }
  VelmontCase c{Note(to.address, NoteValue::from_raw(value), rseed), {}, {}, {}, {}, {}, {}};
  // The memo tag is the low byte of the value: 300 gives 44.
  c.memo = memo_of(static_cast<std::uint8_t>(value));
  // Random bytes serve as cv, so it carries no relation to the note's value.
  rng.fill(c.cv);
  c.cmu = velmont_note_cmu(c.note).to_bytes();
  // Both epk and the note ciphertext use e. With an override they still agree with each other, but
  // not with the secret that the note's rseed gives.
  const TernakScalar e = esk ? *esk : velmont_note_esk(rseed);
  // The base is the g_d of the recipient's address, so epk depends on the address as well as on e.
  c.epk = dravo_note_encryption::EphemeralKeyBytes(ternak::ternak_point_to_bytes(velmont_ka_derive_public(e, to.address.g_d().p)));
  const VelmontDomain any{Drp212Enforcement::GracePeriod};
  c.enc = encrypt_note(any, c.note, e, c.epk, c.memo);
  // A separate out_esk changes the out ciphertext alone; epk and enc keep using e, which makes an
  // output whose two ciphertexts disagree.
  c.out = encrypt_outgoing(any, ovk, c.cv, c.cmu, c.epk, to.address.pk_d(), out_esk ? *out_esk : e, rng);
  return c;
}

// ---- Tesmara and Harvenel ----

struct TesmaraWallet {
  tesmara::FullViewingKey fvk;
  tesmara::TesmaraAddress address;
  TesmaraPreparedIvk ivk;
  tesmara::OutgoingViewingKey ovk;
  // The keys depend on how far rng has advanced, so wallets drawn in turn from one source differ.
  // The address is the External one at the default diversifier index.
  static TesmaraWallet random(reddsa::RandomSource& rng) {
    const auto fvk = tesmara::FullViewingKey::from_spending_key(tesmara::tesmara_spending_key_random(rng));
    return TesmaraWallet{fvk, fvk.address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::External),
                         TesmaraPreparedIvk(fvk.scoped_ivk(tesmara::TesmaraKeyScope::External)),
                         fvk.ovk(tesmara::TesmaraKeyScope::External)};
  }
};

struct TesmaraCase {
  tesmara::Note note;
  TesmaraDomain domain;
  Memo memo{};
  Bytes32 nf{}, cmx{}, cv_net{};
  EphemeralKeyBytes epk;
  EncCiphertext enc{};
  OutCiphertext out{};
  TesmaraOutput view() const { return TesmaraOutput{nf, cmx, epk.bytes, enc, out, cv_net}; }
};

inline TesmaraCase tesmara_output(const TesmaraWallet& to, std::uint64_t value, tesmara::NoteVersion kind,
                                  reddsa::RandomSource& rng, std::optional<tesmara::OutgoingViewingKey> ovk,
                                  std::optional<tesmara::Fq> out_esk = {}) {
  // This one rho goes into the note, the domain and nf, and the three must stay equal: the domain
  // describes the action whose nullifier is nf.
  const tesmara::Rho rho = tesmara::tesmara_rho_dummy(rng);
  TesmaraCase c{new_tesmara_note(to.address, tesmara::NoteValue{value}, rho, kind, rng), TesmaraDomain{rho, kind}, {}, {},
                {}, {}, {}, {}, {}};
  // The tag is one above that of a Velmont output of equal value: 300 gives 45 here.
  c.memo = memo_of(static_cast<std::uint8_t>(value + 1));
  c.nf = rho.to_bytes();
  c.cmx = tesmara::tesmara_note_cmx(c.note).to_bytes();
  // This is a curve point, g_d times value + 3, and not a commitment to the value. Value 0 still
  // gives the scalar 3.
  const tesmara::ValueCommitment cv(tesmara::tesmara_ka_derive_public(tesmara::Fq::from_u64(value + 3), to.address.g_d()));
  c.cv_net = cv.to_bytes();
  const tesmara::Fq esk = tesmara::tesmara_note_esk(c.note);
  c.epk = EphemeralKeyBytes(tesmara::tesmara_point_to_bytes(tesmara::tesmara_ka_derive_public(esk, to.address.g_d())));
  c.enc = encrypt_note(c.domain, c.note, esk, c.epk, c.memo);
  c.out = encrypt_outgoing(c.domain, ovk, cv, c.cmx, c.epk, to.address.pk_d(), out_esk ? *out_esk : esk, rng);
  return c;
}

}  // namespace note_encryption_test
