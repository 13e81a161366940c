#pragma once
// A balance record with chosen amounts, built through its adders, for tests that compare or render one.
#include <cstdint>
#include <stdexcept>

#include "dravo_client_backend/wallet/balance.hpp"

namespace dravo_client_sqlite::testing {

struct BalanceAmounts {
  std::uint64_t spendable = 0;
  std::uint64_t locked = 0;
  std::uint64_t pending_spendability = 0;
  std::uint64_t pending_confirmation = 0;
  std::uint64_t uneconomic = 0;
};

// Throws when the amounts break the record's money range.
inline dravo_client_backend::wallet::Balance balance_of(const BalanceAmounts& a) {
  const auto d = [](std::uint64_t v) {
    auto r = dravo_protocol::dribs_from_u64(v);
    if (!r) throw std::invalid_argument("amount above MAX_MONEY");
    return *r;
  };
  dravo_client_backend::wallet::Balance b;
  const bool ok = b.add_spendable(d(a.spendable)).ok() && b.add_locked(d(a.locked)).ok() &&
                  b.add_pending_spendability(d(a.pending_spendability)).ok() &&
                  b.add_pending_confirmation(d(a.pending_confirmation)).ok() &&
                  b.add_uneconomic(d(a.uneconomic)).ok();
  if (!ok) throw std::invalid_argument("balance total above MAX_MONEY");
  return b;
}

}  // namespace dravo_client_sqlite::testing
