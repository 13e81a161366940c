/*
 * Answers a mining client's template request. A proposal is checked and answered straight away; a
 * template request is validated, gated on sync and served from the precomputed template if that
 * fits. Otherwise a loop reads chain and mempool, compares long poll ids and either waits for a
 * change or builds a template. Each round reads everything afresh, because tip, mempool and clock
 * can all move during a wait.
 */
#include "norla_rpc/methods/types/get_block_template/request.hpp"

#include <chrono>

#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_rpc/methods/errors.hpp"
#include "platform/log.hpp"

namespace norla_rpc {

// Missing parameters are accepted and treated as a template request.
platform::Status<RpcError> validate_request_mode(const std::optional<GetBlockTemplateParameters>& params) {
  if (!params) return {};
  if (params->mode == GetBlockTemplateRequestMode::Proposal && !params->data)
    return platform::err(RpcError{-32602, "\"data\" parameter must be provided in \"proposal\" mode"});
  if (params->mode == GetBlockTemplateRequestMode::Template && params->data)
    return platform::err(RpcError{-32602, "\"data\" parameter must be omitted in \"template\" mode"});
  return {};
}

ReissuanceInputs reissuance_inputs(const norla_chain::parameters::Network& network, const TemplateChainInfo& chain) {
  ReissuanceInputs r;
  r.nsm_reserve = chain.nsm_pool;
  // There is no next height to ask about at the maximum, so active keeps its default. Below it the
  // question concerns the block being built: a tip at 99 asks about 100.
  if (chain.tip_height >= norla_chain::transparent::kHeightMax) return r;
  r.active = norla_chain::parameters::nsm_reissuance_active(chain.tip_height + 1, network);
  return r;
}

platform::Result<BlockTemplateReply, RpcError> get_block_template(const TemplateRequestContext& ctx,
                                                                  const std::optional<GetBlockTemplateParameters>& params) {
  auto& svc = ctx.services;
  // Taken once and kept through all waits, so that the long poll comparison can tell whether the
  // max time passed during this request.
  const std::uint32_t request_started = svc.now_seconds();

  // Handled before the miner and sync checks below, so a proposal does not need miner parameters.
  // A proposal without data falls through to validate_request_mode, which rejects it.
  if (params && params->mode == GetBlockTemplateRequestMode::Proposal && params->data) {
    ProposalContext pctx{ctx.network, ctx.tip, ctx.sync, ctx.proposal_services, ctx.proposal_cache};
    auto r = check_block_proposal(pctx, params->data->bytes);
    if (!r.ok()) return platform::err(r.error());
    return BlockTemplateReply{*r};
  }
  if (auto mode = validate_request_mode(params); !mode.ok()) return platform::err(mode.error());
  const std::optional<LongPollId> client = params ? params->long_poll_id : std::nullopt;
  if (!ctx.miner) return platform::err(RpcError{0, "miner parameters are required for get_block_template"});
  if (auto gate = ensure_synced_for_mining(ctx.network, ctx.tip, ctx.sync, std::chrono::system_clock::now()); !gate.ok())
    return platform::err(gate.error());
  if (auto pre = svc.precomputed_template(client, request_started)) return BlockTemplateReply{std::move(*pre)};

  for (;;) {
    // Checked again in each round, since the node may have fallen out of sync during a long wait.
    if (auto gate = ensure_synced_for_mining(ctx.network, ctx.tip, ctx.sync, std::chrono::system_clock::now()); !gate.ok())
      return platform::err(gate.error());
    svc.mark_tip_seen();
    auto info = svc.chain_info();
    if (info.error) return platform::err(RpcError{0, info.error->display});
    if (!info.info) platform::panic("unexpected response to a chain info request");
    const TemplateChainInfo& chain = *info.info;

    MempoolAnswer offered = svc.full_transactions(client.has_value());
    if (offered.error) return platform::err(RpcError{0, offered.error->display});
    // The mempool has not processed the same tip, so its transactions may not fit this chain. A
    // long polling client can afford another round; a plain request gets a template without them
    // at once.
    if (offered.last_seen_tip != chain.tip_hash) {
      if (client) continue;  // the mempool will catch up with the tip shortly
      offered.transactions.clear();
      offered.dependencies = {};
    }

    // Must come before admit_zavi_claims, which shrinks the offer; otherwise the id would no
    // longer describe the mempool the client is compared against.
    const LongPollId server =
        long_poll_id_from_input(new_long_poll_input(chain.tip_height, chain.tip_hash, chain.max_time, offered.transactions));
    const std::uint32_t checked = svc.now_seconds();
    const LongPollDecision decision = compare_long_poll_ids(client, server, request_started, checked);

    // Without a client id the comparison answers immediately, so client holds a value in this
    // branch.
    if (!decision.answer) {
      std::optional<std::uint32_t> max_time_wait;
      // Waits until one second past the max time, because the comparison needs the clock to be
      // strictly later. With max_time 1000 and checked 990 this is 11 s; at 1000 or later it is 1
      // s. A request begun after max_time gets no timer, as that expiry could not trigger an
      // answer.
      if (request_started <= chain.max_time)
        max_time_wait = (checked < chain.max_time ? chain.max_time - checked : 0) + 1;
      const LongPollWake wake = svc.wait(max_time_wait);
      if (wake == LongPollWake::MaxTime)
        platform::log::info("norla_rpc::methods", "rechecking long poll after the max time deadline",
                            {{"max_time", norla_chain::DateTime32(chain.max_time).debug()},
                             {"cur_time", norla_chain::DateTime32(chain.cur_time).debug()},
                             {"server_long_poll_id", server.debug()},
                             {"client_long_poll_id", "Some(" + client->debug() + ")"}});
      if (wake == LongPollWake::TipChanged) {
        // After a tip change the precompute loop may already have published a template for the new
        // tip, which saves building one here.
        if (auto pre = svc.precomputed_template(client, request_started)) return BlockTemplateReply{std::move(*pre)};
      }
      continue;
    }

    // Guards the tip_height + 1 used below for claims and selection.
    if (chain.tip_height >= norla_chain::transparent::kHeightMax)
      return platform::err(RpcError{-1, "The resulting height would overflow Height::MAX."});
    const auto build_start = std::chrono::steady_clock::now();
    admit_zavi_claims(ctx.network, chain.tip_height + 1, offered.transactions, svc);
    const ReissuanceInputs reissuance = reissuance_inputs(ctx.network, chain);
    auto selected = misc_error<RpcError>(svc.select(chain.tip_height + 1, offered, reissuance));
    if (!selected.ok()) return platform::err(std::move(selected).error());
    auto built = build_block_template({ctx.network, ctx.coinbase_cache, *ctx.miner, ctx.provers}, chain, server,
                                      *selected, decision.submit_old);
    if (!built.ok()) return platform::err(built.error());
    svc.record_build_duration(std::chrono::duration<double>(std::chrono::steady_clock::now() - build_start).count());
    // Added in 64 bits and capped at the 32-bit maximum, so the limit cannot wrap to a small
    // number and reject a good template.
    const std::uint64_t limit = std::min<std::uint64_t>(std::uint64_t{svc.now_seconds()} + kClockSanityMargin, 0xFFFFFFFFu);
    // The max time was set from an earlier clock reading; if it now lies beyond the current time
    // plus the margin, the clock went back in between.
    if (built->max_time > limit)
      return platform::err(RpcError{-1, "local clock moved backwards while building the block template"});
    return BlockTemplateReply{std::move(*built)};
  }
}

}  // namespace norla_rpc
