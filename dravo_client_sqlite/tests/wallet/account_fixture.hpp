#pragma once
// Accounts for the store's tests: keys derived from test seeds, and rows in an accounts table of the
// final schema.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "migration_fixture.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"

namespace dravo_client_sqlite::testing {

using wallet::AccountUuid;
using wallet::UnifiedFullViewingKey;
using wallet::UnifiedIncomingViewingKey;

// `len` bytes of `fill`, then the byte index mixed in so that different fills never collide.
std::vector<std::uint8_t> test_seed(std::uint8_t fill, std::size_t len = 32);

struct TestKeys {
  UnifiedFullViewingKey ufvk;
  UnifiedIncomingViewingKey uivk;
  std::string ufvk_text;
  std::string uivk_text;
  std::array<std::uint8_t, 32> fingerprint{};
};
TestKeys derive_keys(const dravo_protocol::WalletNetwork& network, std::span<const std::uint8_t> seed,
                     std::uint32_t account_index);

AccountUuid test_uuid(std::uint8_t n);

// The whole migration chain on the fixture's database, so accounts has its final form.
void create_accounts_table(TempWalletDb& db);

struct AccountRow {
  AccountUuid uuid{};
  std::uint32_t kind = wallet::kAccountKindDerived;
  std::optional<std::array<std::uint8_t, 32>> fingerprint;
  std::optional<std::int64_t> index;
  std::optional<std::string> ufvk;
  std::string uivk;
  bool has_spend_key = true;
  std::uint32_t birthday = 1;
  std::optional<std::string> name;
  std::optional<std::string> key_source;
  std::optional<std::uint32_t> recover_until;
  // The item caches are computed from the keys unless `no_caches`.
  std::optional<UnifiedIncomingViewingKey> cache_key;
};

// A derived account row of these keys at that index.
AccountRow derived_row(const TestKeys& keys, std::uint32_t index, std::uint8_t uuid_n);
// An imported row holding only the UIVK text.
AccountRow imported_uivk_row(const TestKeys& keys, std::uint8_t uuid_n, bool has_spend_key = false);

// Inserts the row; the new id.
std::int64_t insert_account(sql::Connection& conn, const AccountRow& row);

}  // namespace dravo_client_sqlite::testing
