#pragma once
// Note filters: which notes are worth counting, turned into the minimum value a note must exceed. Two
// filters look at the account's history: its past payments in ten value buckets, and its balance.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "dravo_protocol/network.hpp"
#include "dravo_protocol/value.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"

namespace dravo_client_sqlite::wallet {

struct NoteFilter {
  struct ExceedsMinValue {
    dravo_protocol::Dribs dribs{};
  };
  struct ExceedsPriorSendPercentile {
    std::uint8_t percentile = 0;
  };
  struct ExceedsBalancePercentage {
    std::uint8_t percentage = 0;
  };
  struct Combine {
    std::shared_ptr<const NoteFilter> a, b;
  };
  struct Attempt {
    std::shared_ptr<const NoteFilter> condition, fallback;
  };
  std::variant<ExceedsMinValue, ExceedsPriorSendPercentile, ExceedsBalancePercentage, Combine, Attempt> v;

  // For amounts known to be at most MAX_MONEY (constants, or a `Dribs` value read back).
  static NoteFilter min_value(std::uint64_t dribs) { return {ExceedsMinValue{dravo_protocol::dribs_const_from_u64(dribs)}}; }
  static NoteFilter prior_send_percentile(std::uint8_t p) { return {ExceedsPriorSendPercentile{p}}; }
  static NoteFilter balance_percentage(std::uint8_t p) { return {ExceedsBalancePercentage{p}}; }
  static NoteFilter combine(NoteFilter a, NoteFilter b);
  static NoteFilter attempt(NoteFilter condition, NoteFilter fallback);
  // The variant tag: 0 to 4 in declaration order.
  std::uint8_t tag() const { return static_cast<std::uint8_t>(v.index()); }
  std::string debug() const;
};

// The minimum value a note must exceed, or none when the filter yields no threshold.
[[nodiscard]] StoreResult<std::optional<dravo_protocol::Dribs>> note_filter_threshold(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const AccountUuid& account,
    const NoteFilter& filter, std::uint32_t target_height);

}  // namespace dravo_client_sqlite::wallet
