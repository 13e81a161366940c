// Filling a pool's table prefix into a statement: every marker, only the pools' own names.
#include "wallet/table_prefix.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/shard_heights.hpp"
#include "platform/panic.hpp"

namespace dravo_client_sqlite::wallet {
namespace {

TEST(TablePrefix, FillsEveryMarker) {
  // A marker at either end and several in one statement.
  constexpr std::string_view kStatement = "{}_received_notes JOIN v_{}_shard_unscanned_ranges ON {}";
  const std::pair<ShieldedPool, const char*> pools[] = {
      {ShieldedPool::Velmont, "velmont_received_notes JOIN v_velmont_shard_unscanned_ranges ON velmont"},
      {ShieldedPool::Tesmara, "tesmara_received_notes JOIN v_tesmara_shard_unscanned_ranges ON tesmara"},
      {ShieldedPool::Harvenel, "harvenel_received_notes JOIN v_harvenel_shard_unscanned_ranges ON harvenel"},
  };
  for (const auto& [pool, expected] : pools) {
    EXPECT_EQ(with_table_prefix(kStatement, pool), expected);
    EXPECT_EQ(with_table_prefix(kStatement, commitment_tree::pool_table_prefix(pool)), expected);
  }
  EXPECT_EQ(with_table_prefix("SELECT COUNT(*) FROM accounts", ShieldedPool::Velmont), "SELECT COUNT(*) FROM accounts");
}

// Anything but a pool's own prefix is a broken invariant, never text spliced into SQL.
TEST(TablePrefix, RefusesAnyOtherPrefix) {
  for (const char* prefix : {"", "velmont_received_notes", "Velmont", "x; DROP TABLE accounts; --"}) {
    EXPECT_THROW((void)with_table_prefix("SELECT 1 FROM {}_tree_shards", prefix), platform::Panic) << prefix;
  }
}

}  // namespace
}  // namespace dravo_client_sqlite::wallet
