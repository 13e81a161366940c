// The transaction builder: version and pool choice by branch, the add operations, the fee and balance
// checks, and the build sequence (bundles, proofs, digests, signatures, id).
#include "dravo_primitives/builder.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/sighash.hpp"
#include "dravo_primitives/transparent_signing.hpp"
#include "platform/panic.hpp"
#include "velmont_crypto/pedersen.hpp"

namespace dravo_primitives {
namespace {

using dravo_protocol::AmountRangeError;
using dravo_protocol::PoolType;
using Kind = BuilderError::Kind;
using VK = TxVersion::Kind;

// A built action bundle needs the action circuit's proving keys; the text follows the debug form of
// the pool's Proof error.
constexpr std::string_view kNoActionProvers = "Proof(the action proving keys are not loaded)";

// Fields other than the kind keep their defaults. Whoever builds the error must fill in the ones
// that BuilderError::message reads for that kind.
BuilderError error_of(Kind k) {
  BuilderError e;
  e.kind = k;
  return e;
}

BuilderError invalid_amount(AmountRangeError::Kind k) {
  BuilderError e = error_of(Kind::InvalidAmount);
  e.range = k;
  return e;
}

BuilderError velmont_error(velmont_crypto::VelmontBuilderError v) {
  BuilderError e = error_of(Kind::VelmontBundle);
  e.velmont = v;
  return e;
}

BuilderError detail_error(Kind k, std::string_view detail) {
  BuilderError e = error_of(k);
  e.detail = std::string(detail);
  return e;
}

// The version a new builder starts with; propose_version can replace it later. A branch without a
// case here ends in the panic, so a new branch must be added to this switch.
TxVersion default_version(BranchId b) {
  switch (b) {
    case BranchId::Mulvec: return TxVersion::mulvec(2);
    case BranchId::Cravensole: return TxVersion::v3();
    case BranchId::Velmont:
    case BranchId::Farrund:
    case BranchId::Lunderset:
    case BranchId::Worsel: return TxVersion::v4();
    case BranchId::Nu5:
    case BranchId::Nu6:
    case BranchId::Nu6_1:
    case BranchId::Nu6_2: return TxVersion::v5();
    case BranchId::Nu6_3:
    case BranchId::Nu7: return TxVersion::v6();
  }
  platform::panic("unknown consensus branch");
}

// nullopt stands for a branch without the Tesmara pool, and the constructor then creates no
// Tesmara builder.
std::optional<tesmara::BundleVersion> tesmara_version_for(BranchId b) {
  using P = tesmara::ProtocolVersion;
  switch (b) {
    case BranchId::Nu5:
    case BranchId::Nu6:
    case BranchId::Nu6_1: return tesmara::BundleVersion::tesmara(P::InsecureV1);
    case BranchId::Nu6_2: return tesmara::BundleVersion::tesmara(P::V2);
    case BranchId::Nu6_3:
    case BranchId::Nu7: return tesmara::BundleVersion::tesmara(P::V3);
    default: return std::nullopt;
  }
}

// The action-circuit version of the branch (the cached proving key of that generation).
tesmara::ProtocolVersion circuit_version_for_branch(BranchId b) {
  // The grouping matches tesmara_version_for, and the two must change together so that a bundle is
  // proven with the key of its own protocol version. The panic is out of reach for build, since
  // the constructor creates action builders only on the branches listed here.
  switch (b) {
    case BranchId::Nu5:
    case BranchId::Nu6:
    case BranchId::Nu6_1: return tesmara::ProtocolVersion::InsecureV1;
    case BranchId::Nu6_2: return tesmara::ProtocolVersion::V2;
    case BranchId::Nu6_3:
    case BranchId::Nu7: return tesmara::ProtocolVersion::V3;
    default: platform::panic("an Tesmara or Harvenel bundle implies an NU5+ consensus branch");
  }
}

// The minimum is clamped before it is narrowed to one byte: a request for 300 actions becomes 255,
// where a plain cast would give 44.
tesmara::BundleKind transactional_kind(const ActionBundleType& t) {
  std::optional<std::uint8_t> min;
  if (t.min_actions) min = static_cast<std::uint8_t>(std::min<std::size_t>(*t.min_actions, 255));
  return tesmara::BundleKind::transactional(t.bundle_required, min);
}

// A wallet-supplied anchor must be a canonical tree node; otherwise the pool has no builder.
std::optional<tesmara::Anchor> action_anchor(const Bytes32& b) {
  // An encoding that fails here is not reported as such. The constructor leaves the pool empty,
  // and the later add calls answer that the pool is unavailable.
  const auto a = tesmara::Anchor::from_bytes(b);
  if (!a.has_value_vartime()) return std::nullopt;
  return a.value;
}

// Kind, version and flags come from the constructor's own fixed choices, so a rejected combination
// is a programming error and panics with the caller's invariant text.
std::optional<tesmara::ActionBundleBuilder> action_builder(tesmara::BundleKind kind, tesmara::BundleVersion version,
                                                           tesmara::Flags flags, const tesmara::Anchor& anchor,
                                                           const char* invariant) {
  auto b = tesmara::ActionBundleBuilder::create(kind, version, flags, anchor);
  if (!b.ok()) platform::panic(invariant);
  return std::move(b).value();
}

// The signing-time form of an unproven action bundle: its effecting data with an empty proof and
// empty signatures, which no digest below the authorizing one reads.
ActionBundle unsigned_form(const tesmara::Bundle<tesmara::UnprovenAuthorization>& b) {
  std::vector<tesmara::Action<tesmara::Signature>> actions;
  actions.reserve(b.actions().size());
  for (const auto& a : b.actions()) actions.push_back(a.with_authorization(tesmara::Signature{}));
  return b.with_authorization<tesmara::Authorized>(std::move(actions), tesmara::Authorized{{}, tesmara::Signature{}});
}

// The mode fixes the Velmont bundle type: outputs only in a coinbase, else a bundle that is not required.
velmont_crypto::BundleType velmont_bundle_type(const BuildMode& mode) {
  return mode.is_coinbase() ? velmont_crypto::BundleType::coinbase() : velmont_crypto::BundleType::ordinary(false);
}

// Number of blocks added to the target height to get the expiry height of a standard transaction.
// A coinbase does not use it.
std::uint32_t expiry_delta(BranchId b) {
  switch (b) {
    case BranchId::Mulvec:
    case BranchId::Cravensole:
    case BranchId::Velmont: return 20;
    case BranchId::Nu7: return 120;
    default: return 40;
  }
}

std::string drib_balance_debug(std::int64_t v) { return "DribBalance(" + std::to_string(v) + ")"; }

// Zero-valued OP_RETURN script with one minimal push of the data.
dravo_transparent::Script null_data_script(std::span<const std::uint8_t> data) {
  using dravo_transparent::PushValue;
  std::vector<std::uint8_t> out{dravo_transparent::op::OP_RETURN};
  PushValue push;
  // Up to 75 bytes the opcode itself is the length. Longer data takes OP_PUSHDATA1 with one length
  // byte, so 80 bytes start with 0x4C 0x50. That byte reaches 255 at most, and
  // add_null_data_output bounds the length before calling.
  push.form = data.size() <= 75 ? PushValue::Form::PushdataBytelength : PushValue::Form::Pushdata1;
  push.data.assign(data.begin(), data.end());
  push.write(out);
  return dravo_transparent::Script{std::move(out)};
}

// The signing-time form of a proven bundle: its effecting data with empty signatures, which no digest
// below the authorizing one reads.
VelmontBundle unsigned_form(const velmont_crypto::ProvenBundle& b) {
  VelmontBundle out;
  out.value_balance = b.value_balance;
  // These initialisers are positional, so they must follow the field order of the description
  // types. The empty braces at the end stand for the signature that sign_bundle supplies later.
  for (const auto& s : b.spends) out.spends.push_back({s.cv, s.anchor, s.nullifier, s.rk, s.proof, {}});
  for (const auto& o : b.outputs)
    out.outputs.push_back({o.cv, o.cmu.inner, o.ephemeral_key, o.enc_ciphertext, o.out_ciphertext, o.proof});
  return out;
}

}  // namespace

std::string BuilderFeeError::message() const {
  if (kind == Kind::Rule) return "An error occurred in fee calculation: " + rule.message();
  return "Bundle structure invalid in fee calculation: " + std::string(shape);
}

// Each case reads just the fields that belong to its kind. Where the nested error is optional and
// absent, the text falls back to an empty string instead of dereferencing it.
std::string BuilderError::message() const {
  switch (kind) {
    case Kind::FundsShortfall:
      return "Insufficient funds for transaction construction; need an additional " + drib_balance_debug(amount) +
             " dribs";
    case Kind::ChangeNeeded:
      return "The transaction requires an additional change output of " + drib_balance_debug(amount) + " dribs";
    case Kind::FeeCalculation:
      return "An error occurred in fee calculation: " + (fee ? fee->message() : std::string());
    case Kind::InvalidAmount:
      return std::string("Invalid amount ") + (range == AmountRangeError::Kind::Overflow ? "Overflow" : "Underflow");
    case Kind::TransparentBundle: return transparent ? transparent->message() : std::string();
    case Kind::VelmontBundle: return std::string(velmont_crypto::to_message(velmont));
    case Kind::TesmaraBundle:
    case Kind::HarvenelBundle: return detail;
    case Kind::TesmaraSpend: return "Could not add Tesmara spend: " + detail;
    case Kind::TesmaraRecipient: return "Could not add Tesmara recipient: " + detail;
    case Kind::HarvenelSpend: return "Could not add Harvenel spend: " + detail;
    case Kind::HarvenelNoteVersion: return "Could not add Harvenel spend: note version " + detail + " is unsupported";
    case Kind::HarvenelRecipient: return "Could not add Harvenel recipient: " + detail;
    case Kind::VelmontUnavailable: return "Cannot create Velmont transactions without a Velmont anchor";
    case Kind::TesmaraUnavailable:
      return "Cannot create Tesmara transactions without an Tesmara anchor, or before NU5 activation";
    case Kind::HarvenelUnavailable:
      return "Cannot create Harvenel transactions without an Harvenel anchor, or before NU6.3 activation";
    case Kind::AnchorsCommitted:
      return "Transaction version " + version.debug() +
             " commits its signatures to shielded anchors, so anchors cannot be deferred to proving time";
    case Kind::CoinbaseInput:
      return "An error occurred in constructing a coinbase transaction: " +
             (coinbase ? coinbase->message() : std::string());
    case Kind::CoinbaseExpiryMismatch:
      return "Coinbase transaction expiry height " + std::to_string(expiry_height) +
             " does not match target block height " + std::to_string(target_height);
    case Kind::VersionNotValid:
      // Without a pool the version itself does not fit the branch. With one, the version fits but
      // cannot carry the data already added for that pool.
      if (!pool)
        return "Proposed transaction version " + version.debug() + " is not valid for consensus branch " +
               std::string(branch_debug_name(branch));
      return std::string(dravo_protocol::pool_type_display(*pool)) + " is not supported for proposed transaction version " +
             version.debug() + " or consensus branch " + std::string(branch_debug_name(branch));
  }
  return {};
}

// The target height fixes the branch, and the branch with the build mode fixes the default
// version, the pools that get a builder and the expiry height. The version 5 in the initialiser
// list is just a placeholder that the body replaces. A pool left without a builder here stays
// unavailable for the life of the object.
TransactionBuilder::TransactionBuilder(const dravo_protocol::WalletNetwork& params, std::uint32_t target_height,
                                       BuildMode mode)
    : mode_(std::move(mode)),
      params_(params),
      version_(TxVersion::v5()),
      target_height_(target_height),
      branch_(dravo_protocol::branch_id_for_height(params, target_height)) {
  version_ = default_version(branch_);
  const auto* standard = std::get_if<BuildMode::Standard>(&mode_.mode);
  const auto tv = tesmara_version_for(branch_);
  constexpr const char* kTransactionalFlags = "a transactional bundle type with default flags is always representable";
  const tesmara::Flags coinbase_flags{false, true, true};
  if (tv) {
    // On protocol V3 branches the Tesmara builder of a standard transaction has its third flag
    // cleared, and a coinbase gets no Tesmara builder at all. A coinbase there uses the Harvenel
    // builder created below.
    const bool v3 = tv->protocol_version == tesmara::ProtocolVersion::V3;
    if (standard) {
      // A missing anchor and an unreadable one have the same effect: no builder.
      if (standard->tesmara_anchor)
        if (auto anchor = action_anchor(*standard->tesmara_anchor))
          tesmara_ = action_builder(transactional_kind(standard->tesmara_type), *tv, tesmara::Flags{true, true, !v3},
                                    *anchor, kTransactionalFlags);
    } else if (!v3) {
      // A coinbase bundle has spends disabled, so no note needs a real tree root and the empty
      // root serves as the anchor.
      tesmara_ = action_builder(tesmara::BundleKind::coinbase(), *tv, coinbase_flags, tesmara::tesmara_empty_root_32(),
                                "spends-disabled flags are valid for a non-Tesmara coinbase bundle");
    }
  }
  // Set only together with a builder. required_fee panics if it finds a Tesmara builder without
  // this version.
  if (tesmara_) tesmara_bundle_version_ = tv;
  // Harvenel exists from these two branches on, the same ones for which check_version accepts
  // version 6.
  if (branch_ == BranchId::Nu6_3 || branch_ == BranchId::Nu7) {
    const auto hv = tesmara::BundleVersion::harvenel_v3();
    if (standard) {
      if (standard->harvenel_anchor)
        if (auto anchor = action_anchor(*standard->harvenel_anchor))
          harvenel_ = action_builder(transactional_kind(standard->harvenel_type), hv, tesmara::Flags{true, true, true},
                                     *anchor, kTransactionalFlags);
    } else {
      harvenel_ = action_builder(tesmara::BundleKind::coinbase(), hv, coinbase_flags, tesmara::tesmara_empty_root_32(),
                                 "spends-disabled flags are valid for an Harvenel coinbase bundle");
    }
  }

  const auto drp212 = drp212_enforcement(params_, target_height_);
  if (standard) {
    // Unlike the action pools, this one is not tied to the branch: an anchor is enough to create
    // the builder. On the Mulvec and Cravensole branches check_version refuses the Velmont data
    // instead.
    if (standard->velmont_anchor) {
      velmont_.emplace(drp212, velmont_bundle_type(mode_), *standard->velmont_anchor);
    }
    // Added in 64 bits and then clamped, so a height near the limit cannot wrap to a small expiry.
    // For example 4294967290 + 40 is 4294967330, which becomes 4294967295.
    const std::uint64_t sum = std::uint64_t{target_height_} + expiry_delta(branch_);
    expiry_height_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
  } else {
    velmont_.emplace(drp212, velmont_bundle_type(mode_), velmont_crypto::velmont_empty_root(velmont_crypto::kTreeDepth));
    // A coinbase expires at its own height. Both build paths compare the two again before they go
    // on.
    expiry_height_ = target_height_;
  }
}

// Tests a version against the branch and against the data added so far. The result can therefore
// change after further add calls, which is why both build paths repeat the check. The error
// carries a pool when that pool's data is the obstacle, and none when the version does not belong
// to the branch.
platform::Status<BuilderError> TransactionBuilder::check_version(TxVersion v) const {
  auto invalid = [&](std::optional<PoolType> pool) {
    BuilderError e = error_of(Kind::VersionNotValid);
    e.branch = branch_;
    e.pool = pool;
    e.version = v;
    return platform::err(std::move(e));
  };
  // A builder that exists but holds no spends or outputs does not rule out an older version.
  const bool velmont_data = velmont_ && (velmont_->num_spends() + velmont_->num_outputs()) > 0;
  const auto b = static_cast<std::uint8_t>(branch_);
  // Compares the underlying enumerator values, so it is right only while BranchId is numbered in
  // order of activation. A new branch must keep that order.
  auto from = [&](BranchId x) { return b >= static_cast<std::uint8_t>(x); };
  switch (v.kind()) {
    case VK::Mulvec:
      if (branch_ != BranchId::Mulvec) return invalid(std::nullopt);
      if (velmont_data) return invalid(PoolType::Velmont);
      // These versions have no signature hash, so a spent transparent input could never be signed.
      if (!mode_.is_coinbase() && !transparent_.inputs.empty()) return invalid(PoolType::Transparent);
      break;
    case VK::V3:
      if (branch_ != BranchId::Cravensole) return invalid(std::nullopt);
      if (velmont_data) return invalid(PoolType::Velmont);
      break;
    // Several versions can be valid on one branch: Nu6_3 takes 4, 5 and 6, while Nu7 refuses 4 and
    // takes 5 and 6.
    case VK::V4:
      if (!from(BranchId::Velmont) || branch_ == BranchId::Nu7) return invalid(std::nullopt);
      break;
    case VK::V5:
      if (!from(BranchId::Nu5)) return invalid(std::nullopt);
      break;
    case VK::V6:
      if (branch_ != BranchId::Nu6_3 && branch_ != BranchId::Nu7) return invalid(std::nullopt);
      break;
  }
  const bool v5_layout = v.kind() == VK::V5 || v.kind() == VK::V6;
  // Counts only what was added by callers. A bundle that is merely required holds no data here, so
  // build has a separate check for it once the bundles exist.
  auto holds_data = [](const std::optional<tesmara::ActionBundleBuilder>& b) {
    return b && b->num_spends() + b->num_outputs() > 0;
  };
  if (holds_data(tesmara_) && !(v5_layout && from(BranchId::Nu5))) return invalid(PoolType::Tesmara);
  // Reported without a pool, so the message names just the version and the branch.
  if (holds_data(harvenel_) && !(v.kind() == VK::V6 && (branch_ == BranchId::Nu6_3 || branch_ == BranchId::Nu7)))
    return invalid(std::nullopt);
  return {};
}

// The current version stays in place when the proposal fails. Data added afterwards is not tested
// against the new version at once: on Nu5, version 4 can be proposed and a Tesmara spend then
// added, and the build fails with VersionNotValid.
platform::Status<BuilderError> TransactionBuilder::propose_version(TxVersion version) {
  if (auto s = check_version(version); !s.ok()) return s;
  version_ = version;
  return {};
}

// Nothing is signed here. The public key and the spent coin are kept with the input, and build
// signs it once the digests exist.
platform::Status<BuilderError> TransactionBuilder::add_transparent_input(const std::array<std::uint8_t, 33>& public_key,
                                                                         const dravo_transparent::OutPoint& outpoint,
                                                                         const dravo_transparent::TxOut& coin) {
  auto s = transparent_.add_input(public_key, outpoint, coin);
  if (!s.ok()) {
    BuilderError e = error_of(Kind::TransparentBundle);
    e.transparent = s.error();
    return platform::err(std::move(e));
  }
  return {};
}

void TransactionBuilder::add_transparent_output(const dravo_transparent::TransparentAddress& to, std::uint64_t value) {
  transparent_.add_output(to, value);
}

platform::Status<BuilderError> TransactionBuilder::add_null_data_output(std::span<const std::uint8_t> data) {
  // The error carries both the actual length and the limit. Nothing is appended when the data is
  // too long.
  if (data.size() > kMaxNullDataLen) {
    BuilderError e = error_of(Kind::TransparentBundle);
    dravo_transparent::TransparentBuildError t;
    t.kind = dravo_transparent::TransparentBuildError::Kind::NullDataTooLong;
    t.actual = data.size();
    t.limit = kMaxNullDataLen;
    e.transparent = t;
    return platform::err(std::move(e));
  }
  // Appended directly to the output list because there is no address to pay. It still counts
  // towards the fee through its script length.
  transparent_.outputs.push_back(dravo_transparent::TxOut{0, null_data_script(data)});
  return {};
}

platform::Status<BuilderError> TransactionBuilder::add_velmont_spend(const velmont_crypto::FullViewingKey& fvk,
                                                                     const velmont_crypto::Note& note,
                                                                     const velmont_crypto::AuthPath& path) {
  // The add operations of the shielded pools share this pattern: without a builder the pool is
  // unavailable, and an error from the pool's own builder is wrapped under a kind of this class.
  if (!velmont_) return platform::err(error_of(Kind::VelmontUnavailable));
  if (auto s = velmont_->add_spend(fvk, note, path); !s.ok()) return platform::err(velmont_error(s.error()));
  return {};
}

platform::Status<BuilderError> TransactionBuilder::add_velmont_output(
    const std::optional<std::array<std::uint8_t, 32>>& ovk, const velmont_crypto::PaymentAddress& to,
    std::uint64_t value, const velmont_crypto::Memo& memo) {
  if (!velmont_) return platform::err(error_of(Kind::VelmontUnavailable));
  auto s = velmont_->add_output(ovk, to, velmont_crypto::NoteValue::from_raw(value), memo);
  if (!s.ok()) return platform::err(velmont_error(s.error()));
  return {};
}

// The pool's error type does not travel with the result; only its text is kept, in the detail
// field that message() prints.
platform::Status<BuilderError> TransactionBuilder::add_tesmara_spend(const tesmara::FullViewingKey& fvk,
                                                                     const tesmara::Note& note,
                                                                     const tesmara::MerklePath& path) {
  if (!tesmara_) return platform::err(error_of(Kind::TesmaraUnavailable));
  if (auto s = tesmara_->add_spend(fvk, note, path); !s.ok())
    return platform::err(detail_error(Kind::TesmaraSpend, tesmara::to_string(s.error())));
  return {};
}

platform::Status<BuilderError> TransactionBuilder::add_tesmara_output(const std::optional<tesmara::OutgoingViewingKey>& ovk,
                                                                      const tesmara::TesmaraAddress& to,
                                                                      std::uint64_t value, const tesmara::Memo& memo) {
  if (!tesmara_) return platform::err(error_of(Kind::TesmaraUnavailable));
  if (auto s = tesmara_->add_output(ovk, to, tesmara::NoteValue{value}, memo); !s.ok())
    return platform::err(detail_error(Kind::TesmaraRecipient, tesmara::to_string(s.error())));
  return {};
}

// Differs from add_tesmara_output in passing the full viewing key to the pool's change-output
// operation. A failure has the same kind as for an ordinary recipient.
platform::Status<BuilderError> TransactionBuilder::add_tesmara_change_output(
    const std::optional<tesmara::OutgoingViewingKey>& ovk, const tesmara::TesmaraAddress& to, std::uint64_t value,
    const tesmara::FullViewingKey& fvk, const tesmara::Memo& memo) {
  if (!tesmara_) return platform::err(error_of(Kind::TesmaraUnavailable));
  if (auto s = tesmara_->add_change_output(fvk, ovk, to, tesmara::NoteValue{value}, memo); !s.ok())
    return platform::err(detail_error(Kind::TesmaraRecipient, tesmara::to_string(s.error())));
  return {};
}

platform::Status<BuilderError> TransactionBuilder::add_harvenel_spend(const tesmara::FullViewingKey& fvk,
                                                                      const tesmara::Note& note,
                                                                      const tesmara::MerklePath& path) {
  if (!harvenel_) return platform::err(error_of(Kind::HarvenelUnavailable));
  // The message names the note's version by its protocol number: code 0 is note version 2 (Tesmara),
  // code 1 note version 3 (Harvenel).
  if (note.version != tesmara::NoteVersion::V2) {
    std::string version = "V";
    version += std::to_string(static_cast<unsigned>(note.version) + 2);
    return platform::err(detail_error(Kind::HarvenelNoteVersion, version));
  }
  if (auto s = harvenel_->add_spend(fvk, note, path); !s.ok())
    return platform::err(detail_error(Kind::HarvenelSpend, tesmara::to_string(s.error())));
  return {};
}

platform::Status<BuilderError> TransactionBuilder::add_harvenel_output(const std::optional<tesmara::OutgoingViewingKey>& ovk,
                                                                       const tesmara::TesmaraAddress& to,
                                                                       std::uint64_t value, const tesmara::Memo& memo) {
  if (!harvenel_) return platform::err(error_of(Kind::HarvenelUnavailable));
  if (auto s = harvenel_->add_output(ovk, to, tesmara::NoteValue{value}, memo); !s.ok())
    return platform::err(detail_error(Kind::HarvenelRecipient, tesmara::to_string(s.error())));
  return {};
}

// Sum of the value balances of both action pools, with an absent builder counting as zero. A pool
// whose own balance cannot be formed is reported as an overflow of the amount.
platform::Result<std::int64_t, BuilderError> TransactionBuilder::action_value_balance() const {
  std::int64_t total = 0;
  for (const auto* b : {&tesmara_, &harvenel_}) {
    if (!*b) continue;
    auto v = (*b)->value_balance();
    if (!v.ok()) return platform::err(invalid_amount(AmountRangeError::Kind::Overflow));
    total += v.value();  // each within the money range
  }
  return total;
}

// Computes the fee for the contents as they stand, so further add calls can change it. The
// transaction's size is described to the fee rule by transparent input and output sizes and by the
// shielded counts. Counting problems are reported as BundleShape, and a refusal by the rule itself
// as Rule.
platform::Result<dravo_protocol::Dribs, BuilderError> TransactionBuilder::required_fee() const {
  auto fee_error = [](BuilderFeeError f) {
    BuilderError e = error_of(Kind::FeeCalculation);
    e.fee = std::move(f);
    return platform::err(std::move(e));
  };
  // An absent pool costs nothing. Otherwise the pool's builder gives the number of actions, or a
  // text saying why its contents cannot form a bundle.
  auto action_count = [&](const std::optional<tesmara::ActionBundleBuilder>& b)
      -> platform::Result<std::size_t, BuilderError> {
    if (!b) return std::size_t{0};
    auto n = b->num_actions();
    if (n.ok()) return n.value();
    BuilderFeeError f;
    f.kind = BuilderFeeError::Kind::BundleShape;
    f.shape = n.error();
    return fee_error(std::move(f));
  };
  auto harvenel_actions = action_count(harvenel_);
  if (!harvenel_actions.ok()) return platform::err(harvenel_actions.error());
  std::size_t velmont_spends = 0, velmont_outputs = 0;
  if (velmont_) {
    velmont_spends = velmont_->num_spends();
    const std::size_t outs = velmont_->num_outputs();
    const velmont_crypto::BundleType type = velmont_bundle_type(mode_);
    // A coinbase is charged for its actual outputs, with no minimum, and may not contain spends.
    if (type.kind == velmont_crypto::BundleType::Kind::Coinbase) {
      if (velmont_spends > 0) {
        BuilderFeeError f;
        f.kind = BuilderFeeError::Kind::BundleShape;
        f.shape = "Spends not allowed in coinbase bundles";
        return fee_error(std::move(f));
      }
      velmont_outputs = outs;
    } else if (type.require_bundle || velmont_spends > 0 || outs > 0) {
      // Once a standard bundle has content, it is charged for at least two outputs: one spend and
      // no output counts as two, and three outputs count as three. An empty bundle is not required
      // in this mode and counts as zero.
      velmont_outputs = std::max<std::size_t>(outs, 2);
    }
  }
  if (tesmara_ && !tesmara_bundle_version_) platform::panic("tesmara builder present implies bundle version");
  auto tesmara_actions = action_count(tesmara_);
  if (!tesmara_actions.ok()) return platform::err(tesmara_actions.error());
  std::vector<TransparentInputSize> inputs;
  inputs.reserve(transparent_.inputs.size());
  for (const auto& in : transparent_.inputs) {
    // Public-key inputs are charged the rule's standard size instead of a measured one. Other
    // inputs are measured where possible; if that fails, the input goes in as unknown with its
    // outpoint, and the fee rule decides what to do with it.
    if (std::holds_alternative<dravo_transparent::PublicKeySpend>(in.spend())) {
      inputs.push_back(TransparentInputSize::known(FeeRule::standard().p2pkh_standard_input_size));
    } else if (auto size = dravo_transparent::input_serialized_size(in)) {
      inputs.push_back(TransparentInputSize::known(*size));
    } else {
      inputs.push_back(TransparentInputSize::unknown(in.outpoint()));
    }
  }
  std::vector<std::size_t> outputs;
  outputs.reserve(transparent_.outputs.size());
  for (const auto& o : transparent_.outputs) outputs.push_back(transparent_output_size(o.script_pubkey.bytes.size()));
  auto fee = FeeRule::standard().required_fee(params_, target_height_, inputs, outputs, velmont_spends,
                                              velmont_outputs, tesmara_actions.value(), harvenel_actions.value());
  if (!fee.ok()) {
    BuilderFeeError f;
    f.kind = BuilderFeeError::Kind::Rule;
    f.rule = fee.error();
    return fee_error(std::move(f));
  }
  return fee.value();
}

// What enters the transaction minus what leaves it must equal the fee exactly. With 100000 in,
// 80000 out and a fee of 10000, the remainder is 10000 and ChangeNeeded is returned. With 95000
// out it is -5000, giving FundsShortfall with 5000.
platform::Status<BuilderError> TransactionBuilder::check_balance(dravo_protocol::Dribs fee) const {
  auto tb = transparent_.value_balance();
  if (!tb.ok()) return platform::err(invalid_amount(tb.error().kind));
  std::int64_t velmont_balance = 0;
  if (velmont_) {
    // The pool keeps its balance in 128 bits, so the range is tested before the cast to 64 bits.
    // Without the test a large value would be cut silently.
    const auto v = velmont_->value_balance().inner();
    const auto max = static_cast<velmont_crypto::i128>(dravo_protocol::kMaxMoney);
    if (v > max || v < -max) platform::panic("we check this when mutating self.value_balance");
    velmont_balance = static_cast<std::int64_t>(v);
  }
  auto action_balance = action_value_balance();
  if (!action_balance.ok()) return platform::err(action_balance.error());
  // Each term is within the money range, so the sums fit 64 bits; the range check catches the rest.
  auto total = dravo_protocol::drib_balance_from_i64(tb.value() + velmont_balance + action_balance.value());
  if (!total.ok()) return platform::err(invalid_amount(AmountRangeError::Kind::Overflow));
  auto remainder =
      dravo_protocol::drib_balance_from_i64(total->value() - static_cast<std::int64_t>(fee.value()));
  // Subtracting the fee can leave the range only at its lower end, hence Underflow here and
  // Overflow for the sum above.
  if (!remainder.ok()) return platform::err(invalid_amount(AmountRangeError::Kind::Underflow));
  if (remainder->value() != 0) {
    BuilderError e = error_of(remainder->value() > 0 ? Kind::ChangeNeeded : Kind::FundsShortfall);
    // The amount is stored as a positive number; the error kind tells in which direction the
    // balance is off.
    e.amount = remainder->value() > 0 ? remainder->value() : -remainder->value();
    return platform::err(std::move(e));
  }
  return {};
}

// Produces the parts of a partially created transaction, without taking signing keys or provers.
// Fee, version, coinbase expiry and balance are checked before a pool's builder is consumed. The
// call needs an rvalue, and the builder must not be used again afterwards.
platform::Result<PcdtParts, BuilderError> TransactionBuilder::build_for_pcdt(velmont_crypto::RandomSource& rng) && {
  auto fee = required_fee();
  if (!fee.ok()) return platform::err(fee.error());
  if (auto s = check_version(version_); !s.ok()) return platform::err(s.error());
  if (mode_.is_coinbase() && expiry_height_ != target_height_) {
    BuilderError e = error_of(Kind::CoinbaseExpiryMismatch);
    e.expiry_height = expiry_height_;
    e.target_height = target_height_;
    return platform::err(std::move(e));
  }
  if (auto b = check_balance(fee.value()); !b.ok()) return platform::err(b.error());
  PcdtParts parts{params_, version_, branch_, 0, expiry_height_, transparent_.inputs, transparent_.outputs, {}, {}, {}};
  if (velmont_) {
    auto v = std::move(*velmont_).build_for_pcdt(rng);
    // Moving out of an optional leaves it engaged with a moved-from builder. The reset comes
    // before the error test, so neither outcome leaves that state behind. The other pools follow
    // the same steps.
    velmont_.reset();
    if (!v.ok()) return platform::err(velmont_error(v.error()));
    parts.velmont = std::move(v.value());
  }
  if (tesmara_) {
    auto t = tesmara::build_for_pcdt(std::move(*tesmara_), rng);
    tesmara_.reset();
    if (!t.ok()) return platform::err(detail_error(Kind::TesmaraBundle, tesmara::action_build_error_debug(t.error())));
    parts.tesmara = std::move(t.value());
  }
  // For other versions the Harvenel builder is skipped; check_version has already established that
  // it holds no added data in that case.
  if (harvenel_ && version_.kind() == VK::V6) {
    auto h = tesmara::build_for_pcdt(std::move(*harvenel_), rng);
    harvenel_.reset();
    if (!h.ok()) return platform::err(detail_error(Kind::HarvenelBundle, tesmara::action_build_error_debug(h.error())));
    parts.harvenel = std::move(h.value());
  }
  return parts;
}

// Builds, proves and signs the whole transaction. The order matters: the bundles must be complete
// before the digests are taken, and the digests must exist before anything is signed. Signatures
// then replace the empty ones, and the id is computed last. A failure returns an error and no
// partial transaction, but pool builders may already be consumed, so a retry needs a new object.
platform::Result<BuiltTransaction, BuilderError> TransactionBuilder::build(
    const dravo_transparent::TransparentSigningSet& transparent_keys,
    std::span<const velmont_crypto::ExtendedSpendingKey> velmont_keys, velmont_crypto::RandomSource& rng,
    const velmont_crypto::VelmontProver& prover, std::span<const tesmara::SpendAuthorizingKey> action_keys,
    const tesmara::ActionProvingKeys* action_provers) && {
  const auto* coinbase = std::get_if<BuildMode::Coinbase>(&mode_.mode);

  std::optional<TransparentBundle> transparent;
  std::vector<TxOut> spent_outputs;
  std::vector<std::uint32_t> sequences;
  // A coinbase skips the fee and balance checks that the other branch makes. Its single input is
  // made from the target height and the extra data of the mode.
  if (coinbase) {
    if (auto s = check_version(version_); !s.ok()) return platform::err(s.error());
    if (expiry_height_ != target_height_) {
      BuilderError e = error_of(Kind::CoinbaseExpiryMismatch);
      e.expiry_height = expiry_height_;
      e.target_height = target_height_;
      return platform::err(std::move(e));
    }
    auto cb_error = [](dravo_transparent::CoinbaseInputError c) {
      BuilderError e = error_of(Kind::CoinbaseInput);
      e.coinbase = c;
      return platform::err(std::move(e));
    };
    // Inputs added by the caller are refused, because a coinbase may contain only the input
    // generated here.
    if (!transparent_.inputs.empty())
      return cb_error({dravo_transparent::CoinbaseInputError::Kind::NotOnlyDummyInput});
    auto input = dravo_transparent::coinbase_input(target_height_, coinbase->extra);
    if (!input.ok()) return cb_error(input.error());
    transparent = TransparentBundle{{std::move(input.value())}, transparent_.outputs};
  } else {
    auto fee = required_fee();
    if (!fee.ok()) return platform::err(fee.error());
    if (auto s = check_version(version_); !s.ok()) return platform::err(s.error());

    if (auto b = check_balance(fee.value()); !b.ok()) return platform::err(b.error());
    // With neither inputs nor outputs the bundle stays absent, which is different from a bundle
    // that is present but empty.
    if (!transparent_.inputs.empty() || !transparent_.outputs.empty()) {
      TransparentBundle b;
      // vin, spent_outputs and sequences grow together, so index i means the same input in each.
      // The signature hashes and the signing call depend on that. Scripts stay empty until the
      // signing step.
      for (const auto& in : transparent_.inputs) {
        b.vin.push_back(TxIn{in.outpoint(), {}, 0xFFFFFFFF});
        spent_outputs.push_back(in.coin());
        sequences.push_back(0xFFFFFFFF);
      }
      b.vout = transparent_.outputs;
      transparent = std::move(b);
    }
  }

  // Proofs come before every signature: version 4 signature hashes commit to the Velmont proofs.
  std::optional<velmont_crypto::ProvenBundle> velmont_proven;
  velmont_crypto::VelmontBuildMetadata velmont_metadata;
  if (velmont_) {
    auto built = std::move(*velmont_).build(velmont_keys, rng);
    velmont_.reset();
    if (!built.ok()) return platform::err(velmont_error(built.error()));
    // A successful build can still yield no bundle, and then the transaction has no Velmont part.
    if (built.value()) {
      // The metadata is taken out first, and the bundle is then moved into the prover.
      velmont_metadata = std::move(built.value()->metadata);
      velmont_proven = velmont_crypto::velmont_prove_bundle(std::move(built.value()->bundle), prover, rng);
    }
  }

  // The action bundles, unproven and unsigned until the signature hash exists.
  std::optional<tesmara::BuiltActionBundle> tesmara_built, harvenel_built;
  // The tuples hold pointers, so the loop empties the member builders and fills the two locals
  // directly. A new per-pool step belongs in the loop, so that both pools get it.
  for (auto [builder, built, kind] : {std::tuple{&tesmara_, &tesmara_built, Kind::TesmaraBundle},
                                      std::tuple{&harvenel_, &harvenel_built, Kind::HarvenelBundle}}) {
    if (!*builder) continue;
    auto r = std::move(**builder).build(rng);
    builder->reset();
    if (!r.ok()) return platform::err(detail_error(kind, tesmara::action_build_error_debug(r.error())));
    *built = std::move(r.value());
  }
  // A required (padding-only) bundle holds no data, so the version rules let it through: a version
  // without the pool's slot cannot carry it.
  if ((tesmara_built && !version_.has_tesmara()) || (harvenel_built && !version_.has_harvenel())) {
    // The pool is filled in for Tesmara only. If Harvenel alone is the obstacle, the message names
    // the version and the branch.
    BuilderError e = error_of(Kind::VersionNotValid);
    e.branch = branch_;
    if (tesmara_built && !version_.has_tesmara()) e.pool = PoolType::Tesmara;
    e.version = version_;
    return platform::err(std::move(e));
  }
  // Null proving keys are acceptable as long as no action bundle was built. Testing this here ends
  // the call before a signature is made, and the proving loop below can then dereference the
  // pointer.
  if ((tesmara_built || harvenel_built) && !action_provers)
    return platform::err(detail_error(tesmara_built ? Kind::TesmaraBundle : Kind::HarvenelBundle, kNoActionProvers));

  // Assembled with unsigned bundles so that the digests cover the final effecting data. From here
  // on only scripts, proofs and signatures are replaced.
  TransactionData tx;
  tx.version = version_;
  tx.consensus_branch_id = branch_;
  tx.lock_time = 0;
  tx.expiry_height = expiry_height_;
  tx.transparent_bundle = transparent;
  if (velmont_proven) tx.velmont_bundle = unsigned_form(*velmont_proven);
  if (tesmara_built) tx.tesmara_bundle = unsigned_form(tesmara_built->bundle);
  if (harvenel_built) tx.harvenel_bundle = unsigned_form(harvenel_built->bundle);

  // Must follow the assignment of all bundles above and precede the signing. The transparent and
  // the shielded signature hashes both come from this one cache. For a coinbase spent_outputs is
  // empty, since its input spends no earlier coin.
  const TxDigestCache cache = prepare_digest_cache(tx, spent_outputs);

  // The coinbase input is left out because it already has its script and there is no coin to sign
  // for.
  if (!coinbase && transparent && !transparent->vin.empty()) {
    auto signed_inputs = sign_transparent_inputs(transparent_.inputs, sequences, transparent_keys, cache);
    if (!signed_inputs.ok()) {
      BuilderError e = error_of(Kind::TransparentBundle);
      e.transparent = signed_inputs.error();
      return platform::err(std::move(e));
    }
    // Just the inputs are exchanged; the outputs remain as they were digested. The result keeps
    // the order of the builder's inputs.
    tx.transparent_bundle->vin = std::move(signed_inputs.value());
  }

  // Only shielded signatures need the shielded signature hash; a coinbase of a version that has no
  // signature hash (before Cravensole) still builds.
  std::optional<Bytes32> shielded_sighash;
  if (velmont_proven || tesmara_built || harvenel_built) shielded_sighash = tx_signature_hash(cache, SighashInput::shielded());
  if (velmont_proven) {
    const Bytes32 sighash = *shielded_sighash;
    // The signing step needs only the spend authorising keys, taken from the same extended keys
    // that were given to the Velmont builder above.
    std::vector<velmont_crypto::SpendAuthorizingKey> asks;
    asks.reserve(velmont_keys.size());
    for (const auto& key : velmont_keys) asks.push_back(key.expsk().ask());
    auto authorized = velmont_crypto::sign_bundle(std::move(*velmont_proven), rng, sighash, asks);
    if (!authorized.ok()) return platform::err(velmont_error(authorized.error()));
    // Replaces the unsigned form that stood in for this bundle while the digests were computed.
    tx.velmont_bundle = std::move(authorized.value());
  }

  // One proving key for both action bundles: the branch's circuit generation.
  for (auto [built, out, kind] : {std::tuple{&tesmara_built, &tx.tesmara_bundle, Kind::TesmaraBundle},
                                  std::tuple{&harvenel_built, &tx.harvenel_bundle, Kind::HarvenelBundle}}) {
    if (!*built) continue;
    // The pointer is non-null here because of the check made after the bundles were built. The
    // choice depends on the branch, not on the transaction version.
    const tesmara::ActionProver& action_prover = action_provers->prover_for(circuit_version_for_branch(branch_));
    auto proven = tesmara::prove_actions((*built)->bundle, action_prover, rng);
    if (!proven.ok()) return platform::err(detail_error(kind, proven.error().debug()));
    // The shielded hash is certain to be present, because a built action bundle is one of the
    // conditions under which it was computed. Proving comes before signing, and the result of
    // signing replaces the unsigned form in the transaction.
    auto authorized = tesmara::sign_bundle(proven.value(), rng, *shielded_sighash, action_keys);
    if (!authorized.ok()) return platform::err(detail_error(kind, tesmara::action_build_error_debug(authorized.error())));
    *out = std::move(authorized).value();
  }

  // Comes last because it freezes the contents: scripts, proofs and signatures must all be in
  // place by now. A failure would mean that the steps above built something that cannot be
  // serialised, so it panics instead of returning an error.
  auto frozen = compute_txid(std::move(tx));
  if (!frozen.ok()) platform::panic("a built transaction always serializes");
  BuiltTransaction out{std::move(frozen.value()), std::move(velmont_metadata), {}, {}};
  // Index maps exist just for pools that produced a bundle; for the others the metadata stays at
  // its default.
  if (tesmara_built) out.tesmara_metadata = std::move(tesmara_built->index_map);
  if (harvenel_built) out.harvenel_metadata = std::move(harvenel_built->index_map);
  return out;
}

}  // namespace dravo_primitives
