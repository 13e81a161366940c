#pragma once
// The optional parameters of getblocktemplate and submitblock, the getblocktemplate reply (a template or a
// proposal outcome) and the standard fee result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/params_error.hpp"
#include "norla_rpc/methods/hex_data.hpp"
#include "norla_rpc/methods/types/long_poll.hpp"
#include "norla_rpc/methods/types/node_results.hpp"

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
[[nodiscard]] platform::Result<std::optional<GetBlockTemplateParameters>, ParamsError> read_get_block_template_parameters(
    JsonReader& r);
[[nodiscard]] platform::Result<std::optional<SubmitBlockParameters>, ParamsError> read_submit_block_parameters(JsonReader& r);
// From JSON text, or from a value the parameter record already holds.
[[nodiscard]] platform::Result<std::optional<GetBlockTemplateParameters>, ParamsError> read_get_block_template_parameters(
    std::string_view json);
[[nodiscard]] platform::Result<std::optional<SubmitBlockParameters>, ParamsError> read_submit_block_parameters(
    std::string_view json);

// The getblocktemplate result in template mode; "submitold" is left out when absent.
struct BlockTemplate {
  std::vector<std::string> capabilities;
  std::uint32_t version = 0;
  Hash32 previous_block_hash{};      // internal order, written reversed
  Hash32 block_commitments_hash{};   // written reversed
  Hash32 light_client_root_hash{};   // written reversed
  Hash32 final_velmont_root_hash{};  // written reversed
  TemplateRoots default_roots;
  std::vector<norla_chain::transaction::TemplateTransaction> transactions;
  norla_chain::transaction::TemplateTransaction coinbase_txn;
  LongPollId long_poll_id;
  std::array<std::uint8_t, 32> target{};  // most significant byte first
  std::uint32_t min_time = 0;
  std::vector<std::string> mutable_fields;
  std::string nonce_range;
  std::uint32_t sigop_limit = 0;
  std::uint64_t size_limit = 0;
  std::uint32_t cur_time = 0;
  std::uint32_t bits = 0;
  std::uint32_t height = 0;
  std::uint32_t max_time = 0;
  std::optional<bool> submit_old;
  void write(JsonWriter& w) const;
};

// Proposal mode: null for a valid block, else the rejection reason.
struct ProposalResult {
  std::optional<std::string> rejected;
};

using BlockTemplateReply = std::variant<BlockTemplate, ProposalResult>;
void write_block_template_reply(JsonWriter& w, const BlockTemplateReply& reply);

struct StandardFeeEstimate {
  std::uint64_t standard_fee = 0;  // dribs per logical action
  std::uint32_t version = 0;
  void write(JsonWriter& w) const;
};

}  // namespace norla_rpc
