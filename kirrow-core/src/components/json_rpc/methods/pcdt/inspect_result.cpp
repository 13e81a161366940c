// The `pcdt_inspect` summary as JSON.
#include "components/json_rpc/methods/pcdt/inspect_result.hpp"

#include <algorithm>

#include "components/json_rpc/methods/table/wallet_methods.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;

// Picks the representation by range: zero and up goes to u128_value, -1 down to INT64_MIN fits the
// signed Int field, and anything lower is spelled out as decimal text. So -5 becomes an Int, while
// -9223372036854775809, one below INT64_MIN, takes the text path.
JsonValue i128_value(__int128 v) {
  if (v >= 0) return u128_value(static_cast<unsigned __int128>(v));
  if (v >= INT64_MIN) {
    JsonValue out;
    out.kind = JsonValue::Kind::Int;
    out.sint = static_cast<std::int64_t>(v);
    return out;
  }
  // Below 64 bits: the digits of the magnitude behind a minus sign, the magnitude taken in unsigned
  // arithmetic so the most negative value has one too.
  unsigned __int128 m = static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v);
  std::string digits;
  // Digits come out lowest first, so the sign is appended last and the whole string reversed: for
  // -9223372036854775810 the first push is '0' and the last is '-'. Here m is above 2^63, so the
  // loop runs and the text has digits.
  while (m) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  JsonValue out;
  // The Float kind takes its number from the string member here, which keeps digits that a 64-bit
  // field or a double would lose.
  out.kind = JsonValue::Kind::Float;
  out.string = std::move(digits);
  return out;
}

namespace {

// An output with neither a known value nor an address still adds an empty object, so the array
// keeps the length and order of the outputs.
JsonValue outputs_value(const std::vector<ShieldedOutputInfo>& outputs) {
  std::vector<JsonValue> out;
  for (const auto& o : outputs) {
    std::vector<std::pair<std::string, JsonValue>> m;
    if (o.value_drib) m.emplace_back("value_drib", json_uint(*o.value_drib));
    if (o.user_address) m.emplace_back("user_address", json_string(*o.user_address));
    out.push_back(json_object(std::move(m)));
  }
  return json_array(std::move(out));
}

JsonValue tesmara_value(const TesmaraInfo& t) {
  return json_object({{"actions", json_uint(t.actions)},
                      {"signed_actions", json_uint(t.signed_actions)},
                      {"outputs", outputs_value(t.outputs)},
                      {"value_balance_drib", i128_value(t.value_balance_drib)},
                      {"proof_complete", json_bool(t.proof_complete)}});
}

}  // namespace

// The members are appended in the order they are to appear, so moving a line changes the output.
// An absent optional drops its key instead of writing null, whereas the pools and the transparent
// part are written even when empty.
JsonValue inspect_result_value(const InspectResult& r) {
  std::vector<std::pair<std::string, JsonValue>> m;
  m.emplace_back("tx_version", json_uint(r.tx_version));
  m.emplace_back("consensus_branch_id", json_string(r.consensus_branch_id));
  m.emplace_back("expiry_height", json_uint(r.expiry_height));
  if (r.privacy_policy) m.emplace_back("privacy_policy", json_string(*r.privacy_policy));
  if (r.signing_hints)
    m.emplace_back("signing_hints", json_object({{"seed_fingerprint", json_string(r.signing_hints->seed_fingerprint)},
                                                 {"account_index", json_uint(r.signing_hints->account_index)}}));
  m.emplace_back("wallet_created", json_bool(r.wallet_created));
  m.emplace_back("fee_drib", i128_value(r.fee_drib));
  std::vector<JsonValue> inputs, outputs;
  // Required members seed the list and the address follows only if one is known, so a reader
  // cannot count on it being there.
  for (const auto& i : r.transparent_inputs) {
    std::vector<std::pair<std::string, JsonValue>> e{{"prevout_txid", json_string(i.prevout_txid)},
                                                     {"prevout_index", json_uint(i.prevout_index)},
                                                     {"value_drib", json_uint(i.value_drib)}};
    if (i.address) e.emplace_back("address", json_string(*i.address));
    inputs.push_back(json_object(std::move(e)));
  }
  for (const auto& o : r.transparent_outputs) {
    std::vector<std::pair<std::string, JsonValue>> e{{"value_drib", json_uint(o.value_drib)}};
    if (o.address) e.emplace_back("address", json_string(*o.address));
    if (o.user_address) e.emplace_back("user_address", json_string(*o.user_address));
    outputs.push_back(json_object(std::move(e)));
  }
  m.emplace_back("transparent", json_object({{"inputs", json_array(std::move(inputs))},
                                             {"outputs", json_array(std::move(outputs))}}));
  m.emplace_back("velmont", json_object({{"spends", json_uint(r.velmont.spends)},
                                         {"outputs", outputs_value(r.velmont.outputs)},
                                         {"value_balance_drib", i128_value(r.velmont.value_balance_drib)},
                                         {"proofs_complete", json_bool(r.velmont.proofs_complete)}}));
  m.emplace_back("tesmara", tesmara_value(r.tesmara));
  m.emplace_back("harvenel", tesmara_value(r.harvenel));
  return json_object(std::move(m));
}

}  // namespace kirrow_core::json_rpc
