/*
 * Mines blocks on demand on networks where proof of work is disabled, and turns parsed addresses
 * into the miner address such blocks pay. `generate` works on a copy of the handle it is given and
 * holds the generation turn while it loops: randomize the coinbase inputs, get a template, build
 * the block, submit its bytes, keep the hash. After the loop it waits once for the disk and drops
 * the hashes that left the best chain. `generate_to_address` installs a miner setup on a copy of
 * its own and then runs the same `generate` on it.
 */
#include "norla_rpc/methods/mining/generate.hpp"

#include <algorithm>
#include <chrono>

#include "dravo_address/parse.hpp"
#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/errors.hpp"
#include "norla_rpc/methods/mining/generation_turn.hpp"
#include "norla_rpc/methods/types/get_block_template/published_check.hpp"
#include "platform/log.hpp"

namespace norla_rpc {
namespace {

constexpr std::string_view kTarget = "norla_rpc::methods";

// `disable_pow` is asked only of a configured network; one that is not configured counts as having
// proof of work.
bool pow_disabled(const norla_chain::parameters::Network& network) {
  return network.is_configured() && network.disable_pow();
}

// Codes outside the five named ones keep their number in the text: -8 gives `ServerError(-8)`.
std::string code_debug(std::int64_t code) {
  switch (code) {
    case -32700: return "ParseError";
    case -32600: return "InvalidRequest";
    case -32601: return "MethodNotFound";
    case -32602: return "InvalidParams";
    case -32603: return "InternalError";
    default: return "ServerError(" + std::to_string(code) + ")";
  }
}

// The outer code is -1 whatever the inner one was; the inner code survives only in the text. An
// inner -32602 gives code -1 and a message that starts with `ErrorObject { code: InvalidParams`.
RpcError wrapped(const RpcError& inner) { return RpcError{-1, error_object_diagnostic(inner)}; }

dravo_protocol::NetworkType network_type(norla_chain::parameters::NetworkKind kind) {
  switch (kind) {
    case norla_chain::parameters::NetworkKind::Mainnet: return dravo_protocol::NetworkType::Main;
    case norla_chain::parameters::NetworkKind::Testnet: return dravo_protocol::NetworkType::Test;
    case norla_chain::parameters::NetworkKind::Regtest: return dravo_protocol::NetworkType::Regtest;
  }
  // Every case above returns, so only a value outside the enumerators gets here.
  return dravo_protocol::NetworkType::Main;
}

// Copies at most N bytes and reports no length mismatch: with N = 20, an 18-byte input leaves the
// last two bytes zero and a 25-byte input loses its last five.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

}  // namespace

// The network is checked before the address kind, so a Mulvec address of another network is
// refused for its network. The failure kind matters to `generate_to_address`, which words Parse
// and Conversion failures differently.
platform::Result<norla_chain::transaction::MinerAddress, MinerAddressFailure> miner_address_from_parsed(
    const dravo_address::ParsedAddress& parsed, norla_chain::parameters::NetworkKind kind) {
  using norla_chain::transaction::MinerAddress;
  using norla_chain::transparent::TransparentAddress;
  using dravo_address::ParsedAddressKind;
  const auto expected = network_type(kind);
  // Base58Check transparent addresses have one prefix for the test network and regtest, so they read back
  // as test-network ones: on regtest those are the node's own.
  const bool regtest_transparent = expected == dravo_protocol::NetworkType::Regtest &&
                                   parsed.network == dravo_protocol::NetworkType::Test &&
                                   (parsed.kind == ParsedAddressKind::P2pkh || parsed.kind == ParsedAddressKind::P2sh);
  if (parsed.network != expected && !regtest_transparent)
    return platform::err(MinerAddressFailure{
        MinerAddressFailure::Kind::Conversion, "Address is for " + std::string(dravo_protocol::network_type_name(parsed.network)) +
                                                   " but we expected " + std::string(dravo_protocol::network_type_name(expected))});
  // The address gets the node's own network kind, not the parsed one, so a test-network address
  // let through on regtest comes out as a regtest address.
  const auto transparent = [&](TransparentAddress::Kind k, std::span<const std::uint8_t> hash) {
    return TransparentAddress{k, kind, fixed<20>(hash)};
  };
  MinerAddress a;
  switch (parsed.kind) {
    case ParsedAddressKind::Mulvec:
      return platform::err(MinerAddressFailure{MinerAddressFailure::Kind::Conversion, "Dravo Mulvec addresses are not supported"});
    case ParsedAddressKind::P2pkh:
      a.kind = MinerAddress::Kind::Transparent;
      a.transparent = transparent(TransparentAddress::Kind::PayToPublicKeyHash, parsed.payload);
      return a;
    case ParsedAddressKind::P2sh:
      a.kind = MinerAddress::Kind::Transparent;
      a.transparent = transparent(TransparentAddress::Kind::PayToScriptHash, parsed.payload);
      return a;
    case ParsedAddressKind::Tex:
      a.kind = MinerAddress::Kind::Tex;
      a.transparent = transparent(TransparentAddress::Kind::Tex, parsed.payload);
      return a;
    case ParsedAddressKind::Velmont:
      a.kind = MinerAddress::Kind::Velmont;
      a.velmont = fixed<43>(parsed.payload);
      return a;
    case ParsedAddressKind::Unified:
      a.kind = MinerAddress::Kind::Unified;
      if (parsed.unified) {
        // One unified address can fill several fields of the result. P2pkh and P2sh items write
        // the same field, so the later of the two would win; items with another typecode, or with
        // none that is a data typecode, are skipped.
        for (const auto& item : parsed.unified->items()) {
          using TK = dravo_address::DataTypecode::Kind;
          if (const auto* dt = item.typecode().data()) switch (dt->kind) {
            case TK::P2pkh: a.transparent = transparent(TransparentAddress::Kind::PayToPublicKeyHash, item.data()); break;
            case TK::P2sh: a.transparent = transparent(TransparentAddress::Kind::PayToScriptHash, item.data()); break;
            case TK::Velmont: a.velmont = fixed<43>(item.data()); break;
            case TK::Tesmara: a.action = fixed<43>(item.data()); break;
            default: break;
          }
        }
      }
      return a;
  }
  // Reached only by a kind that no case above names, since each case returns.
  return platform::err(MinerAddressFailure{MinerAddressFailure::Kind::Parse, "Not a Dravo address"});
}

MinerAddressParser miner_address_parser(const norla_chain::parameters::Network& network) {
  // The kind is copied out so that the returned parser holds no reference to `network` and may
  // outlive it.
  const auto kind = network.kind();
  return [kind](std::string_view text) -> platform::Result<norla_chain::transaction::MinerAddress, MinerAddressFailure> {
    auto parsed = dravo_address::parse_encoded_address(text);
    if (!parsed.ok()) return platform::err(MinerAddressFailure{MinerAddressFailure::Kind::Parse, parsed.error().message()});
    return miner_address_from_parsed(*parsed, kind);
  };
}

std::string error_object_diagnostic(const RpcError& error) {
  return "ErrorObject { code: " + code_debug(error.code) + ", message: " + debug_quote(error.message) + ", data: None }";
}

namespace {

// Why a call ends before its last block, if it must: the node stops, or nobody waits for the answer.
std::optional<std::string_view> reason_to_stop(const GenerationHandle& copy) {
  // Shutdown is tested first, so it is the reason given when the caller has gone as well.
  if (copy.shutting_down()) return kGenerateShutdownMessage;
  if (copy.caller_gone()) return kGenerateCallerGoneMessage;
  return std::nullopt;
}

// The counts go to the log only; the caller gets the reason without the hashes. Blocks already
// submitted are not undone.
platform::Result<std::vector<norla_chain::block::Hash>, RpcError> stopped(std::string_view why, std::size_t mined,
                                                                         std::uint32_t requested) {
  platform::log::info(kTarget, std::string(why), {{"mined", mined}, {"requested", requested}});
  return platform::err(RpcError{-1, std::string(why)});
}

// The blocks of the list that the best chain no longer holds (a competing block won their height) are left
// out of the answer: a hash is only reported for a block that stays mined.
void keep_best_chain(const GenerationHandle& copy, std::vector<norla_chain::block::Hash>& hashes) {
  const auto before = hashes.size();
  // `in_best_chain` has three answers, and only a definite false drops the hash. Writing
  // `!copy.in_best_chain(h)` would test whether there is an answer at all: it would drop the
  // hashes of unknown state and keep those known to have left.
  std::erase_if(hashes, [&](const norla_chain::block::Hash& h) { return copy.in_best_chain(h) == false; });
  if (hashes.size() != before)
    platform::log::warn(kTarget, "generated blocks left the best chain before the answer",
                        {{"left", before - hashes.size()}, {"kept", hashes.size()}});
}

}  // namespace

// The answer is all or nothing: an error at any step replaces the list, though the blocks accepted
// before it were already submitted. A count of 0 mines nothing, but still takes the turn and waits
// for the disk before it returns an empty list.
platform::Result<std::vector<norla_chain::block::Hash>, RpcError> generate(const GenerationHandle& node,
                                                                          std::uint32_t num_blocks) {
  auto copy = node.copy();
  if (!pow_disabled(copy->network()))
    return platform::err(RpcError{0, "generate is only supported on networks where PoW is disabled"});

  // One call mines at a time: two calls at once would build their blocks on the same tip, and one of each
  // pair would lose its height. A call waiting its turn still stops for its caller or the node.
  GenerationTurn* turn = copy->generation_turn();
  // Set by the callback below, so that the reason which ended the wait is still at hand after
  // `take` returns.
  std::optional<std::string_view> why;
  // Reading `*why` relies on `take` returning false only after the callback returned true. The
  // guard below is made after this return, so a turn that was never taken is not given back. With
  // a null turn the wait is skipped, and so is the give-back, as `unique_ptr` calls no deleter on
  // null.
  if (turn && !turn->take(std::chrono::milliseconds(100), [&] { return (why = reason_to_stop(*copy)).has_value(); }))
    return stopped(*why, 0, num_blocks);
  // Given back on every way out of the call.
  const std::unique_ptr<GenerationTurn, void (*)(GenerationTurn*)> held(turn, [](GenerationTurn* t) { t->give_back(); });

  // The count comes from the caller: the list grows with the blocks actually mined, never ahead of them.
  std::vector<norla_chain::block::Hash> hashes;
  // Logs only when blocks were already mined, because the error answer does not tell the caller
  // that they exist.
  const auto failed = [&](RpcError e) -> platform::Result<std::vector<norla_chain::block::Hash>, RpcError> {
    if (!hashes.empty())
      platform::log::info(kTarget, "block generation failed", {{"mined", hashes.size()}, {"error", e.message}});
    return platform::err(std::move(e));
  };
  for (std::uint32_t i = 0; i < num_blocks; ++i) {
    // Checked between blocks, so a block that was begun is finished first. If the caller leaves
    // during the third of 5 blocks, that block is still submitted and the log shows mined 3,
    // requested 5.
    if (auto why = reason_to_stop(*copy)) return stopped(*why, hashes.size(), num_blocks);
    // Has to come before the template request, which works from this setup. A null setup skips the
    // step and leaves the answer to `block_template`.
    if (MinerSetup* miner = copy->mining_parameters()) {
      // New coinbase inputs for every block, so no two generated blocks share a coinbase, even on two forks.
      randomize_coinbase_data(*miner);
      randomize_miner_memo(*miner);
      copy->detach_from_precompute();
    }
    auto reply = copy->block_template();
    if (!reply.ok()) return failed(wrapped(reply.error()));
    // The reply is a variant, and only its template alternative can be made into a block.
    const auto* t = std::get_if<BlockTemplate>(&*reply);
    if (t == nullptr) return failed(RpcError{0, "error generating block template"});

    auto block = misc_error<RpcError>(block_from_template(*t, copy->network()));
    if (!block.ok()) return failed(std::move(block).error());
    // Submission takes serialized bytes, so the block is encoded here even though it is already in
    // memory.
    const auto bytes = norla_chain::block::block_to_bytes(*block);

    auto outcome = copy->submit_block(bytes);
    // Failure has two layers: an error means that submission gave no outcome, while any outcome
    // other than Accepted arrives as a successful result and is turned into an error below. Only
    // accepted blocks reach `hashes`.
    if (!outcome.ok()) return failed(wrapped(outcome.error()));
    if (*outcome != SubmitOutcome::Accepted)
      return failed(RpcError{-1, "block was rejected: " + std::string(submit_outcome_name(*outcome))});
    hashes.push_back(block->hash());
  }
  // A value here is the text of a failure; an empty optional lets the call go on.
  if (auto why = copy->wait_on_disk()) {
    platform::log::error(kTarget, "generated blocks are not on disk: " + *why, {{"mined", hashes.size()}});
    return platform::err(RpcError{-1, std::to_string(hashes.size()) +
                                          " generated blocks were accepted but are not on disk, so a restart loses "
                                          "them: " + *why});
  }
  // Done last, so that blocks which lost their place during the disk wait are dropped too. The
  // answer can therefore hold fewer than `num_blocks` hashes.
  keep_best_chain(*copy, hashes);
  return hashes;
}

platform::Result<std::vector<norla_chain::block::Hash>, RpcError> generate_to_address(const GenerationHandle& node,
                                                                                     std::uint32_t num_blocks,
                                                                                     std::string_view address,
                                                                                     const MinerAddressParser& parse) {
  // `generate` makes the same check later, but its message names `generate`; checking here gives
  // this method's name and refuses before the address is parsed.
  if (!pow_disabled(node.network()))
    return platform::err(RpcError{0, "generatetoaddress is only supported on networks where PoW is disabled"});
  auto miner_address = parse(address);
  if (!miner_address.ok()) {
    const auto& f = miner_address.error();
    // A Parse text is passed on as it is, a Conversion text gets a prefix: `Invalid miner address:
    // Dravo Mulvec addresses are not supported`.
    return platform::err(RpcError{-1, f.kind == MinerAddressFailure::Kind::Parse ? f.text : "Invalid miner address: " + f.text});
  }
  // The miner setup's own constructor, fed the already parsed address, so the coinbase data takes its usual form.
  const auto parsed = *miner_address;
  // The callback ignores the text it is handed and returns the address parsed above, so it never
  // yields an error itself.
  auto setup = misc_error<RpcError>(miner_setup_from_config(
      MiningSetupConfig{std::string(address), std::nullopt, std::nullopt},
      [&](std::string_view) -> platform::Result<norla_chain::transaction::MinerAddress, MinerAddressError> { return parsed; }));
  if (!setup.ok()) return platform::err(std::move(setup).error());
  auto copy = node.copy();
  // `node` is const, so the setup goes into a copy. `generate` copies that copy again and
  // randomizes the inner one.
  copy->install_mining_parameters(std::move(*setup));
  return generate(*copy, num_blocks);
}

}  // namespace norla_rpc
