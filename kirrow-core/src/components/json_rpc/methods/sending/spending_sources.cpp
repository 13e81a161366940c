/*
 * Decides where the spending methods may take funds from. One part reads a source text into an
 * account id or a transparent address, without consulting the wallet; the other turns a parsed
 * fund source, or its absence, into a filter for input selection. The filters keep transparent and
 * shielded funds apart: none of them allows both.
 */
#include "components/json_rpc/methods/sending/spending_sources.hpp"

#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_keys/address.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/json.hpp"

namespace kirrow_core::json_rpc::spending {

platform::Result<ShieldingSource, platform::jsonrpc::ErrorObject> parse_shielding_source(
    std::string_view text, const dravo_protocol::WalletNetwork& network) {
  if (text == "*")
    return platform::err(legacy_rpc_error(
        LegacyCode::BadParameter,
        "Invalid `fromaddress`: the `\"*\"` wildcard (sweep all wallet t-addrs) is not supported by Kirrow. Pass either "
        "a wallet-owned transparent address or an account UUID to scope the sweep."));
  // Tried before address decoding, so text that reads as a UUID is taken as an account.
  if (auto uuid = parse_uuid(text)) return ShieldingSource(*uuid);
  const auto address = dravo_keys::decode_address_for_network(network, text);
  if (!address)
    return platform::err(legacy_rpc_error(
        LegacyCode::BadParameter,
        "Invalid `fromaddress`: expected a wallet-owned transparent address or an account UUID, got " +
            platform::json::debug_quote(text)));
  // The text is a valid address of this network by now, so a wrong type gets -5 instead of the -8
  // used for unreadable text.
  if (const auto* t = std::get_if<TransparentAddress>(&*address)) return ShieldingSource(*t);
  return platform::err(legacy_rpc_error(
      LegacyCode::AddressOrKeyRejected,
      "Invalid `fromaddress`: only transparent addresses are accepted (got a non-transparent Dravo address): " +
          std::string(text)));
}

InputFilter default_fund_source_filter() { return InputFilter{NoTransparent{}, {Pool::Velmont, Pool::Tesmara, Pool::Harvenel}}; }

InputFilter fund_source_filter(FundSource source) {
  // The set drops order and repeats, so lists that differ just in those give equal filters.
  if (auto* list = std::get_if<std::vector<TransparentAddress>>(&source))
    return InputFilter{std::set<TransparentAddress>(list->begin(), list->end()), {}};
  switch (std::get<FundWord>(source)) {
    case FundWord::Tesmara: return InputFilter{NoTransparent{}, {Pool::Tesmara, Pool::Harvenel}};
    case FundWord::Velmont: return InputFilter{NoTransparent{}, {Pool::Velmont}};
    case FundWord::AnyTransparent: return InputFilter{AnyTransparent{}, {}};
  }
  // Reached when the word matches no enumerator; the filter then permits no inputs at all.
  return InputFilter{NoTransparent{}, {}};
}

}  // namespace kirrow_core::json_rpc::spending
