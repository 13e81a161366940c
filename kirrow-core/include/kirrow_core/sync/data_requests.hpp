#pragma once
// The data-requests task: the questions about the chain that scanning cannot answer (a transaction's
// status, a transaction's full data, who spent a transparent output), queued by the wallet store and
// answered from the node. It wakes on the shared data notify, serves one pass over the store's list
// with one pinned view, and waits again.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "kirrow_core/sync/ports.hpp"
#include "kirrow_core/sync/tasks.hpp"

namespace kirrow_core::sync {

struct OutPointRef {
  Hash32 txid{};
  std::uint32_t index = 0;
  friend bool operator==(const OutPointRef&, const OutPointRef&) = default;
};
// "OutPoint { hash: <display hash>, n: <index> }".
std::string outpoint_debug(const OutPointRef& o);

struct DataRequestItem {
  enum class Kind : std::uint8_t { AddressHistory, TxStatus, TxEnhancement, OutputSpend };
  Kind kind = Kind::TxStatus;
  Hash32 txid{};         // TxStatus, TxEnhancement
  OutPointRef outpoint;  // OutputSpend
  static DataRequestItem status(const Hash32& t) { return {Kind::TxStatus, t, {}}; }
  static DataRequestItem enhancement(const Hash32& t) { return {Kind::TxEnhancement, t, {}}; }
  static DataRequestItem spend(const OutPointRef& o) { return {Kind::OutputSpend, {}, o}; }
  static DataRequestItem address_history() { return {Kind::AddressHistory, {}, {}}; }
  friend bool operator==(const DataRequestItem&, const DataRequestItem&) = default;
};

struct TxChainStatus {
  enum class Kind : std::uint8_t { NotFound, NotInBestChain, Mined };
  Kind kind = Kind::NotFound;
  std::uint32_t height = 0;  // Mined
  friend bool operator==(const TxChainStatus&, const TxChainStatus&) = default;
};

// A transaction fetched from the node; `tx` is the binding's own transaction value.
struct FetchedTx {
  Hash32 txid{};
  std::shared_ptr<const void> tx;
  std::optional<std::uint32_t> mined_height;  // none: not in the best chain
};

// One pinned view of the node, as the task asks it.
class DataRequestView {
 public:
  virtual ~DataRequestView() = default;
  virtual std::uint32_t tip_height() const = 0;
  // The best-chain height of the transaction, none when it is not mined there.
  virtual ChainRes<std::optional<std::uint32_t>> best_chain_height(const Hash32& txid) = 0;
  // Whether a side chain the node holds contains it.
  virtual ChainRes<bool> in_any_chain(const Hash32& txid) = 0;
  // The node's mempool listing (display forms of the ids).
  virtual ChainRes<std::vector<std::string>> mempool_ids() = 0;
  // The transaction from wherever the node has it, none when it has it nowhere.
  virtual ChainRes<std::optional<FetchedTx>> fetch_transaction(const Hash32& txid) = 0;
  virtual ChainRes<bool> unspent_in_best_chain(const OutPointRef& o) = 0;
  virtual ChainRes<std::optional<Hash32>> spending_transaction(const OutPointRef& o) = 0;
};

class DataRequestChain {
 public:
  virtual ~DataRequestChain() = default;
  virtual ChainRes<std::unique_ptr<DataRequestView>> pin() = 0;
};

class DataRequestStore {
 public:
  virtual ~DataRequestStore() = default;
  virtual StoreRes<std::vector<DataRequestItem>> data_requests() = 0;
  virtual StoreRes<platform::Unit> write_tx_status(const Hash32& txid, const TxChainStatus& status) = 0;
  // The outputs were seen unspent in the best chain as of `height`; written together or not at all.
  virtual StoreRes<platform::Unit> write_outputs_unspent(std::span<const OutPointRef> outputs,
                                                         std::uint32_t height) = 0;
  // Trial-decrypts the transaction with every account's keys and stores it.
  virtual StoreRes<platform::Unit> decrypt_and_store_tx(const FetchedTx& tx) = 0;
};

// Runs until stopped (TaskEnd::Stopped) or a failure that retrying cannot mend: invalid data from the
// node, or a store failure. Transactions mined at or above `divergence_height` are left alone.
// `options.on_pass` is called after every pass with the pass view's tip height.
SyncResult<TaskEnd> data_requests(DataRequestChain& chain, DataRequestStore& store, SyncShared& shared,
                                  std::optional<std::uint32_t> divergence_height, const std::stop_token& stop,
                                  const TaskOptions& options = {});

}  // namespace kirrow_core::sync
