#include "rebroadcast.hpp"

#include <string>

#include "kirrow_chain/transaction_lookup.hpp"
#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/transactions/read.hpp"
#include "dravo_client_sqlite/wallet/transactions/status.hpp"
#include "wallet_send_check_store.hpp"

namespace kirrow_core::payments {

namespace {

constexpr std::string_view kRebroadcastTarget = "kirrow_core::payments";
namespace store = dravo_client_sqlite::wallet;

struct Pending {
  std::vector<dravo_primitives::Transaction> txs;
  std::size_t unreadable = 0;
};

// A store failure is the store's own error; an unreadable transaction is counted, not a failure.
dravo_client_sqlite::StoreResult<Pending> read_pending(database::DbConnection& conn, std::uint32_t tip) {
  return database::with_wallet_read(conn, [&](dravo_client_sqlite::WalletDb& db) -> dravo_client_sqlite::StoreResult<Pending> {
    auto ids = store::unmined_created_transactions(db.conn(), tip);
    if (!ids) return platform::err(std::move(ids).error());
    Pending out;
    for (const auto& id : *ids) {
      auto read = store::read_stored_transaction(db.conn(), db.network(), id);
      if (!read || !*read) {
        platform::log::warn(kRebroadcastTarget, "could not read stored transaction " +
                                                    dravo_primitives::TxId{id}.to_string() + " to broadcast it again" +
                                                    (read ? std::string() : ": " + read.error().text()));
        ++out.unreadable;
        continue;
      }
      out.txs.push_back((*read)->second);
    }
    return out;
  });
}

}  // namespace

RebroadcastSummary rebroadcast_unsent(database::DbConnection& conn, const kirrow_chain::ChainBackend& chain,
                                      const Broadcaster& send, const std::stop_token& stop) {
  RebroadcastSummary summary;
  auto view = kirrow_chain::ChainView::pin(chain);
  if (!view.ok()) {
    platform::log::warn(kRebroadcastTarget, "could not look for unsent transactions; trying again at the next start: " +
                                     view.error().message());
    return summary;
  }
  auto pending = read_pending(conn, view.value().tip().height);
  if (!pending.ok()) {
    platform::log::warn(kRebroadcastTarget, "could not look for unsent transactions; trying again at the next start: " +
                                     pending.error().text());
    return summary;
  }
  summary.pending = pending.value().txs.size() + pending.value().unreadable;
  summary.kept = pending.value().unreadable;
  for (const auto& tx : pending.value().txs) {
    if (stop.stop_requested()) {
      ++summary.kept;
      continue;
    }
    const std::string txid = tx.txid().to_string();
    auto found = kirrow_chain::get_transaction(view.value(), tx.txid().bytes);
    if (found.ok() && found.value()) {
      ++summary.known;
      platform::log::debug(kRebroadcastTarget, "transaction " + txid + " is known to the node");
      continue;
    }
    // A failed look-up does not stop the broadcast: the node's answer to it is what decides.
    if (!found.ok()) platform::log::debug(kRebroadcastTarget, "could not ask the node about " + txid + ": " + found.error().message());
    platform::log::info(kRebroadcastTarget,
                        "Broadcasting stored transaction " + txid + " again: the node does not know it");
    auto sent = send(tx);
    if (sent.ok()) {
      ++summary.sent;
      continue;
    }
    if (sent.error().refused) {
      ++summary.refused;
      PaymentRpcError failure{0, sent.error().text, NodeRefusal{tx.txid(), sent.error().text}};
      record_node_refusal(conn, failure);
      continue;
    }
    ++summary.kept;
    platform::log::warn(kRebroadcastTarget, "could not broadcast transaction " + txid +
                                     " again; keeping it for the next start: " + sent.error().text);
  }
  if (summary.pending > 0) {
    platform::log::info(kRebroadcastTarget, "Unsent transactions at start: " + std::to_string(summary.pending) +
                                                " pending, " + std::to_string(summary.sent) + " broadcast again, " +
                                                std::to_string(summary.known) + " already known to the node, " +
                                                std::to_string(summary.refused) + " refused for good, " +
                                                std::to_string(summary.kept) + " kept for the next start");
  }
  return summary;
}

}  // namespace kirrow_core::payments
