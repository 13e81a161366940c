// Gives every transaction retrieval request an expiry height: that of the stored transaction when it is
// known, otherwise a fixed distance above the wallet's chain tip.
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

constexpr std::string_view kTxRetrievalQueueExpiryTarget =
    "dravo_client_sqlite::wallet::init::migrations::retrieval_request_expiry";
// How far above the tip a request whose transaction is unknown expires.
constexpr std::uint32_t kManualExpiryDelta = 40;

class TxRetrievalQueueExpiryMigration final : public BasicMigration {
 public:
  TxRetrievalQueueExpiryMigration()
      : BasicMigration(ids::retrieval_request_expiry, {ids::tx_retrieval_queue},
                       "Adds expiration to transaction enhancement requests") {}

  MigrationResult up(sql::Transaction& tx) override {
    auto max_end = tx.conn().query_value<std::optional<std::uint32_t>>("SELECT MAX(block_range_end) FROM scan_queue");
    if (!max_end) return platform::err(std::move(max_end).error());
    std::optional<std::uint32_t> manual_expiry;
    if (*max_end) {
      const std::uint32_t tip = **max_end == 0 ? 0 : **max_end - 1;
      // A tip this close to the top of the range saturates rather than wrapping to a past height.
      manual_expiry = tip > std::numeric_limits<std::uint32_t>::max() - kManualExpiryDelta
                          ? std::numeric_limits<std::uint32_t>::max()
                          : tip + kManualExpiryDelta;
    }

    if (auto r = fixed_batch::run_phase(tx, kTxRetrievalQueueExpiryTarget,
                                        "Adding request expiry to the transaction retrieval queue",
                                        "ALTER TABLE tx_retrieval_queue ADD COLUMN request_expiry INTEGER;"
                                        "UPDATE tx_retrieval_queue SET request_expiry = t.expiry_height "
                                        "FROM transactions t WHERE t.txid = tx_retrieval_queue.txid;");
        !r)
      return r;
    auto set = tx.conn().execute(
        "UPDATE tx_retrieval_queue SET request_expiry = :manual_expiry WHERE request_expiry IS NULL",
        {{":manual_expiry", manual_expiry}});
    if (!set) return platform::err(std::move(set).error());
    return platform::Unit{};
  }
};

}  // namespace

std::unique_ptr<SchemaMigration> make_retrieval_request_expiry(const MigrationContext&) {
  return std::make_unique<TxRetrievalQueueExpiryMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
