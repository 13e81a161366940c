#pragma once
// Backend errors that several wallet operations build alike.
#include <utility>

#include "dravo_client_backend/proposal.hpp"
#include "dravo_client_backend/wallet_error.hpp"

namespace dravo_client_backend::data_api {

inline WalletBackendError invalid_proposal(ProposalValidationError e) {
  auto w = WalletBackendError::of(WalletBackendError::Kind::InvalidProposal);
  w.proposal = std::move(e);
  return w;
}

// A proposal refused for what one of its step outputs refers to.
inline WalletBackendError invalid_proposal(ProposalValidationError::Kind kind, const StepOutput& o) {
  auto e = ProposalValidationError::of(kind);
  e.step_output = o;
  return invalid_proposal(std::move(e));
}

inline WalletBackendError missing_key(ValuePool pool) {
  auto e = WalletBackendError::of(WalletBackendError::Kind::MissingPoolKey);
  e.pool = pool;
  return e;
}

}  // namespace dravo_client_backend::data_api
