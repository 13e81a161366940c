/*
 * Merges the refusals of the BTC spend builder with those of the layers it calls into the single
 * type BtcSpendBuildError. The builder's own kinds are empty structs with a literal text. The
 * wrapping kinds at the end hold a lower layer's error or text and forward its message unchanged,
 * so the wrapper shows up in debug() but not in message(). Texts can therefore coincide across
 * kinds, and code that must tell causes apart has to look at the kind.
 */
#pragma once
// Why a BTC spend cannot be built: one struct per kind. `message()` is the display text the session
// engine's refusals carry, so every text is fixed.
#include <string>
#include <string_view>

#include "brelm_token_primitives/btc_spend_error.hpp"
#include "brelm_token_primitives/deposit_right_error.hpp"
#include "brelm_token_primitives/token_bundle_error.hpp"
#include "platform/error_kinds.hpp"

namespace brelm_token_primitives {

namespace btc_spend_build_error {
// Shares its text with btc_spend_error::InvalidRightCount, which can arrive here inside Spend;
// only the kind or debug() tells the two apart.
struct InvalidRightCount {
  static constexpr std::string_view kName = "InvalidRightCount";
  std::string message() const { return "invalid BTC right count"; }
};
// The reader folds duplicates and noncanonical rights into one kind, NoncanonicalRight, with a
// different text.
struct DuplicateRight {
  static constexpr std::string_view kName = "DuplicateRight";
  std::string message() const { return "duplicate BTC spend right"; }
};
// Concerns the signed public_balance argument of build_btc_spend_with_rights; build_token_spend
// takes no such argument.
struct InvalidPublicBalance {
  static constexpr std::string_view kName = "InvalidPublicBalance";
  std::string message() const { return "invalid public BTC balance"; }
};
// BtcBundleInputs::tree defaults to null, so a caller can leave it out; this kind names that
// absence.
struct MissingTree {
  static constexpr std::string_view kName = "MissingTree";
  std::string message() const { return "missing token commitment tree"; }
};
struct EmptyBundle {
  static constexpr std::string_view kName = "EmptyBundle";
  std::string message() const { return "empty BTC bundle"; }
};
struct InvalidBundleBalance {
  static constexpr std::string_view kName = "InvalidBundleBalance";
  std::string message() const { return "invalid BTC bundle value balance"; }
};
// The rights' amounts count as inputs. With private notes of 50, a right of 30 and outputs of 60,
// the public balance has to be 50 + 30 - 60 = 20.
struct Unbalanced {
  static constexpr std::string_view kName = "Unbalanced";
  std::string message() const { return "private BTC inputs and outputs do not balance"; }
};
// The limit is shared by the rights section and the bundle. Eight actions take 8 * 3156 + 2829 =
// 28077 bytes, which leaves 4691 of the 32768 in kMaxBtcSpendSize for rights.
struct Oversized {
  static constexpr std::string_view kName = "Oversized";
  std::string message() const { return "oversized BTC payment"; }
};
struct MissingPrivateSpend {
  static constexpr std::string_view kName = "MissingPrivateSpend";
  std::string message() const { return "missing private BTC spend"; }
};
struct MissingBindingSecret {
  static constexpr std::string_view kName = "MissingBindingSecret";
  std::string message() const { return "missing BTC binding secret"; }
};
struct InvalidValueBlind {
  static constexpr std::string_view kName = "InvalidValueBlind";
  std::string message() const { return "invalid BTC value blind"; }
};
struct InvalidCombinedBindingSecret {
  static constexpr std::string_view kName = "InvalidCombinedBindingSecret";
  std::string message() const { return "invalid combined binding secret"; }
};
// A verifier derives the key from the bundle's own key plus the rights' value commitments, so a
// signature under a different key would not pass. In the example at Unbalanced the amounts cancel:
// 50 - 60 in the bundle, minus the balance of 20, plus the right's 30 is 0, and only the blinds
// remain.
struct BindingKeyUnbalanced {
  static constexpr std::string_view kName = "BindingKeyUnbalanced";
  std::string message() const { return "BTC binding key does not balance"; }
};
struct MissingActionProof {
  static constexpr std::string_view kName = "MissingActionProof";
  std::string message() const { return "missing BTC action proof"; }
};
// kBtcSpendRightSize reserves a fixed kDepositRightProofSize per right, so a proof of another
// length would shift the rights and the bundle after it.
struct UnexpectedProofLength {
  static constexpr std::string_view kName = "UnexpectedProofLength";
  std::string message() const { return "unexpected BTC right proof length"; }
};
// The token bundle could not be planned.
struct Bundle {
  static constexpr std::string_view kName = "Bundle";
  TokenBundleError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Bundle(" + error.debug() + ")"; }
};
// The signature hash, the binding key or the finished bundle refused as a verifier refuses them.
struct Spend {
  static constexpr std::string_view kName = "Spend";
  BtcSpendError error;
  std::string message() const { return error.message(); }
  // A refused right can be nested twice, as Spend(DepositRight(...)), or come directly as
  // DepositRight(...); message() is the same for both.
  std::string debug() const { return "Spend(" + error.debug() + ")"; }
};
// The deposit-right proof system refused a right.
struct DepositRight {
  static constexpr std::string_view kName = "DepositRight";
  DepositRightError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "DepositRight(" + error.debug() + ")"; }
};
// The pool library refused (building, proving, signing or writing the bundle): its text.
struct Pool {
  static constexpr std::string_view kName = "Pool";
  // An owned copy, so the error stays valid after the library's own error is gone.
  std::string text;
  std::string message() const { return text; }
  std::string debug() const { return "Pool(\"" + text + "\")"; }
};
}  // namespace btc_spend_build_error

using BtcSpendBuildError = platform::ErrorKinds<
    btc_spend_build_error::InvalidRightCount, btc_spend_build_error::DuplicateRight,
    btc_spend_build_error::InvalidPublicBalance, btc_spend_build_error::MissingTree, btc_spend_build_error::EmptyBundle,
    btc_spend_build_error::InvalidBundleBalance, btc_spend_build_error::Unbalanced, btc_spend_build_error::Oversized,
    btc_spend_build_error::MissingPrivateSpend, btc_spend_build_error::MissingBindingSecret,
    btc_spend_build_error::InvalidValueBlind, btc_spend_build_error::InvalidCombinedBindingSecret,
    btc_spend_build_error::BindingKeyUnbalanced, btc_spend_build_error::MissingActionProof,
    btc_spend_build_error::UnexpectedProofLength, btc_spend_build_error::Bundle, btc_spend_build_error::Spend,
    btc_spend_build_error::DepositRight, btc_spend_build_error::Pool>;

}  // namespace brelm_token_primitives
