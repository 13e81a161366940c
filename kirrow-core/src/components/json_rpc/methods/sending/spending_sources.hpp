#pragma once
// Where the spending methods take funds from: the `fromaddress` of `z_shieldcoinbase` as an account or one
// transparent address, and the input filters of `pcdt_create` and `z_sendfromaccount` for a given or an
// absent `fund_source`.
#include <array>
#include <cstdint>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "dravo_transparent/address.hpp"
#include "platform/jsonrpc/envelope.hpp"
#include "platform/result.hpp"

namespace kirrow_core::json_rpc::spending {

using AccountUuid = std::array<std::uint8_t, 16>;
using TransparentAddress = dravo_transparent::TransparentAddress;

using ShieldingSource = std::variant<AccountUuid, TransparentAddress>;
// "*" is refused (-8); a UUID is an account (not looked up); else a transparent address of the network
// (not checked for ownership): -8 for no address of the network, -5 for a shielded, unified or TEX one.
[[nodiscard]] platform::Result<ShieldingSource, platform::jsonrpc::ErrorObject> parse_shielding_source(
    std::string_view text, const dravo_protocol::WalletNetwork& network);

// Pool codes of the shielded part.
enum class Pool : std::uint8_t { Velmont = 0, Tesmara = 1, Harvenel = 2 };

struct NoTransparent {
  friend bool operator==(const NoTransparent&, const NoTransparent&) = default;
};
struct AnyTransparent {
  friend bool operator==(const AnyTransparent&, const AnyTransparent&) = default;
};
using TransparentPart = std::variant<NoTransparent, AnyTransparent, std::set<TransparentAddress>>;

// What input selection may draw on; the spending methods leave every other limit at zero.
struct InputFilter {
  TransparentPart transparent;
  std::set<Pool> pools;
  friend bool operator==(const InputFilter&, const InputFilter&) = default;
};

// The parsed `fund_source`: a pool word or a non-empty list of distinct transparent addresses.
enum class FundWord : std::uint8_t { Tesmara, Velmont, AnyTransparent };
using FundSource = std::variant<FundWord, std::vector<TransparentAddress>>;

// Any shielded pool of the account, no transparent input.
InputFilter default_fund_source_filter();
// "tesmara": Tesmara and Harvenel; "velmont": Velmont; "any_transparent": any transparent input and no
// pool; a list: those addresses and no pool.
InputFilter fund_source_filter(FundSource source);

}  // namespace kirrow_core::json_rpc::spending
