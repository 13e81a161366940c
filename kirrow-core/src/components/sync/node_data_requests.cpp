// The store's write layer first: its headers name the scanner's namespace unqualified.
#include "dravo_client_sqlite/wallet/sqlite_wallet_write.hpp"

#include "kirrow_core/sync/node_data_requests.hpp"

#include "components/database/read_ops.hpp"
#include "components/database/scan_writes.hpp"
#include "components/database/write_ops.hpp"
#include "dravo_client_backend/decrypt/decrypt_transaction.hpp"
#include "kirrow_chain/chain_view_request.hpp"
#include "kirrow_chain/transaction_lookup.hpp"
#include "platform/panic.hpp"

namespace kirrow_core::sync {
namespace {

namespace db = kirrow_core::database;
using kirrow_chain::ChainView;
using norla_state::ReadRequest;
using norla_state::ReadResponse;

norla_chain::transparent::OutPoint node_outpoint(const OutPointRef& o) {
  norla_chain::transparent::OutPoint out;
  out.hash.bytes = o.txid;
  out.index = o.index;
  return out;
}

// Holds the one pinned ChainView and asks it for everything except the mempool list, which comes
// from the node's JSON-RPC client. The lookups keep two outcomes apart: a failed request is an
// error, while something not found is a successful empty optional or false.
class NodeDataRequestView final : public DataRequestView {
 public:
  explicit NodeDataRequestView(ChainView view) : view_(std::move(view)) {}
  std::uint32_t tip_height() const override { return view_.tip().height; }
  ChainRes<std::optional<std::uint32_t>> best_chain_height(const Hash32& txid) override {
    auto t = view_.transaction(txid);
    if (!t) return platform::err(t.error());
    if (!*t) return std::optional<std::uint32_t>();
    return std::optional<std::uint32_t>((*t)->height);
  }
  ChainRes<bool> in_any_chain(const Hash32& txid) override {
    auto t = view_.any_chain_transaction(txid);
    if (!t) return platform::err(t.error());
    return t->has_value();
  }
  ChainRes<std::vector<std::string>> mempool_ids() override {
    // The RPC client may be absent from the backend. That has to be an error, because an empty
    // list would read as an empty mempool.
    if (!view_.backend().rpc) return platform::err(ChainError::backend("no node JSON-RPC client configured"));
    auto ids = view_.backend().rpc->get_raw_mempool();
    if (!ids) return platform::err(ChainError::backend(ids.error().message()));
    return std::move(*ids);
  }
  ChainRes<std::optional<FetchedTx>> fetch_transaction(const Hash32& txid) override {
    auto found = kirrow_chain::get_transaction(view_, txid);
    if (!found) return platform::err(found.error());
    if (!*found) return std::optional<FetchedTx>();
    FetchedTx out;
    out.txid = txid;
    // Set only for the InBestChain location. With any other location the height stays empty, and
    // decrypt_and_store_tx then looks for one in the store.
    if (const auto* mined = std::get_if<kirrow_chain::InBestChain>(&(*found)->location)) out.mined_height = mined->height;
    out.tx = std::make_shared<const dravo_primitives::Transaction>(std::move((*found)->tx));
    return std::optional<FetchedTx>(std::move(out));
  }
  ChainRes<bool> unspent_in_best_chain(const OutPointRef& o) override {
    auto r = kirrow_chain::request(view_, ReadRequest::UnspentBestChainUtxo{node_outpoint(o)});
    if (!r) return platform::err(r.error());
    const auto* a = r->get_if<ReadResponse::UnspentBestChainUtxo>();
    // A response of another type breaks the contract between request and answer and is no
    // condition of the chain, so it panics instead of becoming a ChainError.
    if (a == nullptr)
      platform::panic("internal error: entered unreachable code: unexpected response to UnspentBestChainUtxo: " +
                      r->debug());
    return a->utxo.has_value();
  }
  ChainRes<std::optional<Hash32>> spending_transaction(const OutPointRef& o) override {
    auto r = kirrow_chain::request(view_, ReadRequest::SpendingTransactionId{norla_state::SpendRef{node_outpoint(o)}});
    if (!r) return platform::err(r.error());
    const auto* a = r->get_if<ReadResponse::TransactionId>();
    if (a == nullptr)
      platform::panic("internal error: entered unreachable code: unexpected response to SpendingTransactionId: " +
                      r->debug());
    if (!a->hash) return std::optional<Hash32>();
    return std::optional<Hash32>(a->hash->bytes);
  }

 private:
  ChainView view_;
};

// Keeps just the text: a failure from the layer below becomes Kind::Other with a zero last field,
// so callers cannot branch on its cause.
StoreError other_store_error(const dravo_client_sqlite::WalletStoreError& e) {
  return StoreError{StoreError::Kind::Other, e.text(), 0};
}

}  // namespace

ChainRes<std::unique_ptr<DataRequestView>> NodeDataRequestChain::pin() {
  // The read-only state sees the node's newer blocks only once it has caught up with the node's files.
  if (auto c = backend_.read_state.catch_up(); !c)
    return platform::err(ChainError::source_unavailable(c.error().message()));
  auto v = ChainView::pin(backend_);
  if (!v) return platform::err(v.error());
  return std::unique_ptr<DataRequestView>(std::make_unique<NodeDataRequestView>(std::move(*v)));
}

StoreRes<std::vector<DataRequestItem>> WalletDataRequestStore::data_requests() {
  auto r = db::transaction_data_requests(conn_);
  if (!r) return platform::err(other_store_error(r.error()));
  std::vector<DataRequestItem> out;
  out.reserve(r->size());
  // One item per stored request, in the same order. The last branch takes whatever is neither a
  // transaction request nor a spend request, so a new alternative in the variant would come out as
  // an address_history item, which carries no details.
  for (const auto& q : *r) {
    if (const auto* t = std::get_if<dravo_client_sqlite::wallet::TransactionDataRequest>(&q)) {
      out.push_back(t->kind == dravo_client_sqlite::wallet::RetrievalQueryType::Status
                        ? DataRequestItem::status(t->txid)
                        : DataRequestItem::enhancement(t->txid));
    } else if (const auto* s = std::get_if<dravo_client_sqlite::wallet::SpendsOfOutput>(&q)) {
      out.push_back(DataRequestItem::spend(OutPointRef{s->txid, s->output_index}));
    } else {
      out.push_back(DataRequestItem::address_history());
    }
  }
  return out;
}

StoreRes<platform::Unit> WalletDataRequestStore::write_tx_status(const Hash32& txid, const TxChainStatus& status) {
  using S = dravo_client_sqlite::wallet::TransactionStatus;
  S s;
  switch (status.kind) {
    case TxChainStatus::Kind::NotFound: s.kind = S::Kind::TxidNotRecognized; break;
    case TxChainStatus::Kind::NotInBestChain: s.kind = S::Kind::NotInMainChain; break;
    case TxChainStatus::Kind::Mined: s = S::mined(status.height); break;
  }
  auto r = db::write_wallet_tx_status(conn_, txid, s);
  if (!r) return platform::err(other_store_error(r.error()));
  return platform::Unit{};
}

// All outputs share the one height and go down in a single call. An empty span still makes that
// call, with an empty list.
StoreRes<platform::Unit> WalletDataRequestStore::write_outputs_unspent(std::span<const OutPointRef> outputs,
                                                                      std::uint32_t height) {
  std::vector<std::pair<dravo_client_sqlite::wallet::TxIdBytes, std::uint32_t>> checked;
  checked.reserve(outputs.size());
  for (const auto& o : outputs) checked.emplace_back(o.txid, o.index);
  auto r = db::write_wallet_outputs_checked(conn_, checked, height);
  if (!r) return platform::err(other_store_error(r.error()));
  return platform::Unit{};
}

StoreRes<platform::Unit> WalletDataRequestStore::decrypt_and_store_tx(const FetchedTx& fetched) {
  // The cast is unchecked: fetched.tx must hold a non-null Transaction, the type fetch_transaction
  // stores there. The temporary pointer ends with this statement, but fetched keeps the object
  // alive for the reference.
  const auto& tx = *std::static_pointer_cast<const dravo_primitives::Transaction>(fetched.tx);
  std::optional<std::uint32_t> mined = fetched.mined_height;
  // Declared outside the block because the write needs the result after the keys are gone.
  dravo_client_backend::decrypt::DecryptedTx<dravo_client_sqlite::wallet::AccountUuid> decrypted;
  std::optional<std::uint32_t> tip;
  {
    // The keys live only as long as the decryption needs them.
    auto keys = db::unified_full_viewing_keys(conn_);
    if (!keys) return platform::err(other_store_error(keys.error()));
    // The fetched height takes precedence. Fetched at 120, the transaction skips the lookup and
    // uses 120; with no fetched height and 118 in the store, it uses 118. If the store has none
    // either, decryption is given an empty height.
    if (!mined) {
      auto h = db::get_tx_height(conn_, fetched.txid);
      if (!h) return platform::err(other_store_error(h.error()));
      mined = *h;
    }
    auto t = db::chain_height(conn_);
    if (!t) return platform::err(other_store_error(t.error()));
    tip = *t;
    decrypted = dravo_client_backend::decrypt::trial_decrypt_transaction(conn_.network(), mined, tip, tx, *keys);
  }
  auto r = db::write_wallet_decrypted_tx(conn_, decrypted);
  if (!r) return platform::err(other_store_error(r.error()));
  return platform::Unit{};
}

}  // namespace kirrow_core::sync
