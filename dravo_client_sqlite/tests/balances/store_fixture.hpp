#pragma once
// Wallet databases of the final schema filled row by row, for the balance and selection tests: accounts,
// blocks, transactions, notes of every pool, transparent outputs, spends, locks, scan ranges, shards and
// checkpoints.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dravo_transparent/address.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "migration_fixture.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"

namespace dravo_client_sqlite::testing {

struct TxFields {
  std::optional<std::uint32_t> mined{};      // also stores the block row and sets `block`
  std::optional<std::uint32_t> expiry{};     // NULL when absent
  std::optional<std::uint32_t> observed{};   // min_observed_height; the mined height (or 1) when absent
  std::optional<std::int64_t> trust{};       // trust_status
  std::optional<std::int64_t> tx_index{};
};

struct NoteFields {
  std::int64_t tx = 0;
  std::int64_t account = 0;
  std::int64_t value = 0;
  bool change = false;
  std::optional<std::int64_t> scope = 0;  // recipient_key_scope
  std::optional<std::int64_t> position{};   // commitment_tree_position; the next free one when absent
  bool stabilized = false;
  std::optional<std::uint32_t> lock_expiry{};
  std::optional<std::array<std::uint8_t, 32>> lock_owner{};
  bool with_nf = true;
};

struct UtxoFields {
  std::int64_t tx = 0;
  std::uint32_t index = 0;
  std::int64_t address = 0;  // addresses row id (the account is the address's)
  std::int64_t value = 0;
  std::optional<std::uint32_t> lock_expiry{};
  std::optional<std::array<std::uint8_t, 32>> lock_owner{};
  std::optional<std::uint32_t> max_observed_unspent{};
};

class StoreFixture {
 public:
  StoreFixture();
  ~StoreFixture();
  sql::Connection& conn();
  const dravo_protocol::WalletNetwork& network() const;

  // An account row; `full` gives it a UFVK text (the selections require one).
  std::int64_t account(std::uint8_t n, bool full = true, std::uint32_t birthday = 1);
  wallet::AccountUuid uuid(std::uint8_t n) const;
  void block(std::uint32_t height);
  std::int64_t tx(std::uint8_t n, const TxFields& fields = {});
  std::array<std::uint8_t, 32> txid(std::uint8_t n) const;
  std::int64_t note(ShieldedPool pool, const NoteFields& fields);
  void note_spend(ShieldedPool pool, std::int64_t note, std::int64_t tx);
  void scan_range(std::uint32_t start, std::uint32_t end, std::int64_t priority);
  void shard(ShieldedPool pool, std::int64_t index, std::optional<std::uint32_t> end_height);
  void checkpoint(ShieldedPool pool, std::uint32_t height);

  // A transparent address of an account: scopes 0..2 derived (child index n), -1 imported.
  std::int64_t address(std::int64_t account, std::uint8_t n, std::int64_t scope = 0,
                       std::optional<std::vector<std::uint8_t>> imported_pubkey = std::nullopt,
                       std::optional<std::vector<std::uint8_t>> imported_script = std::nullopt);
  dravo_transparent::TransparentAddress taddr(std::uint8_t n) const;
  std::int64_t utxo(const UtxoFields& fields);
  void utxo_spend(std::int64_t utxo, std::int64_t tx);

  void exec(const std::string& sql);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The store error's display text, or "ok".
template <class R>
std::string outcome(const R& r) {
  return r ? "ok" : r.error().text();
}

}  // namespace dravo_client_sqlite::testing
