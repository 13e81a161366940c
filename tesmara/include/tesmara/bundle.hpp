#pragma once
// Tesmara and Harvenel action bundles: one record type for both pools, told apart by the bundle
// version; the version and flag rules, the wire encoding inside version-5 and version-6
// transactions, the reading of one action and the two digests of a bundle.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/panic.hpp"
#include "platform/result.hpp"
#include "reddsa/reddsa.hpp"
#include "tesmara/address.hpp"
#include "tesmara/note_types.hpp"
#include "tesmara/primitives.hpp"
#include "tesmara/tree.hpp"
#include "tesmara/value.hpp"

namespace tesmara {

// ---- Bundle version and flags ----
enum class ValuePool : std::uint8_t { Tesmara = 0, Harvenel = 1 };
enum class ProtocolVersion : std::uint8_t { InsecureV1 = 0, V2 = 1, V3 = 2 };

struct BundleVersion {
  ValuePool value_pool = ValuePool::Tesmara;
  ProtocolVersion protocol_version = ProtocolVersion::InsecureV1;
  static constexpr BundleVersion tesmara(ProtocolVersion p) { return {ValuePool::Tesmara, p}; }
  static constexpr BundleVersion harvenel_v3() { return {ValuePool::Harvenel, ProtocolVersion::V3}; }
  friend constexpr bool operator==(BundleVersion, BundleVersion) = default;
};
std::string to_string(ValuePool p);
std::string to_string(ProtocolVersion p);

struct Flags {
  bool spends_enabled = false;
  bool outputs_enabled = false;
  bool cross_address_enabled = false;
  friend constexpr bool operator==(Flags, Flags) = default;
};

// Harvenel: valid only with V3 (any flags). Tesmara: V3 forbids the cross-address flag, older
// versions require it.
bool tesmara_bundle_flags_check(Flags flags, BundleVersion version) noexcept;
// Bit 0 spends, bit 1 outputs, bit 2 cross-address (Harvenel only); none when not representable.
std::optional<std::uint8_t> flags_to_byte(Flags flags, BundleVersion version) noexcept;
// The same for flags that a constructor already validated: a failure is a broken invariant.
std::uint8_t flags_to_byte_checked(Flags flags, BundleVersion version);
// The reading direction: none for a byte above 7 or bit 2 in a Tesmara bundle; a Tesmara bundle's
// cross-address flag is implied by its protocol version.
std::optional<Flags> flags_from_byte(std::uint8_t b, BundleVersion version) noexcept;

// ---- I/O ----
struct IoError {
  enum class Kind : std::uint8_t { InvalidInput, InvalidData, UnexpectedEof };
  Kind kind = Kind::InvalidInput;
  std::string message;
  static IoError invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m)}; }
  static IoError invalid_data(std::string m) { return {Kind::InvalidData, std::move(m)}; }
  static IoError unexpected_eof() { return {Kind::UnexpectedEof, "failed to fill whole buffer"}; }
  const std::string& to_string() const { return message; }
  friend bool operator==(const IoError&, const IoError&) = default;
};
template <class T>
using IoResult = platform::Result<T, IoError>;
using IoStatus = platform::Status<IoError>;

// Reads from a byte slice; a short read fails without consuming anything.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) noexcept : data_(data) {}
  [[nodiscard]] IoStatus read_exact(std::span<std::uint8_t> out);
  [[nodiscard]] IoResult<std::uint8_t> read_u8();
  [[nodiscard]] IoResult<std::uint64_t> read_u64_le();
  std::size_t remaining() const noexcept { return data_.size() - pos_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Sinks: a growable buffer, and a counter for the size walk.
struct VecSink {
  std::vector<std::uint8_t>& out;
  void write(std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
};
struct CountingSink {
  std::size_t count = 0;
  void write(std::span<const std::uint8_t> b) noexcept { count += b.size(); }
};

inline constexpr std::uint64_t kMaxCompactSize = 0x2000000;
// 1, 3 or 5 bytes; "CompactSize too large" above 0x2000000.
[[nodiscard]] IoResult<std::size_t> compact_size_encoded_size(std::uint64_t n);
[[nodiscard]] IoResult<std::size_t> compact_bytes_encoded_size(std::size_t length);
template <class Sink>
[[nodiscard]] IoStatus write_compact_size(Sink& s, std::uint64_t n);
// Minimal encodings only ("non-canonical CompactSize"); "CompactSize too large" above 0x2000000.
[[nodiscard]] IoResult<std::uint64_t> read_compact_size(ByteReader& r);

// ---- Actions ----
// rk: a RedMoravi spend-authorisation verification key, its 32 bytes as read and the decoded point.
using SpendAuthVerificationKey = reddsa::redmoravi::SpendAuthVerificationKey;
// A RedDSA signature: R encoding then S.
using Signature = reddsa::Signature;

inline constexpr std::size_t kEncCiphertextSize = 580;
inline constexpr std::size_t kOutCiphertextSize = 80;
inline constexpr std::size_t kActionSize = 820;  // without its signature

struct TransmittedNoteCiphertext {
  Bytes32 epk_bytes{};
  std::array<std::uint8_t, kEncCiphertextSize> enc_ciphertext{};
  std::array<std::uint8_t, kOutCiphertextSize> out_ciphertext{};
  friend bool operator==(const TransmittedNoteCiphertext&, const TransmittedNoteCiphertext&) = default;
};

template <class A>
struct Action {
  Nullifier nf;
  SpendAuthVerificationKey rk;
  ExtractedNoteCommitment cmx;
  TransmittedNoteCiphertext encrypted_note;
  ValueCommitment cv_net;
  A authorization;

  template <class B>
  Action<B> with_authorization(B b) const {
    return Action<B>{nf, rk, cmx, encrypted_note, cv_net, std::move(b)};
  }
};

enum class ActionPartsError : std::uint8_t { IdentityRk, InvalidEpk };
std::string to_string(ActionPartsError e);
// What a user is shown; to_string gives the debug name that tesmara_action_read carries.
std::string display_text(ActionPartsError e);
// The display text of an action read error: a refused construction's text, otherwise the error's message.
std::string action_read_error_text(const IoError& e);

// Refuses an all-zero rk encoding (the identity) and an epk that is not a point other than the identity.
template <class A>
[[nodiscard]] platform::Result<Action<A>, ActionPartsError> action_from_parts(const Nullifier& nf,
                                                                            const SpendAuthVerificationKey& rk,
                                                                            const ExtractedNoteCommitment& cmx,
                                                                            const TransmittedNoteCiphertext& note,
                                                                            const ValueCommitment& cv_net, A auth);
bool epk_bytes_valid(const Bytes32& epk) noexcept;

template <class Sink, class A>
void tesmara_action_write(const Action<A>& a, Sink& s);
inline constexpr std::size_t tesmara_action_encoded_size() { return kActionSize; }
// One action without its signature, checked field by field.
[[nodiscard]] IoResult<Action<platform::Unit>> tesmara_action_read(ByteReader& r);
// The same action from its fields already split from their encoding: the same checks, in the same order,
// with the same refusals.
[[nodiscard]] IoResult<Action<platform::Unit>> tesmara_action_from_fields(const Bytes32& cv_net, const Bytes32& nf,
                                                                        const Bytes32& rk, const Bytes32& cmx,
                                                                        const TransmittedNoteCiphertext& note);

// ---- Authorisation states ----
// A bundle as read from a transaction without its authorising data.
struct EffectsOnly {
  using ActionAuth = platform::Unit;
};
struct Authorized {
  using ActionAuth = Signature;
  std::vector<std::uint8_t> proof;
  Signature binding_signature;
};

// ---- Bundles ----
template <class A>
class Bundle {
 public:
  using ActionType = Action<typename A::ActionAuth>;

  // None for an empty action list or flags the version cannot carry.
  [[nodiscard]] static std::optional<Bundle> from_parts(std::vector<ActionType> actions, Flags flags,
                                                        std::int64_t value_balance, const Anchor& anchor,
                                                        A authorization, BundleVersion version) {
    if (actions.empty() || !tesmara_bundle_flags_check(flags, version)) return std::nullopt;
    return Bundle(std::move(actions), flags, value_balance, anchor, std::move(authorization), version);
  }

  // The same effecting data in another authorisation state (the transitions keep everything else).
  template <class B>
  Bundle<B> with_authorization(std::vector<typename Bundle<B>::ActionType> actions, B authorization) const {
    if (actions.size() != actions_.size()) platform::panic("a transition keeps the number of actions");
    return *Bundle<B>::from_parts(std::move(actions), flags_, value_balance_, anchor_, std::move(authorization),
                                  bundle_version_);
  }

  const std::vector<ActionType>& actions() const noexcept { return actions_; }
  Flags flags() const noexcept { return flags_; }
  std::int64_t value_balance() const noexcept { return value_balance_; }
  const Anchor& anchor() const noexcept { return anchor_; }
  const A& authorization() const noexcept { return authorization_; }
  BundleVersion bundle_version() const noexcept { return bundle_version_; }
  std::uint8_t flags_byte() const { return flags_to_byte_checked(flags_, bundle_version_); }

 private:
  Bundle(std::vector<ActionType> actions, Flags flags, std::int64_t value_balance, const Anchor& anchor, A authorization,
         BundleVersion version)
      : actions_(std::move(actions)),
        flags_(flags),
        value_balance_(value_balance),
        anchor_(anchor),
        authorization_(std::move(authorization)),
        bundle_version_(version) {}
  std::vector<ActionType> actions_;
  Flags flags_;
  std::int64_t value_balance_ = 0;
  Anchor anchor_;
  A authorization_;
  BundleVersion bundle_version_;
};

// The state-changing primitive: per_action(ctx, old bundle record, action record) for every action in
// order, then per_bundle(ctx, old bundle record). Everything but the authorisation is kept.
template <class B, class A, class Ctx, class FAction, class FBundle>
Bundle<B> convert_authorization(const Bundle<A>& b, Ctx& ctx, FAction&& per_action, FBundle&& per_bundle) {
  std::vector<typename Bundle<B>::ActionType> actions;
  actions.reserve(b.actions().size());
  for (const auto& a : b.actions()) actions.push_back(a.with_authorization(per_action(ctx, b.authorization(), a.authorization)));
  B auth = per_bundle(ctx, b.authorization());
  return b.template with_authorization<B>(std::move(actions), std::move(auth));
}

// The fallible form: the first error stops the conversion and is returned; nothing of the half-converted
// bundle survives (its records are released, and wiped where they hold secrets).
template <class B, class E, class A, class Ctx, class FAction, class FBundle>
platform::Result<Bundle<B>, E> try_convert_authorization(const Bundle<A>& b, Ctx& ctx, FAction&& per_action,
                                                         FBundle&& per_bundle) {
  std::vector<typename Bundle<B>::ActionType> actions;
  actions.reserve(b.actions().size());
  for (const auto& a : b.actions()) {
    platform::Result<typename B::ActionAuth, E> r = per_action(ctx, b.authorization(), a.authorization);
    if (!r.ok()) return platform::err(std::move(r).error());
    actions.push_back(a.with_authorization(std::move(r).value()));
  }
  platform::Result<B, E> auth = per_bundle(ctx, b.authorization());
  if (!auth.ok()) return platform::err(std::move(auth).error());
  return b.template with_authorization<B>(std::move(actions), std::move(auth).value());
}

// "v6 Tesmara bundles require tesmara_v3 or harvenel_v3" unless the protocol version is V3.
[[nodiscard]] IoStatus tesmara_bundle_require_v3(BundleVersion version);

template <class Sink>
[[nodiscard]] IoStatus tesmara_bundle_write(const Bundle<Authorized>* bundle, Sink& s);
template <class Sink>
[[nodiscard]] IoStatus tesmara_bundle_write_v6(const Bundle<Authorized>* bundle, Sink& s) {
  if (bundle) BRELM_TRY_VOID(tesmara_bundle_require_v3(bundle->bundle_version()));
  return tesmara_bundle_write(bundle, s);
}
template <class Sink>
void tesmara_bundle_write_signatures(const Bundle<Authorized>& bundle, Sink& s) {
  for (const auto& a : bundle.actions()) s.write(a.authorization.to_bytes());
}
[[nodiscard]] IoStatus tesmara_bundle_write_to_vec(const Bundle<Authorized>* bundle, std::vector<std::uint8_t>& out);
[[nodiscard]] IoStatus tesmara_bundle_write_v6_to_vec(const Bundle<Authorized>* bundle, std::vector<std::uint8_t>& out);
[[nodiscard]] IoResult<std::size_t> tesmara_bundle_encoded_size(const Bundle<Authorized>* bundle);
[[nodiscard]] IoResult<std::size_t> tesmara_bundle_encoded_size_v6(const Bundle<Authorized>* bundle);

// Reads a whole bundle of the given version (the transaction's branch decides it): none for a zero
// action count.
[[nodiscard]] IoResult<std::optional<Bundle<Authorized>>> tesmara_bundle_read(ByteReader& r, BundleVersion version);

// ---- Digests ----
// The transaction-id digest, fed one action at a time from its encodings (shared with the node's
// own byte-level bundle type).
class BundleTxidHasher {
 public:
  // None for a Harvenel bundle outside the version-6 form.
  [[nodiscard]] static std::optional<BundleTxidHasher> create(ValuePool pool, bool v6_form);
  void add_action(const Bytes32& nf, const Bytes32& cmx, const Bytes32& epk,
                  std::span<const std::uint8_t, kEncCiphertextSize> enc, const Bytes32& cv_net, const Bytes32& rk,
                  std::span<const std::uint8_t, kOutCiphertextSize> out);
  // The anchor is absorbed only for a Tesmara bundle in the version-5 form (and when given).
  Bytes32 finish(std::uint8_t flags_byte, std::int64_t value_balance, const Bytes32* anchor) &&;

 private:
  BundleTxidHasher(ValuePool pool, bool v6_form);
  ValuePool pool_;
  bool v6_;
  platform::Blake2b compact_, memo_, noncompact_;
};

class BundleAuthHasher {
 public:
  [[nodiscard]] static std::optional<BundleAuthHasher> create(ValuePool pool, bool v6_form);
  void add_proof(std::span<const std::uint8_t> proof) { h_.update(proof); }
  void add_spend_auth_sig(std::span<const std::uint8_t, 64> sig) { h_.update(sig); }
  // The anchor is absorbed in the version-6 form only.
  Bytes32 finish(std::span<const std::uint8_t, 64> binding_sig, const Bytes32& anchor) &&;

 private:
  BundleAuthHasher(ValuePool pool, bool v6_form);
  bool v6_;
  platform::Blake2b h_;
};

// The cv_net encodings of a list of actions, with one shared inversion.
template <class A>
std::vector<Bytes32> cv_net_encodings(const std::vector<Action<A>>& actions) {
  std::vector<MoraviPoint> points;
  points.reserve(actions.size());
  for (const auto& a : actions) points.push_back(a.cv_net.inner());
  return tesmara_points_to_bytes_vartime(points);
}

// Personalisations of the two digests, also the digests of absent bundles.
const char* bundle_txid_personalization(ValuePool pool, bool v6_form);
const char* bundle_auth_personalization(ValuePool pool, bool v6_form);

template <class A>
[[nodiscard]] std::optional<Bytes32> tesmara_bundle_txid_digest(const Bundle<A>& b, bool v6_form) {
  auto h = BundleTxidHasher::create(b.bundle_version().value_pool, v6_form);
  if (!h) return std::nullopt;
  const std::vector<Bytes32> cv = cv_net_encodings(b.actions());
  for (std::size_t i = 0; i < b.actions().size(); ++i) {
    const auto& a = b.actions()[i];
    h->add_action(a.nf.to_bytes(), a.cmx.to_bytes(), a.encrypted_note.epk_bytes, a.encrypted_note.enc_ciphertext,
                  cv[i], a.rk.bytes().bytes, a.encrypted_note.out_ciphertext);
  }
  const Bytes32 anchor = b.anchor().to_bytes();
  return std::move(*h).finish(b.flags_byte(), b.value_balance(), &anchor);
}
[[nodiscard]] std::optional<Bytes32> tesmara_bundle_auth_digest(const Bundle<Authorized>& b, bool v6_form);
// BLAKE2b-256 of nothing under the bundle's header personalisation; none for Harvenel outside v6.
[[nodiscard]] std::optional<Bytes32> bundle_txid_empty_digest(ValuePool pool, bool v6_form);
[[nodiscard]] std::optional<Bytes32> bundle_auth_empty_digest(ValuePool pool, bool v6_form);

// ---- PCDT-side rules ----
// One PCDT action's recipients as far as the cross-address check reads them.
struct PcdtActionRecipients {
  const TesmaraAddress* spend_recipient = nullptr;
  const TesmaraAddress* output_recipient = nullptr;
};
enum class CrossAddressError : std::uint8_t { MissingRecipient, DisallowedCrossAddressTransfer };
std::uint8_t pcdt_tesmara_flags_byte(Flags flags, BundleVersion version);
[[nodiscard]] platform::Status<CrossAddressError> pcdt_tesmara_cross_address_check(
    bool cross_address_enabled, std::span<const PcdtActionRecipients> actions);

// ---- Template definitions ----
template <class A>
platform::Result<Action<A>, ActionPartsError> action_from_parts(const Nullifier& nf,
                                                                const SpendAuthVerificationKey& rk,
                                                                const ExtractedNoteCommitment& cmx,
                                                                const TransmittedNoteCiphertext& note,
                                                                const ValueCommitment& cv_net, A auth) {
  if (rk.bytes().bytes == Bytes32{}) return platform::err(ActionPartsError::IdentityRk);
  if (!epk_bytes_valid(note.epk_bytes)) return platform::err(ActionPartsError::InvalidEpk);
  return Action<A>{nf, rk, cmx, note, cv_net, std::move(auth)};
}

template <class Sink>
IoStatus write_compact_size(Sink& s, std::uint64_t n) {
  if (n > kMaxCompactSize) return platform::err(IoError::invalid_input("CompactSize too large"));
  std::uint8_t buf[5];
  std::size_t len;
  if (n < 253) {
    buf[0] = static_cast<std::uint8_t>(n);
    len = 1;
  } else if (n <= 0xFFFF) {
    buf[0] = 253;
    buf[1] = static_cast<std::uint8_t>(n);
    buf[2] = static_cast<std::uint8_t>(n >> 8);
    len = 3;
  } else {
    buf[0] = 254;
    for (int i = 0; i < 4; ++i) buf[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    len = 5;
  }
  s.write(std::span<const std::uint8_t>(buf, len));
  return {};
}

template <class Sink, class A>
void tesmara_action_write(const Action<A>& a, Sink& s, const Bytes32& cv_net_bytes) {
  s.write(cv_net_bytes);
  s.write(a.nf.to_bytes());
  s.write(a.rk.bytes().bytes);
  s.write(a.cmx.to_bytes());
  s.write(a.encrypted_note.epk_bytes);
  s.write(a.encrypted_note.enc_ciphertext);
  s.write(a.encrypted_note.out_ciphertext);
}
template <class Sink, class A>
void tesmara_action_write(const Action<A>& a, Sink& s) {
  tesmara_action_write(a, s, a.cv_net.to_bytes());
}

template <class Sink>
IoStatus tesmara_bundle_write(const Bundle<Authorized>* b, Sink& s) {
  if (!b) return write_compact_size(s, 0);
  const std::uint8_t flags = b->flags_byte();
  BRELM_TRY_VOID(write_compact_size(s, b->actions().size()));
  const std::vector<Bytes32> cv = cv_net_encodings(b->actions());
  for (std::size_t i = 0; i < b->actions().size(); ++i) tesmara_action_write(b->actions()[i], s, cv[i]);
  s.write(std::span<const std::uint8_t>(&flags, 1));
  std::uint8_t vb[8];
  for (int i = 0; i < 8; ++i) vb[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(b->value_balance()) >> (8 * i));
  s.write(vb);
  s.write(b->anchor().to_bytes());
  BRELM_TRY_VOID(write_compact_size(s, b->authorization().proof.size()));
  s.write(b->authorization().proof);
  tesmara_bundle_write_signatures(*b, s);
  s.write(b->authorization().binding_signature.to_bytes());
  return {};
}

}  // namespace tesmara
