#pragma once
// generate and generatetoaddress: blocks mined at once on networks whose proof of work is disabled. Each
// block comes from the node's own template machinery, gets an all-zero nonce and solution, and goes through
// the submitblock body. Every call works on a private copy of the method handle, so its fresh coinbase
// inputs and mining parameters never reach other calls, the precompute task or a miner. Calls on one node
// run one at a time, so no two of them mine competing blocks at one height.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_address/parse.hpp"
#include "norla_chain/block/hash.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_rpc/methods/mining/generation_turn.hpp"
#include "norla_rpc/methods/mining/submit_block.hpp"
#include "norla_rpc/methods/types/get_block_template/construction.hpp"
#include "norla_rpc/methods/types/get_block_template/parameters.hpp"
#include "platform/result.hpp"

namespace norla_rpc {

// The working copy of the method handle one call owns: it shares every service with the node's handle but
// has its own mining parameters, template cache and precompute link.
class GenerationHandle {
 public:
  virtual ~GenerationHandle() = default;
  virtual const norla_chain::parameters::Network& network() const = 0;
  // The copy's mining parameters; null when the handler has none.
  virtual MinerSetup* mining_parameters() = 0;
  // Replaces the parameters and detaches the copy from template precomputation.
  virtual void install_mining_parameters(MinerSetup setup) = 0;
  // A new empty template cache and no precompute link, so the next template is built afresh.
  virtual void detach_from_precompute() = 0;
  // The getblocktemplate body with no parameters.
  virtual platform::Result<BlockTemplateReply, RpcError> block_template() = 0;
  // The submitblock body with the bytes and no parameters object.
  virtual platform::Result<SubmitOutcome, RpcError> submit_block(std::span<const std::uint8_t> bytes) = 0;
  virtual std::unique_ptr<GenerationHandle> copy() const = 0;
  // True once the node has begun to shut down: a long call stops before its next block.
  virtual bool shutting_down() const { return false; }
  // True once the client that asked for the blocks has hung up: nobody would read the answer.
  virtual bool caller_gone() const { return false; }
  // Held by a call for as long as it mines; shared by every copy of one node's handle. Null: no serialising.
  virtual GenerationTurn* generation_turn() const { return nullptr; }
  // Waits until every block accepted so far is on disk: none once it is, else why not. A call answers its
  // blocks only after this, once for all of them.
  virtual std::optional<std::string> wait_on_disk() { return std::nullopt; }
  // Whether the block is in the node's best chain now; none when the handle cannot tell.
  virtual std::optional<bool> in_best_chain(const norla_chain::block::Hash& hash) const {
    (void)hash;
    return std::nullopt;
  }
};

// The answer of a call that the node's shutdown stopped; blocks mined before it stay in the chain.
inline constexpr std::string_view kGenerateShutdownMessage = "block generation stopped: Norla is shutting down";
// The answer, which nobody reads, of a call whose client hung up.
inline constexpr std::string_view kGenerateCallerGoneMessage = "block generation stopped: the caller has gone";

// Why an address cannot pay the coinbase: text that is no address at all (passed on as it is), or an
// address the miner setup refuses (shown after "Invalid miner address: ").
struct MinerAddressFailure {
  enum class Kind : std::uint8_t { Parse, Conversion };
  Kind kind = Kind::Parse;
  std::string text;
};
using MinerAddressParser =
    std::function<platform::Result<norla_chain::transaction::MinerAddress, MinerAddressFailure>(std::string_view)>;

// Any address text of the family as the coinbase receiver on `network`: transparent, TEX, Velmont or
// unified (its transparent, Velmont and Tesmara receivers); Mulvec addresses cannot be paid.
MinerAddressParser miner_address_parser(const norla_chain::parameters::Network& network);
// The same conversion for an address the configuration has already parsed.
[[nodiscard]] platform::Result<norla_chain::transaction::MinerAddress, MinerAddressFailure> miner_address_from_parsed(
    const dravo_address::ParsedAddress& parsed, norla_chain::parameters::NetworkKind kind);

// The JSON-RPC framework's diagnostic form of an error object, used when one body passes another's error on:
// ErrorObject { code: ServerError(-1), message: "...", data: None }.
std::string error_object_diagnostic(const RpcError& error);

[[nodiscard]] platform::Result<std::vector<norla_chain::block::Hash>, RpcError> generate(const GenerationHandle& node,
                                                                                        std::uint32_t num_blocks);
[[nodiscard]] platform::Result<std::vector<norla_chain::block::Hash>, RpcError> generate_to_address(
    const GenerationHandle& node, std::uint32_t num_blocks, std::string_view address, const MinerAddressParser& parse);

}  // namespace norla_rpc
