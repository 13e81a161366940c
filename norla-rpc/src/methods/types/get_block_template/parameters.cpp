/*
 * Reads the JSON parameters of the block template and block submission calls and writes the
 * replies. Each reader fills a local object through a table that ties member names to lambdas, and
 * moves that object out once the whole record has been read. The overloads taking a JsonReader
 * stop after the value, so they can work inside a larger input; those taking text wrap them and
 * also require that nothing follows. JSON null is a valid answer meaning no parameters, and is
 * kept apart from an error.
 */
#include "norla_rpc/methods/types/get_block_template/parameters.hpp"

#include <cstdio>

#include "../../struct_reader.hpp"
#include "norla_rpc/methods/params.hpp"

namespace norla_rpc {

namespace {

using Status = detail::FieldStatus;
using detail::FieldReader;

// A unit enumeration value: a string, or an object with one member of that name whose value is null.
// `lookup` maps a name to a value or refuses it.
template <class T, class Lookup>
platform::Result<T, ParamsError> read_unit_variant(JsonReader& r, Lookup lookup) {
  using params_error::invalid;
  r.skip_ws();
  // With the mode lookup, both "template" and {"template": null} give the same value.
  if (r.peek() == '"') {
    auto s = r.read_string();
    if (!s.ok()) return invalid(std::move(s).error());
    auto v = lookup(s.value());
    if (!v.ok()) return invalid(r.error(v.error().message()));
    return v;
  }
  if (r.peek() == '{') {
    r.bump();
    r.skip_ws();
    if (r.peek() != '"') return invalid(r.peek_error("expected value"));
    auto key = r.read_string();
    if (!key.ok()) return invalid(std::move(key).error());
    // The name is looked up before the colon and value are read, so an unknown name is reported
    // ahead of any fault that follows it.
    auto v = lookup(key.value());
    if (!v.ok()) return invalid(r.error(v.error().message()));
    r.skip_ws();
    if (r.peek() != ':') return invalid(r.peek_error("expected `:`"));
    r.bump();
    r.skip_ws();
    auto unit = r.read_value();
    if (!unit.ok()) return invalid(std::move(unit).error());
    if (!unit->is_null()) return invalid(r.error("invalid type: " + describe_unexpected(unit.value()) + ", expected unit"));
    r.skip_ws();
    // End of input is told apart from a wrong character, so truncated text gets its own message. A
    // second member is refused here, as its comma is not the closing brace.
    if (r.peek() == -1) return invalid(r.peek_error("EOF while parsing an object"));
    if (r.peek() != '}') return invalid(r.error("expected value"));
    r.bump();
    return v;
  }
  if (r.peek() == -1) return invalid(r.peek_error("EOF while parsing a value"));
  return invalid(r.peek_error("expected value"));
}

// An unknown mode is an error that lists the accepted names, unlike an unknown capability, which
// is accepted below.
platform::Result<GetBlockTemplateRequestMode, ParamsError> mode_named(std::string_view s) {
  if (s == "template") return GetBlockTemplateRequestMode::Template;
  if (s == "proposal") return GetBlockTemplateRequestMode::Proposal;
  return platform::err(ParamsError(params_error::UnknownVariant{std::string(s), {"template", "proposal"}}));
}

platform::Result<GetBlockTemplateCapability, ParamsError> capability_named(std::string_view s) {
  using C = GetBlockTemplateCapability;
  // Compares against capability_name, so each spelling is kept in one place, but a new capability
  // must also be added to this list or it reads as unknown. This lookup never refuses a name.
  for (C c : {C::LongPoll, C::CoinbaseTxn, C::CoinbaseValue, C::CoinbaseAux, C::Proposal, C::ServerList, C::WorkId})
    if (capability_name(c) == s) return c;
  return C::UnknownCapability;
}

// The returned lambda writes through a reference, so the slot must stay in place until the record
// has been read. Both callers keep it in a local object that is moved only afterwards.
auto optional_string(std::optional<std::string>& slot) {
  return [&slot](JsonReader& r) -> Status {
    auto v = decode_param_value(ParamType::String, r);
    if (!v.ok()) return detail::field_refused(v.error());
    // Relies on the decoder returning the string alternative for this type; std::get throws on any
    // other.
    slot = std::get<std::string>(std::move(v).value());
    return {};
  };
}

}  // namespace

std::string_view capability_name(GetBlockTemplateCapability c) {
  switch (c) {
    case GetBlockTemplateCapability::LongPoll: return "longpoll";
    case GetBlockTemplateCapability::CoinbaseTxn: return "coinbasetxn";
    case GetBlockTemplateCapability::CoinbaseValue: return "coinbasevalue";
    case GetBlockTemplateCapability::CoinbaseAux: return "coinbaseaux";
    case GetBlockTemplateCapability::Proposal: return "proposal";
    case GetBlockTemplateCapability::ServerList: return "serverlist";
    case GetBlockTemplateCapability::WorkId: return "workid";
    case GetBlockTemplateCapability::UnknownCapability: return "unknowncapability";
  }
  // Covers a value outside the enumeration. Since the switch has no default, compilers that check
  // enum switches can warn when a new capability lacks a name.
  return "unknowncapability";
}

platform::Result<std::optional<GetBlockTemplateParameters>, ParamsError> read_get_block_template_parameters(JsonReader& r) {
  r.skip_ws();
  // No JSON value but null starts with this letter, so one character decides the case, and reading
  // the value reports a misspelled one.
  if (r.peek() == 'n') {
    auto v = r.read_value();
    if (!v.ok()) return params_error::invalid(std::move(v).error());
    if (!v->is_null()) return params_error::invalid(r.error("expected value"));
    return std::optional<GetBlockTemplateParameters>{};
  }
  // Members whose reader does not run keep the values set here. The lambdas below refer to this
  // object, so it must not be moved before read_record returns.
  GetBlockTemplateParameters p;
  const FieldReader fields[] = {
      {"mode", false, true,
       [&](JsonReader& fr) -> Status {
         auto m = read_unit_variant<GetBlockTemplateRequestMode>(fr, mode_named);
         if (!m.ok()) return detail::field_refused(m.error());
         p.mode = m.value();
         return {};
       }},
      {"data", true, false,
       [&](JsonReader& fr) -> Status {
         auto v = decode_param_value(ParamType::HexData, fr);
         if (!v.ok()) return detail::field_refused(v.error());
         p.data = std::get<HexData>(std::move(v).value());
         return {};
       }},
      {"capabilities", false, true,
       [&](JsonReader& fr) -> Status {
         // Emptied first, so the list read replaces what was there and does not add to it.
         p.capabilities.clear();
         return detail::read_list(fr, [&](JsonReader& er) -> Status {
           // Unrecognized names stay in the list as UnknownCapability, so a client announcing a
           // newer feature is not refused for it.
           auto c = read_unit_variant<GetBlockTemplateCapability>(er, capability_named);
           if (!c.ok()) return detail::field_refused(c.error());
           p.capabilities.push_back(c.value());
           return {};
         });
       }},
      {"longpollid", true, false,
       [&](JsonReader& fr) -> Status {
         auto v = decode_param_value(ParamType::String, fr);
         if (!v.ok()) return detail::field_refused(v.error());
         auto id = parse_long_poll_id(std::get<std::string>(v.value()));
         // The text is a valid string but not a valid id, so the id parser's message is wrapped as
         // a data error at the reader's position after the string.
         if (!id.ok()) return platform::err(platform::json_error::Data{id.error().message(), fr.position()});
         p.long_poll_id = id.value();
         return {};
       }},
      {"workid", true, false, optional_string(p.work_id)},
  };
  if (auto s = detail::read_record(r, "GetBlockTemplateParameters", fields, false); !s.ok())
    return params_error::invalid(std::move(s).error());
  return std::optional<GetBlockTemplateParameters>(std::move(p));
}

platform::Result<std::optional<SubmitBlockParameters>, ParamsError> read_submit_block_parameters(JsonReader& r) {
  r.skip_ws();
  if (r.peek() == 'n') {
    auto v = r.read_value();
    if (!v.ok()) return params_error::invalid(std::move(v).error());
    if (!v->is_null()) return params_error::invalid(r.error("expected value"));
    return std::optional<SubmitBlockParameters>{};
  }
  SubmitBlockParameters p;
  // A table with a single entry, so the same record reader and error handling serve both calls.
  const FieldReader fields[] = {{"workid", true, false, optional_string(p.work_id)}};
  if (auto s = detail::read_record(r, "SubmitBlockParameters", fields, false); !s.ok())
    return params_error::invalid(std::move(s).error());
  return std::optional<SubmitBlockParameters>(std::move(p));
}

platform::Result<std::optional<GetBlockTemplateParameters>, ParamsError> read_get_block_template_parameters(
    std::string_view json) {
  JsonReader r(json);
  auto v = read_get_block_template_parameters(r);
  // The value's own error is returned before the check for trailing text, so the first fault in
  // the input is the one reported. For input such as "null x" the value reads well and expect_end
  // refuses the rest.
  if (!v.ok()) return v;
  if (auto s = r.expect_end(); !s.ok()) return params_error::invalid(std::move(s).error());
  return v;
}

platform::Result<std::optional<SubmitBlockParameters>, ParamsError> read_submit_block_parameters(std::string_view json) {
  JsonReader r(json);
  auto v = read_submit_block_parameters(r);
  // Same order as in the text overload above: the value's error first, then trailing input.
  if (!v.ok()) return v;
  if (auto s = r.expect_end(); !s.ok()) return params_error::invalid(std::move(s).error());
  return v;
}

void BlockTemplate::write(JsonWriter& w) const {
  auto strings = [&](const std::vector<std::string>& v) {
    w.begin_array();
    for (const auto& s : v) w.string(s);
    w.end_array();
  };
  // Eight hex digits and the terminator. The zero padding keeps the width fixed, so 0xffff becomes
  // "0000ffff"; the member below is given a length of 8 to leave the terminator out.
  char bits_hex[9];
  std::snprintf(bits_hex, sizeof bits_hex, "%08x", bits);
  w.begin_object();
  w.key("capabilities"), strings(capabilities);
  w.key("version"), w.uint(version);
  w.key("previousblockhash"), w.hex(previous_block_hash, true);
  w.key("blockcommitmentshash"), w.hex(block_commitments_hash, true);
  w.key("lightclientroothash"), w.hex(light_client_root_hash, true);
  w.key("finalvelmontroothash"), w.hex(final_velmont_root_hash, true);
  w.key("defaultroots"), default_roots.write(w);
  w.key("transactions");
  w.begin_array();
  for (const auto& t : transactions) write_template_transaction(w, t);
  w.end_array();
  w.key("coinbasetxn"), write_template_transaction(w, coinbase_txn);
  w.key("longpollid"), w.string(long_poll_id.to_string());
  w.key("target"), w.hex(target);
  w.key("mintime"), w.uint(min_time);
  w.key("mutable"), strings(mutable_fields);
  w.key("noncerange"), w.string(nonce_range);
  w.key("sigoplimit"), w.uint(sigop_limit);
  w.key("sizelimit"), w.uint(size_limit);
  w.key("curtime"), w.uint(cur_time);
  w.key("bits"), w.string(std::string_view(bits_hex, 8));
  w.key("height"), w.uint(height);
  w.key("maxtime"), w.uint(max_time);
  // The member is left out when unset, not written as null. The comma operator keeps the key and
  // its value under the one condition; as two statements without braces, the value would be
  // written unconditionally.
  if (submit_old) w.key("submitold"), w.boolean(*submit_old);
  w.end_object();
}

// A template is written as an object. A proposal result is a bare string holding the reason for
// rejection, or null when the block was accepted.
void write_block_template_reply(JsonWriter& w, const BlockTemplateReply& reply) {
  if (const auto* t = std::get_if<BlockTemplate>(&reply)) {
    t->write(w);
    return;
  }
  const auto& p = std::get<ProposalResult>(reply);
  if (p.rejected) w.string(*p.rejected);
  else w.null();
}

// Each key call must be followed directly by its value, as the writer is fed the object piece by
// piece.
void StandardFeeEstimate::write(JsonWriter& w) const {
  w.begin_object();
  w.key("standard_fee");
  w.uint(standard_fee);
  w.key("version");
  w.uint(version);
  w.end_object();
}

}  // namespace norla_rpc
