/*
 * Maps the error enums to text and packs BtcSpvError into one byte that can be read back. The name
 * tables are indexed by enum value, so their order must follow the enums.
 */
#include "brelm_zavi/errors.hpp"

namespace brelm_zavi {

std::string_view name(BtcError e) {
  static constexpr std::string_view names[] = {"Policy", "Inactive",     "Expired", "Amount",       "BitcoinReplay",
                                               "Shape",  "MissingInput", "Owner",   "Conservation", "Collision"};
  return names[static_cast<std::size_t>(e)];
}

std::string message(BtcError e) { return "BTC: " + std::string(name(e)); }

// Kinds other than Asset are shifted by 9, clear of the ten asset errors. By the table order
// below, Inactive (1) becomes 10 and PrivateCredit (9) becomes 18, the highest byte from_byte
// accepts.
BtcSpvError BtcSpvError::of(Kind k) {
  if (k == Kind::Asset) return asset(BtcError::Policy);
  return BtcSpvError(static_cast<std::uint8_t>(static_cast<std::uint8_t>(k) + 9));
}

// On failure, out keeps its old value.
bool BtcSpvError::from_byte(std::uint8_t b, BtcSpvError& out) {
  if (b > 18) return false;
  out = BtcSpvError(b);
  return true;
}

std::string BtcSpvError::message() const {
  static constexpr std::string_view names[] = {"Asset",        "Inactive",       "Policy",       "Frozen",
                                               "Registration", "Derivation",     "BitcoinHeaders", "BitcoinDepth",
                                               "BitcoinProof", "PrivateCredit"};
  std::string s = "BTC SPV v2: ";
  s += names[static_cast<std::size_t>(kind())];
  if (kind() == Kind::Asset) s.append("(").append(name(asset_error())).append(")");
  return s;
}

}  // namespace brelm_zavi
