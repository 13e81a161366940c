#include "rebroadcast.hpp"

#include <optional>
#include <string>

#include "kirrow_chain/transaction_lookup.hpp"
#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/transactions/read.hpp"
#include "dravo_client_sqlite/wallet/transactions/status.hpp"
#include "sends_in_flight.hpp"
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

// One pass over the stored unsent transactions; `running` is the running wallet's log, none at start. A
// connection is borrowed for each store access only: none is held while the node is asked, however long
// it takes to answer.
RebroadcastSummary pass(const database::Database& db, const kirrow_chain::ChainBackend& chain, const Broadcaster& send,
                        const std::stop_token& stop, ResendLog* running) {
  const std::string later = running ? "trying again after the next block" : "trying again at the next start";
  RebroadcastSummary summary;
  auto view = kirrow_chain::ChainView::pin(chain);
  if (!view.ok()) {
    // While the wallet runs the sync tasks report an unreachable node; a pass that cannot start waits quietly.
    const std::string text = "could not look for unsent transactions; " + later + ": " + view.error().message();
    if (running) platform::log::debug(kRebroadcastTarget, text);
    else platform::log::warn(kRebroadcastTarget, text);
    return summary;
  }
  Pending pending;
  std::optional<std::string> failure;
  {
    // A send in flight has stored transactions that its own output check and broadcast have not seen yet.
    const auto settled = sends_in_flight().settled();
    auto conn = database::get_connection(db);
    if (!conn.ok()) {
      failure = conn.error().text();
    } else if (auto read = read_pending(*conn.value(), view.value().tip().height); !read.ok()) {
      failure = read.error().text();
    } else {
      pending = std::move(read).value();
    }
  }
  if (failure) {
    platform::log::warn(kRebroadcastTarget, "could not look for unsent transactions; " + later + ": " + *failure);
    return summary;
  }
  summary.pending = pending.txs.size() + pending.unreadable;
  summary.kept = pending.unreadable;
  for (const auto& tx : pending.txs) {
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
    // A transaction whose last try failed was named then; its later tries are not, until one succeeds.
    const bool quiet = running && running->warned.contains(txid);
    if (!quiet)
      platform::log::info(kRebroadcastTarget,
                          "Broadcasting stored transaction " + txid + " again: the node does not know it");
    auto sent = send(tx);
    if (sent.ok()) {
      ++summary.sent;
      if (quiet) {
        running->warned.erase(txid);
        platform::log::info(kRebroadcastTarget, "Broadcast stored transaction " + txid + " again");
      }
      continue;
    }
    if (sent.error().refused) {
      ++summary.refused;
      if (running) running->warned.erase(txid);
      PaymentRpcError failure{0, sent.error().text, NodeRefusal{tx.txid(), sent.error().text}};
      if (auto conn = database::get_connection(db); conn.ok())
        record_node_refusal(*conn.value(), failure);
      else
        platform::log::warn(kRebroadcastTarget, "could not record the node's refusal of " + txid + ": " + conn.error().text());
      continue;
    }
    ++summary.kept;
    const std::string text = "could not broadcast transaction " + txid + " again; " +
                             (running ? "trying again after the next block: " : "keeping it for the next start: ") +
                             sent.error().text;
    if (quiet) platform::log::debug(kRebroadcastTarget, text);
    else platform::log::warn(kRebroadcastTarget, text);
    if (running) running->warned.insert(txid);
  }
  return summary;
}

}  // namespace

RebroadcastSummary rebroadcast_unsent(const database::Database& db, const kirrow_chain::ChainBackend& chain,
                                      const Broadcaster& send, const std::stop_token& stop) {
  const RebroadcastSummary summary = pass(db, chain, send, stop, nullptr);
  if (summary.pending > 0) {
    platform::log::info(kRebroadcastTarget, "Unsent transactions at start: " + std::to_string(summary.pending) +
                                                " pending, " + std::to_string(summary.sent) + " broadcast again, " +
                                                std::to_string(summary.known) + " already known to the node, " +
                                                std::to_string(summary.refused) + " refused for good, " +
                                                std::to_string(summary.kept) + " kept for the next start");
  }
  return summary;
}

RebroadcastSummary resend_unsent(const database::Database& db, const kirrow_chain::ChainBackend& chain,
                                 const Broadcaster& send, const std::stop_token& stop, ResendLog& log) {
  return pass(db, chain, send, stop, &log);
}

}  // namespace kirrow_core::payments
