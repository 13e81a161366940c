/*
 * Turns JSON parameter objects into request structs. A reader fills a table of field names paired
 * with callbacks that write into its own slots, passes the table to detail::read_record, and
 * reports a refused record as an invalid-parameters error. The outpoint reader serves on its own
 * and also as a field callback of the state request. The string_view overloads run the same
 * JsonReader functions through whole, which adds the check that nothing follows the value.
 */
#include "norla_rpc/methods/zavi_requests.hpp"

#include "norla_rpc/methods/params.hpp"
#include "struct_reader.hpp"

namespace norla_rpc {

namespace {

using detail::FieldReader;
using Status = detail::FieldStatus;

// The target type is deduced from slot.value(), so a std::optional<std::uint32_t> slot gets a cast
// to std::uint32_t. The decoded number arrives as 64 bits and the cast does not check it, so the
// ParamType passed must have a range that fits the slot.
template <class T>
auto number_into(T& slot, ParamType type) {
  // The callback holds the slot by reference and must not outlive it; in the readers below both
  // are locals of one call.
  return [&slot, type](JsonReader& r) -> Status {
    auto v = decode_param_value(type, r);
    if (!v.ok()) return detail::field_refused(v.error());
    slot = static_cast<std::remove_reference_t<decltype(slot.value())>>(std::get<std::uint64_t>(v.value()));
    return {};
  };
}

auto string_into(std::optional<std::string>& slot) {
  return [&slot](JsonReader& r) -> Status {
    auto v = decode_param_value(ParamType::String, r);
    if (!v.ok()) return detail::field_refused(v.error());
    slot = std::get<std::string>(std::move(v).value());
    return {};
  };
}

auto bool_into(bool& slot) {
  return [&slot](JsonReader& r) -> Status {
    auto v = decode_param_value(ParamType::Bool, r);
    if (!v.ok()) return detail::field_refused(v.error());
    slot = std::get<bool>(v.value());
    return {};
  };
}

auto list_into(std::vector<std::string>& slot) {
  return [&slot](JsonReader& r) -> Status { return detail::read_string_list(r, slot); };
}

auto outpoint_into(std::optional<GetZaviBitcoinOutpoint>& slot) {
  return [&slot](JsonReader& r) -> Status {
    auto o = read_zavi_bitcoin_outpoint(r);
    if (!o.ok()) return detail::field_refused(o.error());
    slot = std::move(o).value();
    return {};
  };
}

// The pointer type of the second parameter takes a JsonReader&, which picks the right function
// among the overloads that share a name.
template <class T>
platform::Result<T, ParamsError> whole(std::string_view json, platform::Result<T, ParamsError> (*read)(JsonReader&)) {
  JsonReader r(json);
  auto v = read(r);
  if (!v.ok()) return v;
  if (auto s = r.expect_end(); !s.ok()) return params_error::invalid(std::move(s).error());
  return v;
}

}  // namespace

platform::Result<GetZaviBitcoinOutpoint, ParamsError> read_zavi_bitcoin_outpoint(JsonReader& r) {
  GetZaviBitcoinOutpoint o;
  std::optional<std::string> txid;
  std::optional<std::uint32_t> vout;
  const FieldReader fields[] = {{"txid", false, false, string_into(txid)},
                                {"vout", false, false, number_into(vout, ParamType::U32)}};
  if (auto s = detail::read_record(r, "GetZaviBitcoinOutpoint", fields, true); !s.ok())
    return params_error::invalid(std::move(s).error());
  // Both optionals are dereferenced unchecked, which relies on read_record having refused an
  // object that lacks txid or vout.
  o.txid = std::move(*txid);
  o.vout = *vout;
  return o;
}

platform::Result<GetZaviAddressBalanceRequest, ParamsError> read_zavi_address_balance_request(JsonReader& r) {
  GetZaviAddressBalanceRequest q;
  const FieldReader fields[] = {{"addresses", false, false, list_into(q.addresses)}};
  if (auto s = detail::read_record(r, "GetZaviAddressBalanceRequest", fields, true); !s.ok())
    return params_error::invalid(std::move(s).error());
  return q;
}

platform::Result<GetZaviStateRequest, ParamsError> read_zavi_state_request(JsonReader& r) {
  GetZaviStateRequest q;
  // Optional slots set the first flag, while the plain bool and list slots set the second; no
  // field here sets both. A new field should follow its slot type.
  const FieldReader fields[] = {
      {"withdrawal", true, false, string_into(q.withdrawal)},
      {"withdrawal_anchor", true, false, outpoint_into(q.withdrawal_anchor)},
      {"bitcoin_ancestors", false, true, bool_into(q.bitcoin_ancestors)},
      {"private_deposits", false, true, bool_into(q.private_deposits)},
      {"private_deposits_after", true, false, number_into(q.private_deposits_after, ParamType::U32)},
      {"private_pool", false, true, bool_into(q.private_pool)},
      {"addresses", false, true, list_into(q.addresses)},
      {"after", true, false, string_into(q.after)},
      {"limit", true, false, number_into(q.limit, ParamType::U16)},
      {"bitcoin_outpoint", true, false, outpoint_into(q.bitcoin_outpoint)},
      {"bitcoin_header_hash", true, false, string_into(q.bitcoin_header_hash)},
      {"at_blockhash", true, false, string_into(q.at_blockhash)},
  };
  if (auto s = detail::read_record(r, "GetZaviStateRequest", fields, true); !s.ok())
    return params_error::invalid(std::move(s).error());
  return q;
}

platform::Result<GetZaviAddressBalanceRequest, ParamsError> read_zavi_address_balance_request(std::string_view json) {
  return whole<GetZaviAddressBalanceRequest>(json, &read_zavi_address_balance_request);
}
platform::Result<GetZaviStateRequest, ParamsError> read_zavi_state_request(std::string_view json) {
  return whole<GetZaviStateRequest>(json, &read_zavi_state_request);
}

}  // namespace norla_rpc
