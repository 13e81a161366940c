#pragma once
// Why an account's token notes cannot be read from a spend, or a token bundle cannot be built: one struct per
// kind. `message()` is the display text the session engine's refusals carry, so every text is fixed.
#include <string>
#include <string_view>

#include "brelm_token_primitives/btc_spend_error.hpp"
#include "brelm_token_primitives/token_key_error.hpp"
#include "brelm_token_primitives/witness_tree_error.hpp"
#include "platform/error_kinds.hpp"

namespace brelm_token_primitives {

namespace token_bundle_error {
// The spend itself does not read.
struct Spend {
  static constexpr std::string_view kName = "Spend";
  BtcSpendError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Spend(" + error.debug() + ")"; }
};
struct Key {
  static constexpr std::string_view kName = "Key";
  TokenKeyError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Key(" + error.debug() + ")"; }
};
struct OutOfRangePosition {
  static constexpr std::string_view kName = "OutOfRangePosition";
  std::string message() const { return "out-of-range token note position"; }
};
struct InvalidNoteCommitment {
  static constexpr std::string_view kName = "InvalidNoteCommitment";
  std::string message() const { return "invalid note commitment"; }
};
struct CoinbaseSpends {
  static constexpr std::string_view kName = "CoinbaseSpends";
  std::string message() const { return "Coinbase bundles have spends disabled, so num_spends must be zero"; }
};
struct InvalidActionCount {
  static constexpr std::string_view kName = "InvalidActionCount";
  std::string message() const { return "invalid token action count or tree capacity"; }
};
struct NoteMismatch {
  static constexpr std::string_view kName = "NoteMismatch";
  std::string message() const { return "token note mismatch or duplicate spend"; }
};
struct InvalidReceiver {
  static constexpr std::string_view kName = "InvalidReceiver";
  std::string message() const { return "invalid private token receiver"; }
};
struct InvalidOutputValue {
  static constexpr std::string_view kName = "InvalidOutputValue";
  std::string message() const { return "invalid private token output value"; }
};
// The holder's tree could not give the anchor or a path: the tree's own error.
struct Tree {
  static constexpr std::string_view kName = "Tree";
  WitnessTreeError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Tree(" + error.debug() + ")"; }
};
// The pool library's builder refused: its text.
struct Builder {
  static constexpr std::string_view kName = "Builder";
  std::string text;
  std::string message() const { return text; }
  std::string debug() const { return "Builder(\"" + text + "\")"; }
};
}  // namespace token_bundle_error

using TokenBundleError =
    platform::ErrorKinds<token_bundle_error::Spend, token_bundle_error::Key, token_bundle_error::OutOfRangePosition,
                         token_bundle_error::InvalidNoteCommitment, token_bundle_error::CoinbaseSpends,
                         token_bundle_error::InvalidActionCount, token_bundle_error::NoteMismatch,
                         token_bundle_error::InvalidReceiver, token_bundle_error::InvalidOutputValue,
                         token_bundle_error::Tree, token_bundle_error::Builder>;

}  // namespace brelm_token_primitives
