#pragma once
// The pool policies of the generic algorithms: each names its curve types and supplies the pool library's
// primitives for its domain. Every key agreement here is constant time in the secret scalar.
#include <cstring>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "dravo_note_encryption/note_encryption.hpp"
#include "marso_curves/ctmul.hpp"
#include "marso_curves/ctmul_affine.hpp"
#include "marso_curves/msm.hpp"
#include "platform/secret.hpp"
#include "platform/secure.hpp"
#include "ternak/point.hpp"

namespace dravo_note_encryption::detail {

using Key = platform::SecretBytes<32>;

inline bool ct_eq32(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b) {
  return platform::ct_equal(a.data(), b.data(), 32);
}

struct VelmontPool {
  using Domain = VelmontDomain;
  using Ivk = VelmontPreparedIvk;
  using Output = VelmontOutput;
  using Decrypted = VelmontDecryptedOutput;
  using Parsed = velmont_crypto::DecryptedCompactNote;
  using Note = velmont_crypto::Note;
  using PreparedEpk = velmont_crypto::PreparedEpk;
  using Secret = ternak::ExtendedPoint;
  using AffineSecret = ternak::TernakAffinePoint;
  using PkD = ternak::SubgroupPoint;
  using Esk = ternak::TernakScalar;

  static EphemeralKeyBytes epk_bytes(const Output& o) { return EphemeralKeyBytes(o.ephemeral_key); }
  static Bytes32 cmstar(const Output& o) {
    Bytes32 b;
    std::copy(o.cmu.begin(), o.cmu.end(), b.begin());
    return b;
  }
  static std::span<const std::uint8_t> enc(const Output& o) { return o.enc_ciphertext; }
  static std::span<const std::uint8_t> out(const Output& o) { return o.out_ciphertext; }

  // Any Ternak point encoding (small-order keys are the verifier's business).
  static std::optional<PreparedEpk> prepare_epk(const EphemeralKeyBytes& b) {
    const auto p = velmont_crypto::velmont_parse_epk(b.bytes);
    if (!p) return std::nullopt;
    return velmont_crypto::velmont_prepare_epk(*p, b.bytes);
  }
  // Decoding takes one inversion for the whole batch; `ivks` keys will be tried on each.
  static std::vector<std::optional<PreparedEpk>> prepare_epks(std::span<const EphemeralKeyBytes> keys,
                                                              std::size_t ivks) {
    std::vector<velmont_crypto::EphemeralKeyBytes> raw;
    raw.reserve(keys.size());
    for (const auto& k : keys) raw.push_back(k.bytes);
    return velmont_crypto::velmont_batch_prepare_epks(raw, ivks);
  }
  static Secret agree(const Ivk& ivk, const PreparedEpk& epk) {
    return velmont_crypto::velmont_ka_agree_epk(ivk, epk);
  }
  static Secret agree_sender(const Esk& esk, const PkD& pk_d) { return velmont_crypto::velmont_ka_agree(esk, pk_d.p); }
  static Bytes32 kdf(const Secret& s, const EphemeralKeyBytes& e) { return velmont_crypto::velmont_kdf(s, e.bytes); }
  static void normalize(std::span<const Secret> in, std::span<AffineSecret> out) {
    ternak::ternak_point_batch_normalize(in, out);
  }
  static Bytes32 kdf_affine(const AffineSecret& s, const EphemeralKeyBytes& e) {
    return velmont_crypto::velmont_kdf_affine(s, e.bytes);
  }
  static std::optional<Key> ock(const Bytes32& ovk, const Output& o) {
    return Key(velmont_crypto::velmont_prf_ock(ovk, o.cv, o.cmu, o.ephemeral_key));
  }
  static std::optional<Parsed> parse_ivk(const Domain& d, const Ivk& ivk,
                                         std::span<const std::uint8_t, kCompactNotePlaintextSize> pt) {
    return velmont_crypto::velmont_parse_plaintext_ivk(d.enforcement, ivk, pt);
  }
  static std::optional<Parsed> parse_pk_d(const Domain& d, const PkD& pk_d,
                                          std::span<const std::uint8_t, kCompactNotePlaintextSize> pt) {
    return velmont_crypto::velmont_parse_plaintext_ovk(d.enforcement, pk_d, pt);
  }
  static bool matches(const Parsed& parsed, const EphemeralKeyBytes& epk, const Bytes32& cmu) {
    return matches_note(parsed.note, epk, cmu);
  }
  static bool matches_note(const Note& note, const EphemeralKeyBytes& epk, const Bytes32& cmu) {
    return check_note(note, cmu, [&](const ternak::ExtendedPoint& derived) {
      return ct_eq32(ternak::ternak_point_to_bytes(derived), epk.bytes);
    });
  }
  // A Ternak encoding that decodes is the only encoding of its point, so comparing the derived key with the
  // decoded one projectively (no inversion) decides the same as comparing encodings.
  static bool matches_prepared(const Parsed& parsed, const PreparedEpk& epk, const Bytes32& cmu) {
    return check_note(parsed.note, cmu, [&](const ternak::ExtendedPoint& derived) {
      return ternak::ternak_point_ct_eq(derived, epk.point).to_bool_vartime();
    });
  }
  template <class SameEpk>
  static bool check_note(const Note& note, const Bytes32& cmu, const SameEpk& same_epk) {
    // The commitment's u against the output's canonical cmu, projectively (no inversion); a non-canonical cmu
    // is no commitment's encoding.
    const std::optional<velmont_crypto::ExtractedNoteCommitment> want =
        velmont_crypto::velmont_note_commitment_from_bytes(cmu);
    if (!want) return false;
    const ternak::ExtendedPoint cm = velmont_crypto::velmont_note_commitment(note).p;
    if (!bls12_381::bls_scalar_ct_eq(cm.u, want->inner * cm.z).to_bool_vartime()) return false;
    // A note with an rcm (lead byte 0x01) derives no ephemeral key: nothing more to check.
    std::optional<Esk> esk = velmont_crypto::velmont_rseed_derive_esk(note.rseed());
    if (!esk) return true;
    const ternak::ExtendedPoint derived = velmont_crypto::velmont_ka_derive_public(*esk, note.recipient().g_d().p);
    platform::secure_wipe(&*esk, sizeof *esk);
    return same_epk(derived);
  }
  static std::optional<PkD> pk_d_of(std::span<const std::uint8_t, kOutPlaintextSize> op) {
    return velmont_crypto::velmont_extract_pk_d(op);
  }
  static std::optional<Esk> esk_of(std::span<const std::uint8_t, kOutPlaintextSize> op) {
    return velmont_crypto::velmont_extract_esk(op);
  }
  static bool esk_consistent(const Note& note, const Esk& esk) {
    std::optional<Esk> derived = velmont_crypto::velmont_rseed_derive_esk(note.rseed());
    if (!derived) return true;  // an rcm note: the esk check is skipped
    const bool eq = ternak::ternak_scalar_ct_eq(*derived, esk).to_bool_vartime();
    platform::secure_wipe(&*derived, sizeof *derived);
    return eq;
  }
  static Decrypted make(Parsed&& p, std::span<const std::uint8_t> memo) {
    Decrypted d{std::move(p.note), std::move(p.recipient), {}};
    std::memcpy(d.memo.data(), memo.data(), kMemoSize);
    return d;
  }
};

struct TesmaraPool {
  using Domain = TesmaraDomain;
  using Ivk = TesmaraPreparedIvk;
  using Output = TesmaraOutput;
  using Decrypted = TesmaraDecryptedOutput;
  // A parse with an incoming viewing key keeps the tables of the diversified base it multiplied: the
  // ephemeral key check multiplies the same base by esk. The base serves two scalars, so it takes the comb
  // form.
  struct Parsed : tesmara::ParsedNotePlaintext {
    std::optional<marso_curves::MoraviCombTables> g_d_tables;
  };
  using Note = tesmara::Note;
  // The ephemeral key's multiplication tables in affine form, built once and used with every key (the comb
  // form when several keys share them), and the decoded point.
  struct PreparedEpk {
    std::variant<marso_curves::MoraviAffineMulTables, marso_curves::MoraviAffineCombTables> tables;
    tesmara::MoraviPoint point;
  };
  // From this many keys an output on, the comb tables' 54 triplings and two more tables, paid once per output,
  // cost less than the 54 triplings each key's agreement saves on them.
  static constexpr std::size_t kCombKeys = 2;
  using Secret = tesmara::MoraviPoint;
  using AffineSecret = tesmara::MoraviAffine;
  using PkD = tesmara::MoraviPoint;
  using Esk = tesmara::Fq;

  static EphemeralKeyBytes epk_bytes(const Output& o) { return EphemeralKeyBytes(o.epk_bytes); }
  static Bytes32 cmstar(const Output& o) { return o.cmx; }
  static std::span<const std::uint8_t> enc(const Output& o) { return o.enc_ciphertext; }
  static std::span<const std::uint8_t> out(const Output& o) { return o.out_ciphertext; }

  static std::optional<PreparedEpk> prepare_epk(const EphemeralKeyBytes& b) {
    return std::move(prepare_epks(std::span<const EphemeralKeyBytes>(&b, 1), 1)[0]);
  }
  // Valid Moravi encodings, not the identity (branches on public bytes only); the tables of all of them share
  // one inversion.
  static std::vector<std::optional<PreparedEpk>> prepare_epks(std::span<const EphemeralKeyBytes> keys,
                                                              std::size_t ivks) {
    std::vector<tesmara::MoraviPoint> live;
    std::vector<std::size_t> at;
    live.reserve(keys.size());
    at.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto p = tesmara::tesmara_point_from_bytes(keys[i].bytes);
      if (!p.has_value_vartime() || p.value.is_identity_vartime()) continue;
      live.push_back(p.value);
      at.push_back(i);
    }
    std::vector<std::optional<PreparedEpk>> out(keys.size());
    if (ivks >= kCombKeys) {
      const std::vector<marso_curves::MoraviAffineCombTables> tables = marso_curves::moravi_comb_tables_affine(live);
      for (std::size_t t = 0; t < at.size(); ++t) out[at[t]] = PreparedEpk{tables[t], live[t]};
    } else {
      const std::vector<marso_curves::MoraviAffineMulTables> tables = marso_curves::moravi_mul_tables_affine(live);
      for (std::size_t t = 0; t < at.size(); ++t) out[at[t]] = PreparedEpk{tables[t], live[t]};
    }
    return out;
  }
  // Constant time in the ivk, whose digits the prepared key holds.
  static Secret agree(const Ivk& ivk, const PreparedEpk& epk) {
    return std::visit([&](const auto& t) { return marso_curves::moravi_point_mul_prepared(t, ivk.recoded); },
                      epk.tables);
  }
  static Secret agree_sender(const Esk& esk, const PkD& pk_d) { return tesmara::tesmara_ka_agree_sender(esk, pk_d); }
  static Bytes32 kdf(const Secret& s, const EphemeralKeyBytes& e) { return tesmara::tesmara_kdf(s, e.bytes); }
  // Constant time: the shared secrets are secret.
  static void normalize(std::span<const Secret> in, std::span<AffineSecret> out) {
    marso_curves::batch_normalize<marso_curves::MoraviCurve>(in, out);
  }
  static Bytes32 kdf_affine(const AffineSecret& s, const EphemeralKeyBytes& e) {
    return tesmara::tesmara_kdf_affine(s, e.bytes);
  }
  static std::optional<Key> ock(const tesmara::OutgoingViewingKey& ovk, const Output& o) {
    const auto cv = tesmara::ValueCommitment::from_bytes(o.cv_net);
    if (!cv.has_value_vartime()) return std::nullopt;
    return Key(tesmara::tesmara_prf_ock(ovk, cv.value, o.cmx, o.epk_bytes));
  }
  static std::optional<Parsed> parse_ivk(const Domain& d, const Ivk& ivk,
                                         std::span<const std::uint8_t, kCompactNotePlaintextSize> pt) {
    std::optional<marso_curves::MoraviCombTables> tables;
    auto parsed = tesmara::parse_note_plaintext(
        d.kind, pt, d.rho,
        [&](const tesmara::Diversifier& div, const tesmara::MoraviPoint& g_d) -> std::optional<tesmara::TesmaraAddress> {
          tables = marso_curves::moravi_comb_tables(g_d);
          tesmara::TesmaraAddress a(div, marso_curves::moravi_point_mul_prepared(*tables, ivk.recoded));
          if (a.pk_d().is_identity_vartime()) return std::nullopt;
          return a;
        });
    if (!parsed) return std::nullopt;
    return Parsed{std::move(*parsed), tables};
  }
  static std::optional<Parsed> parse_pk_d(const Domain& d, const PkD& pk_d,
                                          std::span<const std::uint8_t, kCompactNotePlaintextSize> pt) {
    auto parsed = tesmara::parse_note_plaintext(
        d.kind, pt, d.rho,
        [&](const tesmara::Diversifier& div, const tesmara::MoraviPoint&) -> std::optional<tesmara::TesmaraAddress> {
          return tesmara::TesmaraAddress(div, pk_d);
        });
    if (!parsed) return std::nullopt;
    return Parsed{std::move(*parsed), std::nullopt};
  }
  // The commitment and the diversified base are the ones the parse formed.
  static bool matches(const Parsed& parsed, const EphemeralKeyBytes& epk, const Bytes32& cmx) {
    return ct_eq32(parsed.cmx.to_bytes(), cmx) && epk_matches(parsed.note, parsed.g_d, epk);
  }
  static bool matches_note(const Note& note, const EphemeralKeyBytes& epk, const Bytes32& cmx) {
    return ct_eq32(tesmara::tesmara_note_cmx(note).to_bytes(), cmx) && epk_matches(note, note.recipient.g_d(), epk);
  }
  // A Moravi encoding that decodes is the only encoding of its point (canonical x, the sign of y), so comparing
  // the derived key with the decoded one projectively (no inversion) decides the same as comparing encodings.
  static bool matches_prepared(const Parsed& parsed, const PreparedEpk& epk, const Bytes32& cmx) {
    return ct_eq32(parsed.cmx.to_bytes(), cmx) && same_point(derive_epk(parsed), epk.point);
  }
  // [esk] g_d on the tables the parse built (fresh ones after a parse with pk_d).
  static tesmara::MoraviPoint derive_epk(const Parsed& parsed) {
    Esk esk = tesmara::tesmara_note_esk(parsed.note);
    marso_curves::MoraviScalarDigits r = marso_curves::moravi_recode_scalar(esk);
    platform::secure_wipe(&esk, sizeof esk);
    const tesmara::MoraviPoint p =
        parsed.g_d_tables ? marso_curves::moravi_point_mul_prepared(*parsed.g_d_tables, r)
                          : marso_curves::moravi_point_mul_prepared(marso_curves::moravi_mul_tables(parsed.g_d), r);
    platform::secure_wipe(&r, sizeof r);
    return p;
  }
  // Jacobian equality without an inversion, in constant time; b is not the identity.
  static bool same_point(const tesmara::MoraviPoint& a, const tesmara::MoraviPoint& b) {
    const tesmara::Fp az2 = a.z.square(), bz2 = b.z.square();
    const marso_curves::Choice eq = (!a.z.is_zero()) & (a.x * bz2).ct_eq(b.x * az2) &
                                    (a.y * (bz2 * b.z)).ct_eq(b.y * (az2 * a.z));
    return eq.to_bool_vartime();
  }
  // g_d is the note recipient's diversified base.
  static bool epk_matches(const Note& note, const tesmara::MoraviPoint& g_d, const EphemeralKeyBytes& epk) {
    Esk esk = tesmara::tesmara_note_esk(note);
    const Bytes32 derived = tesmara::tesmara_point_to_bytes(tesmara::tesmara_ka_derive_public(esk, g_d));
    platform::secure_wipe(&esk, sizeof esk);
    return ct_eq32(derived, epk.bytes);
  }
  static std::optional<PkD> pk_d_of(std::span<const std::uint8_t, kOutPlaintextSize> op) {
    Bytes32 b;
    std::copy(op.begin(), op.begin() + 32, b.begin());
    const auto p = tesmara::tesmara_point_from_bytes(b);
    if (!p.has_value_vartime()) return std::nullopt;
    return p.value;
  }
  static std::optional<Esk> esk_of(std::span<const std::uint8_t, kOutPlaintextSize> op) {
    const platform::SecretBytes<32> b(op.subspan<32, 32>());
    auto s = tesmara::tesmara_scalar_from_bytes(b.expose());
    std::optional<Esk> r;
    if (s.has_value_vartime()) r = s.value;
    platform::secure_wipe(&s.value, sizeof s.value);
    return r;
  }
  static bool esk_consistent(const Note& note, const Esk& esk) {
    Esk derived = tesmara::tesmara_note_esk(note);
    const platform::SecretBytes<32> a(derived.to_bytes()), b(esk.to_bytes());
    platform::secure_wipe(&derived, sizeof derived);
    return a.ct_equal(b);
  }
  static Decrypted make(Parsed&& p, std::span<const std::uint8_t> memo) {
    Decrypted d{std::move(p.note), std::move(p.recipient), {}, p.cm};
    std::memcpy(d.memo.data(), memo.data(), kMemoSize);
    return d;
  }
};

}  // namespace dravo_note_encryption::detail
