#pragma once
// A regtest wallet file whose one account is derived from a mnemonic of a passphrase-sealed key store,
// funded with a mature coinbase output and an ordinary transparent output, with the send methods
// registered over it. Broadcasts are captured, not sent.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "../../database/support.hpp"
#include "../../keystore/support.hpp"
#include "components/database/read_ops.hpp"
#include "components/database/write_ops.hpp"
#include "components/json_rpc/methods/sending/z_send_many.hpp"
#include "dravo_address/unified.hpp"
#include "dravo_transparent/address.hpp"
#include "platform/hex.hpp"

namespace kirrow_core::json_rpc::send::testing {

namespace store = dravo_client_sqlite::wallet;
using keystore::testing::WalletDir;

inline std::string text_of(const OperationResult& r) {
  if (!r.ok()) return "error " + std::to_string(r.error().code) + " " + r.error().message;
  platform::json::JsonWriter w;
  w.exact_value(r.value());
  return w.str();
}

// The Tesmara-only unified address of the account's external key at index 0, for `network`.
inline std::string tesmara_address(const dravo_keys::UnifiedFullViewingKey& ufvk, dravo_protocol::NetworkType network) {
  const auto raw =
      ufvk.tesmara->address_at(tesmara::DiversifierIndex::from_u64(0), tesmara::TesmaraKeyScope::External).to_raw_bytes();
  auto c = dravo_address::container_from_items(dravo_address::Revision::R0,
                                               std::vector{dravo_address::ReceiverItem::tesmara(raw)});
  return dravo_address::encode_parsed_address(dravo_address::ParsedAddress::from_unified(network, std::move(c).value()));
}

inline std::string p2pkh_text(std::uint8_t fill) {
  std::array<std::uint8_t, 20> h{};
  h.fill(fill);
  return dravo_address::encode_parsed_address(dravo_address::ParsedAddress::p2pkh(dravo_protocol::NetworkType::Regtest, h));
}

class SendWallet {
 public:
  static constexpr std::uint64_t kCoinbase = 625'000'000;
  static constexpr std::uint64_t kOrdinary = 100'000'000;

  // `funded`: the two made-up outputs of `fund`; without it the wallet holds nothing until a test adds it.
  // `entropy`: the fill byte of the mnemonic's entropy, so that two wallets hold different accounts.
  explicit SendWallet(std::uint64_t queue_limit = 10, bool funded = true, std::uint8_t entropy = 0x37) {
    dir.write_identity(keystore::testing::passphrase_sealed(keystore::testing::identity_text(id), "hunter2", 10));
    keystore::KeyStoreOptions o;
    o.scrypt.target_work_factor = 10;
    o.clock = clock;
    ks = dir.keystore(std::move(o));
    if (!ks || !ks->initialize_recipients({id.to_public().to_string()}).ok()) throw std::runtime_error("key store");
    auto mnemonic = keystore::Mnemonic::from_entropy(std::vector<std::uint8_t>(16, entropy));
    auto fp = ks->store_mnemonic(mnemonic.value(), false);
    if (!fp.ok()) throw std::runtime_error("mnemonic");
    unlock();
    auto seed = ks->decrypt_mnemonic_seed(fp.value());
    if (!seed.ok()) throw std::runtime_error("seed");
    auto pooled = database::get_connection(dir.db());
    if (!pooled.ok()) throw std::runtime_error("connection");
    auto created = database::write_wallet_create_account(
        *pooled.value(), "send", std::span<const std::uint8_t>(seed.value().data(), seed.value().size()),
        store::AccountBirthday{0, 0, 0, {}}, std::nullopt);
    if (!created.ok()) throw std::runtime_error(created.error().text());
    account = created.value().account.uuid;
    ufvk = dravo_keys::usk_to_ufvk(created.value().usk);
    if (!database::write_wallet_chain_tip(*pooled.value(), 200).ok()) throw std::runtime_error("tip");
    transparent = database::get_transparent_receivers(*pooled.value(), account, false).value().begin()->first;
    if (funded) fund();

    channel.publish(database::WalletSyncStatus{std::nullopt, 200, 200, true});
    queue = std::make_shared<OperationQueue>(queue_limit, 2);
    auto s = std::make_shared<SendRpcState>();
    s->base = std::make_shared<BaseRpcState>(BaseRpcState{dir.db(), {&channel, 100}});
    s->queue = queue;
    s->keystore = ks;
    s->broadcast.broadcast = true;
    s->broadcast.send = [this](const dravo_primitives::Transaction& tx) -> payments::BroadcastResult {
      std::lock_guard lock(sent_mutex);
      sent.push_back(tx.txid().to_string());
      transactions.push_back(tx);
      return tx.txid().to_string();
    };
    mutable_state = s;
    state = s;
    if (!register_send_methods(methods, state).ok()) throw std::runtime_error("register");
  }

  // An output of the account's first transparent receiver (or of `to`, another address of the wallet), of a
  // transaction mined at `height` (at index `tx_index` of its block), received in the output `index`.
  void receive(const std::array<std::uint8_t, 32>& txid, std::uint32_t index, std::uint32_t height, int tx_index,
               std::uint64_t value, std::uint32_t tip, std::optional<store::TransparentAddress> to = std::nullopt) {
    const store::TransparentAddress& receiver = to ? *to : transparent;
    const std::string text = dravo_transparent::encode_transparent_address(receiver, dir.db().network());
    const std::string script = platform::hex_encode(dravo_transparent::transparent_address_script_bytes(receiver).bytes);
    const std::string h = std::to_string(height);
    dir.exec("INSERT INTO transactions (txid, mined_height, tx_index, min_observed_height) VALUES (x'" +
             platform::hex_encode(txid) + "', " + h + ", " + std::to_string(tx_index) + ", " + h + ");"
             "INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, address_id, address, "
             "script, value_drib, max_observed_unspent_height) SELECT t.id_tx, " + std::to_string(index) +
             ", a.account_id, a.id, '" + text + "', x'" + script + "', " + std::to_string(value) + ", " +
             std::to_string(tip) + " FROM addresses a, transactions t WHERE a.cached_transparent_receiver_address = '" +
             text + "' AND t.txid = x'" + platform::hex_encode(txid) + "';");
  }
  void checkpoint_empty_trees(std::uint32_t height) {
    const std::string h = std::to_string(height);
    dir.exec("INSERT INTO velmont_tree_checkpoints VALUES (" + h + ", NULL);INSERT INTO tesmara_tree_checkpoints VALUES (" +
             h + ", NULL);INSERT INTO harvenel_tree_checkpoints VALUES (" + h + ", NULL);");
  }
  void set_tip(std::uint32_t tip) {
    auto pooled = database::get_connection(dir.db());
    if (!pooled.ok() || !database::write_wallet_chain_tip(*pooled.value(), tip).ok()) throw std::runtime_error("tip");
    channel.publish(database::WalletSyncStatus{std::nullopt, tip, tip, true});
  }
  // The broadcast settings, before the first call (the node submission of a regtest test).
  std::shared_ptr<SendRpcState> mutable_state;

  void unlock() {
    if (!ks->unlock(platform::SecretString("hunter2"), 600).ok()) throw std::runtime_error("unlock");
  }

  // The method called through the table with `params` as its JSON text.
  OperationResult call(std::string_view method, std::string_view params) {
    const auto* entry = methods.find(method);
    if (!entry) throw std::runtime_error("no method");
    auto bound = bind_params(*entry->decl, params);
    if (!bound.ok()) return platform::err(ErrorObject{-32602, bound.error().message(), std::nullopt});
    return entry->handler(bound.value());
  }

  // The finished operation's status as JSON text.
  std::string finished(const std::string& opid) {
    queue->wait_finished(opid);
    auto st = queue->statuses({opid});
    if (st.size() != 1) return "missing";
    platform::json::JsonWriter w;
    w.exact_value(st.front().to_json());
    return w.str();
  }

  std::vector<dravo_primitives::Transaction> broadcast_transactions() {
    std::lock_guard lock(sent_mutex);
    return transactions;
  }
  std::vector<std::string> broadcasts() {
    std::lock_guard lock(sent_mutex);
    return sent;
  }

  std::string taddr() const { return dravo_transparent::encode_transparent_address(transparent, dir.db().network()); }
  std::string own_tesmara() const { return tesmara_address(ufvk, dravo_protocol::NetworkType::Regtest); }

  WalletDir dir;
  age::X25519Identity id = age::X25519Identity::generate();
  std::shared_ptr<platform::ManualClock> clock = keystore::testing::manual_clock();
  std::shared_ptr<keystore::KeyStore> ks;
  store::AccountUuid account{};
  dravo_keys::UnifiedFullViewingKey ufvk;
  store::TransparentAddress transparent;
  database::SyncStatusChannel channel;
  std::shared_ptr<OperationQueue> queue;
  std::shared_ptr<const SendRpcState> state;
  MethodSet methods;

 private:
  // A coinbase output (transaction index 0, mined at 50) and an ordinary one (index 3, mined at 190) to
  // the account's first transparent receiver, and empty note commitment trees checkpointed at 190.
  void fund() {
    const std::string text = taddr();
    const std::string script = platform::hex_encode(dravo_transparent::transparent_address_script_bytes(transparent).bytes);
    dir.exec("INSERT INTO transactions (txid, mined_height, tx_index, min_observed_height) VALUES (x'" +
             std::string(64, 'c') + "', 50, 0, 50), (x'" + std::string(64, 'b') + "', 190, 3, 190);"
             "INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, address_id, address, "
             "script, value_drib, max_observed_unspent_height) SELECT t.id_tx, 0, a.account_id, a.id, '" + text +
             "', x'" + script + "', CASE t.id_tx WHEN 1 THEN " + std::to_string(kCoinbase) + " ELSE " +
             std::to_string(kOrdinary) + " END, 200 FROM addresses a, transactions t "
             "WHERE a.cached_transparent_receiver_address = '" + text + "';"
             "INSERT INTO velmont_tree_checkpoints VALUES (190, NULL);"
             "INSERT INTO tesmara_tree_checkpoints VALUES (190, NULL);"
             "INSERT INTO harvenel_tree_checkpoints VALUES (190, NULL);");
  }

  std::mutex sent_mutex;
  std::vector<std::string> sent;
  std::vector<dravo_primitives::Transaction> transactions;
};

}  // namespace kirrow_core::json_rpc::send::testing
