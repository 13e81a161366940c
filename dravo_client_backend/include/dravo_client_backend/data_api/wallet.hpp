#pragma once
// The checks of transaction creation that run on the proposal alone, before any key, tree or builder is
// touched: the size and expiry checks of the whole call, and per step the outputs of earlier steps it
// spends, its anchor height, the pools it involves and the pools it spends from.
#include <cstdint>
#include <optional>
#include <vector>

#include "dravo_client_backend/proposal.hpp"
#include "dravo_client_backend/wallet_error.hpp"
#include "platform/result.hpp"

namespace dravo_client_backend::data_api {

// Every step within the block size limit, and a requested non-zero expiry not below the minimum target height.
[[nodiscard]] platform::Status<WalletBackendError> check_creation_request(const Proposal& proposal,
                                                                          std::optional<std::uint32_t> requested_expiry);

// The outputs of earlier steps that step `step_index` spends: each must exist, a change output must be
// ephemeral transparent, and a shielded payment output is never chained.
[[nodiscard]] platform::Status<WalletBackendError> check_prior_step_inputs(const Proposal& proposal,
                                                                           std::size_t step_index);

// The step's own anchor height, else the minimum target height less the trusted confirmations (not below 0).
std::uint32_t step_anchor_height(const Proposal& proposal, const ProposalStep& step);

// A shielded pool is involved by a note, a payment or a change output in it; the transparent pool by a
// shielding step or a spent wallet output (outputs of earlier steps do not count).
bool step_involves_pool(const ProposalStep& step, ValuePool pool);

// The pools a step spends from, in the order Velmont, Tesmara protocol, transparent; a step spending
// nothing is not supported.
enum class InputPool : std::uint8_t { Velmont, TesmaraProtocol, Transparent };
[[nodiscard]] platform::Result<std::vector<InputPool>, WalletBackendError> step_input_pools(const ProposalStep& step);

// After all steps are built: the first transparent output still unspent that is ephemeral change is an error.
[[nodiscard]] platform::Status<WalletBackendError> check_ephemeral_outputs_spent(
    const Proposal& proposal, const std::vector<StepOutput>& unspent_transparent_outputs);

}  // namespace dravo_client_backend::data_api
