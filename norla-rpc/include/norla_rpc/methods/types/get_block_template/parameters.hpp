#pragma once
// The optional parameters of getblocktemplate and submitblock, the standard fee result, and the
// submitold-carrying reply of getblocktemplate in proposal mode.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/hex_data.hpp"
#include "norla_rpc/methods/types/long_poll.hpp"

namespace norla_rpc {

enum class GetBlockTemplateRequestMode : std::uint8_t { Template, Proposal };

enum class GetBlockTemplateCapability : std::uint8_t {
  LongPoll,
  CoinbaseTxn,
  CoinbaseValue,
  CoinbaseAux,
  Proposal,
  ServerList,
  WorkId,
  UnknownCapability,  // any other name
};

std::string_view capability_name(GetBlockTemplateCapability c);

struct GetBlockTemplateParameters {
  GetBlockTemplateRequestMode mode = GetBlockTemplateRequestMode::Template;
  std::optional<HexData> data;
  std::vector<GetBlockTemplateCapability> capabilities;
  std::optional<LongPollId> long_poll_id;
  std::optional<std::string> work_id;
  friend bool operator==(const GetBlockTemplateParameters&, const GetBlockTemplateParameters&) = default;
};

struct SubmitBlockParameters {
  std::optional<std::string> work_id;
  friend bool operator==(const SubmitBlockParameters&, const SubmitBlockParameters&) = default;
};

// null gives "not given"; an object or an array gives the record.
[[nodiscard]] platform::Result<std::optional<GetBlockTemplateParameters>, std::string> read_get_block_template_parameters(
    JsonReader& r);
[[nodiscard]] platform::Result<std::optional<SubmitBlockParameters>, std::string> read_submit_block_parameters(JsonReader& r);
// From JSON text, or from a value the parameter record already holds.
[[nodiscard]] platform::Result<std::optional<GetBlockTemplateParameters>, std::string> read_get_block_template_parameters(
    std::string_view json);
[[nodiscard]] platform::Result<std::optional<SubmitBlockParameters>, std::string> read_submit_block_parameters(
    std::string_view json);

struct StandardFeeEstimate {
  std::uint64_t standard_fee = 0;  // dribs per logical action
  std::uint32_t version = 0;
  void write(JsonWriter& w) const;
};

}  // namespace norla_rpc
