#pragma once
// A wallet database with the final schema and helpers that write the rows the scan queue reads.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "migration_fixture.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"

namespace dravo_client_sqlite::testing {

using QueueRow = std::tuple<std::uint32_t, std::uint32_t, std::int64_t>;

class ScanDb {
 public:
  explicit ScanDb(dravo_protocol::WalletNetwork network = test_network());
  sql::Connection& conn() { return db_.conn(); }
  const dravo_protocol::WalletNetwork& network() const { return network_; }
  const std::string& path() const { return db_.path(); }

  void set_queue(const std::vector<QueueRow>& rows);
  std::vector<QueueRow> queue();
  // An imported account row with this birthday.
  void add_account(std::uint32_t birthday, std::optional<std::uint32_t> recover_until = std::nullopt);
  void add_block(std::uint32_t height, std::optional<std::uint32_t> velmont_size = 0,
                 std::optional<std::uint32_t> tesmara_size = 0, std::uint32_t velmont_count = 0,
                 std::uint32_t tesmara_count = 0);
  void add_shard(ShieldedPool pool, std::uint64_t index, std::optional<std::uint32_t> end_height);
  void add_checkpoint(ShieldedPool pool, std::uint32_t id, std::optional<std::uint64_t> position = 0);
  // A transaction row; the id_tx.
  std::int64_t add_tx(std::uint8_t txid_byte, std::optional<std::uint32_t> mined_height);
  // A received note of the pool in that transaction.
  void add_note(ShieldedPool pool, std::int64_t tx, std::optional<std::uint64_t> position,
                std::uint8_t nf_byte = 0);
  std::int64_t count(const std::string& table);
  void exec(const std::string& sql);

 private:
  dravo_protocol::WalletNetwork network_;
  TempWalletDb db_;
  int accounts_ = 0;
  int notes_ = 0;
};

std::string show_rows(const std::vector<QueueRow>& rows);

}  // namespace dravo_client_sqlite::testing
