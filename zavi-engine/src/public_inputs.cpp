/*
 * Turns an optional list of public inputs into a JSON array of txid and vout objects, txids in
 * reversed-byte hex; an absent list gives an empty array.
 */
#include "zavi_engine/public_inputs.hpp"

#include "platform/hex.hpp"

namespace zavi_engine {

platform::json::JsonValue public_input_entries(const std::optional<std::vector<PublicInput>>& inputs) {
  std::vector<platform::json::JsonValue> out;
  if (inputs)
    for (const auto& in : *inputs)
      out.push_back(platform::json::json_object({{"txid", platform::json::json_string(platform::hex_encode_reversed(in.txid))},
                                                 {"vout", platform::json::json_uint(in.vout)}}));
  return platform::json::json_array(std::move(out));
}

}  // namespace zavi_engine
