/*
 * Stores transparent outputs and links them to their transactions, spends and addresses. A
 * decrypted transaction's outputs enter through store_transaction_transparent_outputs, which sends
 * received ones to put_received_transparent_output and records funded ones as sent. Storing a
 * received output writes its transaction row, then the output row, then any spend already known,
 * and last the exposure of the addresses involved; each step reads rows the earlier ones wrote, so
 * the order matters. State lives in the database, and no function here opens a transaction, so an
 * error midway leaves earlier writes to the caller's rollback.
 */
#include "wallet/transparent/outputs.hpp"

#include <algorithm>
#include <string>

#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/addresses/key_scope.hpp"
#include "wallet/row_readers.hpp"
#include "wallet/store_helpers.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "dravo_client_sqlite/wallet/transactions/sent_outputs.hpp"
#include "dravo_client_sqlite/wallet/transactions/rows.hpp"
#include "wallet/transparent/gap_limits.hpp"
#include "dravo_client_sqlite/wallet/transparent/spends.hpp"

namespace dravo_client_sqlite::wallet {

using platform::Unit;

// Tries the spend map first, since it already names a transaction row, and falls back to the
// locators, which give only a block position. The fallback writes: it records the located
// transaction so that there is a row id to return.
StoreResult<std::optional<std::int64_t>> find_known_spender(sql::Connection& conn,
                                                           const dravo_transparent::OutPoint& outpoint) {
  // With several candidate spenders the lowest mined height wins and unmined ones come last:
  // heights NULL, 120 and 100 give the one at 100.
  BRELM_TRY(mapped, conn.query_optional<std::int64_t>(
                        "SELECT ts.spending_transaction_id\n"
                        "FROM transparent_spend_map ts\n"
                        "JOIN transactions t ON t.id_tx = ts.spending_transaction_id\n"
                        "WHERE ts.prevout_txid = :prevout_txid\n"
                        "AND ts.prevout_output_index = :prevout_idx\n"
                        "ORDER BY t.mined_height NULLS LAST\n"
                        "LIMIT 1",
                        {{":prevout_txid", outpoint.txid}, {":prevout_idx", outpoint.index}},
                        [](const sql::Row& r) { return r.get<std::int64_t>(0); }));
  if (mapped) return mapped;

  // A locator row whose position has no tx_locator_map row names no transaction: it is skipped, so one
  // stale row cannot fail the store of this output for good.
  BRELM_TRY(dangling, conn.query_optional<std::int64_t>(
                          "SELECT COUNT(*) FROM transparent_spend_locator_map s\n"
                          "LEFT JOIN tx_locator_map t USING (block_height, tx_index)\n"
                          "WHERE s.prevout_txid = :prevout_txid AND s.prevout_output_index = :prevout_output_index\n"
                          "AND t.txid IS NULL",
                          {{":prevout_txid", outpoint.txid}, {":prevout_output_index", outpoint.index}},
                          [](const sql::Row& r) { return r.get<std::int64_t>(0); }));
  // COUNT yields a row even when nothing matches, so the test that matters is the count above
  // zero. This only logs; the inner join below is what leaves such rows out.
  if (dangling && *dangling > 0)
    platform::log::warn(kTransparentLogTarget, "spend locator of output " + txid_display(outpoint.txid) + ":" +
                                                   std::to_string(outpoint.index) +
                                                   " names no located transaction; ignored");

  BRELM_TRY(cached, conn.prepare_cached("SELECT block_height, tx_index, txid\n"
                                        "FROM transparent_spend_locator_map\n"
                                        "JOIN tx_locator_map USING (block_height, tx_index)\n"
                                        "WHERE prevout_txid = :prevout_txid\n"
                                        "AND prevout_output_index = :prevout_output_index"));
  const sql::NamedParam params[] = {{":prevout_txid", outpoint.txid}, {":prevout_output_index", outpoint.index}};
  auto located = read_spend_locator_row(*cached, params);
  if (!located) {
    // No row is the ordinary case of an output with no known spender, so it becomes an empty
    // result; other errors are passed on.
    if (located.error().kind == sql::SqlError::Kind::QueryReturnedNoRows) return std::optional<std::int64_t>{};
    return platform::err(std::move(located).error());
  }
  BRELM_TRY(id, insert_mined_transaction(conn, TxMeta{located->txid, located->tx_index}, located->block_height));
  return std::optional<std::int64_t>(id);
}

// Works from the stored rows of the transaction, so its received outputs and spends must be
// written before the call; whatever is missing then gets no exposure update.
StoreResult<Unit> update_address_exposure_for_transaction(sql::Connection& conn,
                                                          const dravo_protocol::WalletNetwork& network,
                                                          const TransparentGapLimits& gap_limits,
                                                          const std::array<std::uint8_t, 32>& txid,
                                                          std::uint32_t height) {
  struct Used {
    std::int64_t address_id, account_id, key_scope;
  };
  // The rows are gathered before anything is updated, so the addresses table does not change while
  // the SELECT is still reading it.
  std::vector<Used> used;
  // The first half finds addresses the transaction paid, the second those whose outputs it spent.
  // UNION drops duplicates, so an address paid twice, or both spent from and paid, is handled
  // once.
  auto r = conn.query_each(
      "SELECT tro.address_id, tro.account_id, a.key_scope\n"
      "FROM transparent_received_outputs tro\n"
      "JOIN addresses a ON a.id = tro.address_id\n"
      "JOIN transactions t ON t.id_tx = tro.transaction_id\n"
      "WHERE t.txid = :txid\n"
      "UNION\n"
      "SELECT tro.address_id, tro.account_id, a.key_scope\n"
      "FROM transparent_received_output_spends ros\n"
      "JOIN transparent_received_outputs tro ON tro.id = ros.transparent_received_output_id\n"
      "JOIN addresses a ON a.id = tro.address_id\n"
      "JOIN transactions t ON t.id_tx = ros.transaction_id\n"
      "WHERE t.txid = :txid",
      {{":txid", txid}}, [&](const sql::Row& row) -> sql::SqlResult<Unit> {
        Used u{};
        for (int i = 0; i < 3; ++i) {
          auto v = row.get<std::int64_t>(i);
          if (!v) return platform::err(std::move(v).error());
          (i == 0 ? u.address_id : i == 1 ? u.account_id : u.key_scope) = *v;
        }
        used.push_back(u);
        return Unit{};
      });
  if (!r) return platform::err(std::move(r).error());
  for (const auto& u : used) {
    // An unknown scope code stops the loop before this address is changed, though addresses
    // handled earlier in the loop have already been updated.
    BRELM_TRY_VOID(key_scope_from_code(u.key_scope));
    // The height only moves down: a stored 150 becomes 120 for a transaction at 120 and stays 150
    // for one at 200. NULL needs its own branch because SQLite's two-argument MIN returns NULL
    // when either argument is NULL.
    BRELM_TRY_VOID(conn.execute(
        "UPDATE addresses\n"
        "SET exposed_at_height = CASE\n"
        "WHEN exposed_at_height IS NULL THEN :height\n"
        "ELSE MIN(exposed_at_height, :height)\n"
        "END\n"
        "WHERE id = :addr_id",
        {{":height", height}, {":addr_id", u.address_id}}));
    // Scope -1 gets its exposure height but no gap addresses; the cast below would turn it into
    // 4294967295.
    if (u.key_scope == -1) continue;
    BRELM_TRY_VOID(generate_gap_addresses(conn, network, gap_limits, u.account_id,
                                          static_cast<std::uint32_t>(u.key_scope), transparent_bearing_request(),
                                          false));
  }
  return Unit{};
}

// May be called again for the same output: both inserts are upserts, so a repeat refreshes the
// rows and keeps their ids. That is how an output first seen unmined gains its mined height later.
StoreResult<StoredReceivedOutput> put_received_transparent_output(sql::Connection& conn,
                                                                 const dravo_protocol::WalletNetwork& network,
                                                                 const TransparentGapLimits& gap_limits,
                                                                 const ReceivedTransparentOutput& output,
                                                                 std::uint32_t observation_height,
                                                                 bool known_unspent) {
  // This encoded text is the key of the receiver lookup and is also stored in the output row, so
  // it must be encoded for the same network as the cached receiver addresses.
  const std::string address = dravo_transparent::encode_transparent_address(output.recipient, network);
  struct Receiver {
    std::int64_t address_id, account_id;
    AccountUuid uuid;
    std::int64_t key_scope;
  };
  // The lookup runs before the first write, so an unrecognized address leaves no transaction row
  // behind. It also supplies the account and address ids that the output row needs.
  BRELM_TRY(receiver, conn.query_optional<Receiver>(
                          "SELECT addresses.id, addresses.account_id, accounts.uuid, addresses.key_scope\n"
                          "FROM addresses\n"
                          "JOIN accounts ON accounts.id = addresses.account_id\n"
                          "WHERE cached_transparent_receiver_address = :transparent_address",
                          {{":transparent_address", address}}, [](const sql::Row& r) -> sql::SqlResult<Receiver> {
                            Receiver x{};
                            auto a = r.get<std::int64_t>(0);
                            if (!a) return platform::err(std::move(a).error());
                            auto b = r.get<std::int64_t>(1);
                            if (!b) return platform::err(std::move(b).error());
                            auto u = r.get_array<16>(2);
                            if (!u) return platform::err(std::move(u).error());
                            auto s = r.get<std::int64_t>(3);
                            if (!s) return platform::err(std::move(s).error());
                            x = {*a, *b, *u, *s};
                            return x;
                          }));
  if (!receiver) return platform::err(WalletStoreError::address_not_recognized(address));
  BRELM_TRY_VOID(key_scope_from_code(receiver->key_scope));

  // The block column is filled only when the blocks table holds that height. A mined height
  // without such a row is still stored in mined_height, with block left NULL.
  std::optional<std::uint32_t> block;
  if (output.mined_height) {
    BRELM_TRY(b, conn.query_optional<std::uint32_t>("SELECT height FROM blocks WHERE height = :height",
                                                     {{":height", *output.mined_height}},
                                                     [](const sql::Row& r) { return r.get<std::uint32_t>(0); }));
    block = b;
  }
  // A transaction mined at 100 but noticed at 105 was observable from 100, so the smaller height
  // is used; without a mined height the observation height stands.
  const std::uint32_t observed =
      output.mined_height ? std::min(*output.mined_height, observation_height) : observation_height;
  // On conflict a block already set is kept, while a new mined height replaces the old one. A NULL
  // mined height erases nothing: a row mined at 100 stays so when the output is seen again without
  // a height. Learning a mined height also clears confirmed_unmined_at_height. RETURNING gives the
  // id whether the row was inserted or updated.
  BRELM_TRY(tx_id, conn.query_row<std::int64_t>(
                       "INSERT INTO transactions (txid, block, mined_height, min_observed_height)\n"
                       "VALUES (:txid, :block, :mined_height, :observation_height)\n"
                       "ON CONFLICT (txid) DO UPDATE\n"
                       "SET block = IFNULL(block, :block),\n"
                       "mined_height = IFNULL(:mined_height, mined_height),\n"
                       "min_observed_height = MIN(min_observed_height, :observation_height),\n"
                       "confirmed_unmined_at_height = CASE\n"
                       "WHEN :mined_height IS NOT NULL THEN NULL\n"
                       "ELSE confirmed_unmined_at_height\n"
                       "END\n"
                       "RETURNING id_tx",
                       {{":txid", output.outpoint.txid},
                        {":block", block},
                        {":mined_height", output.mined_height},
                        {":observation_height", observed}},
                       [](const sql::Row& r) { return r.get<std::int64_t>(0); }));

  // This finds spends linked to the output by an earlier store, so a first store finds none. The
  // outer optional is empty when there is no spend row, the inner one when the spender has no
  // mined height.
  BRELM_TRY(spent_height, conn.query_optional<std::optional<std::uint32_t>>(
                              "SELECT t.mined_height\n"
                              "FROM transactions t\n"
                              "JOIN transparent_received_output_spends ts ON ts.transaction_id = t.id_tx\n"
                              "JOIN transparent_received_outputs tro ON tro.id = ts.transparent_received_output_id\n"
                              "WHERE tro.transaction_id = :transaction_id\n"
                              "AND tro.output_index = :output_index\n"
                              "ORDER BY t.mined_height NULLS LAST\n"
                              "LIMIT 1",
                              {{":transaction_id", tx_id}, {":output_index", output.outpoint.index}},
                              [](const sql::Row& r) { return r.get<std::optional<std::uint32_t>>(0); }));
  std::optional<std::uint32_t> max_observed_unspent;
  // A mined spend outranks known_unspent: the output was last unspent one block before the spend,
  // so a spend at 500 gives 499. Height 0 stays 0, as subtracting one from the unsigned value
  // would wrap.
  if (spent_height && *spent_height) {
    max_observed_unspent = **spent_height > 0 ? **spent_height - 1 : 0;
  } else if (known_unspent) {
    BRELM_TRY(tip, chain_tip_height(conn));
    max_observed_unspent = tip;
  }

  // On conflict the descriptive columns take the new values, but a NULL unspent height keeps the
  // stored one. With 800 stored, a repeat that learns nothing leaves 800, while one that finds a
  // mined spend at 500 lowers it to 499.
  BRELM_TRY(st, conn.prepare_cached(
                    "INSERT INTO transparent_received_outputs (\n"
                    "transaction_id, output_index,\n"
                    "account_id, address_id, address, script,\n"
                    "value_drib, max_observed_unspent_height\n"
                    ")\n"
                    "VALUES (\n"
                    ":transaction_id, :output_index,\n"
                    ":account_id, :address_id, :address, :script,\n"
                    ":value_drib, :max_observed_unspent_height\n"
                    ")\n"
                    "ON CONFLICT (transaction_id, output_index) DO UPDATE\n"
                    "SET account_id = :account_id,\n"
                    "address_id = :address_id,\n"
                    "address = :address,\n"
                    "script = :script,\n"
                    "value_drib = :value_drib,\n"
                    "max_observed_unspent_height = IFNULL(:max_observed_unspent_height, max_observed_unspent_height)\n"
                    "RETURNING id"));
  BRELM_TRY_VOID(st->bind_named({{":transaction_id", tx_id},
                                 {":output_index", output.outpoint.index},
                                 {":account_id", receiver->account_id},
                                 {":address_id", receiver->address_id},
                                 {":address", address},
                                 {":script", sql::Blob(output.script)},
                                 {":value_drib", output.value},
                                 {":max_observed_unspent_height", max_observed_unspent}}));
  // The RETURNING clause makes both the insert and the update yield one row, so a step without a
  // row is treated as an error.
  BRELM_TRY(more, st->step());
  if (!more) return platform::err(WalletStoreError(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows)));
  BRELM_TRY(output_id, st->row().get<std::int64_t>(0));
  // The id is copied out first, because the reset ends the current row; the statement is then
  // finished before further statements run.
  st->reset();

  // The spending transaction may have been seen before this output was. The check waits until the
  // output row exists, so that the spend can be attached to it.
  BRELM_TRY(spender, find_known_spender(conn, output.outpoint));
  if (spender) BRELM_TRY_VOID(mark_transparent_output_spent(conn, *spender, output.outpoint));
  // This comes last because it looks addresses up through the output row stored above. Without a
  // mined height, the observation height serves as the exposure height.
  BRELM_TRY_VOID(update_address_exposure_for_transaction(conn, network, gap_limits, output.outpoint.txid,
                                                         output.mined_height.value_or(observation_height)));
  return StoredReceivedOutput{receiver->uuid, receiver->key_scope, output_id};
}

StoreResult<std::vector<std::array<std::uint8_t, 32>>> txids_received_at_address(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
    const dravo_transparent::TransparentAddress& address) {
  std::vector<std::array<std::uint8_t, 32>> out;
  // A row that cannot be read ends the query with an error, and the txids gathered so far are
  // dropped.
  auto r = conn.query_each(
      "SELECT t.txid\n"
      "FROM transactions t\n"
      "JOIN v_received_outputs vro ON vro.transaction_id = t.id_tx\n"
      "JOIN addresses a ON a.id = vro.address_id\n"
      "WHERE a.cached_transparent_receiver_address = :transparent_address",
      {{":transparent_address", dravo_transparent::encode_transparent_address(address, network)}},
      [&](const sql::Row& row) -> sql::SqlResult<Unit> {
        auto t = row.get_array<32>(0);
        if (!t) return platform::err(std::move(t).error());
        out.push_back(*t);
        return Unit{};
      });
  if (!r) return platform::err(std::move(r).error());
  return out;
}

namespace {

// A stored address string of the wallet decoded for its network; Base58 prefixes tell only the main
// network from the others.
StoreResult<dravo_address::ParsedAddress> decode_wallet_address(const dravo_protocol::WalletNetwork& network,
                                                                 const std::string& text) {
  auto parsed = dravo_address::parse_encoded_address(text);
  const auto wallet_net = network.network_type();
  // A text that does not parse leaves this false, so it ends in the same decoding error as an
  // address of another network.
  bool same_network = parsed && parsed->network == wallet_net;
  if (parsed && (parsed->kind == dravo_address::ParsedAddressKind::P2pkh ||
                 parsed->kind == dravo_address::ParsedAddressKind::P2sh)) {
    // Both sides only ask whether the network is Main, so two different networks other than Main
    // count as equal (false == false), while Main against any other is refused.
    same_network = (parsed->network == dravo_protocol::NetworkType::Main) == (wallet_net == dravo_protocol::NetworkType::Main);
    // The parsed network is replaced by the wallet's, so the result does not carry the one the
    // shared prefix suggested.
    if (same_network) parsed->network = wallet_net;
  }
  if (!same_network)
    return platform::err(WalletStoreError::decoding("stored address " + text + " does not decode for the network"));
  return std::move(parsed).value();
}

// Whether a payment to the receiver reaches the address: the same receiver kind and bytes (a TEX address
// is its P2PKH key hash), or, for a unified address, one of its items.
bool address_has_receiver(const dravo_address::ParsedAddress& address, const dravo_address::ReceiverItem& receiver) {
  using K = dravo_address::ParsedAddressKind;
  using T = dravo_address::DataTypecode::Kind;
  const dravo_address::Typecode& kind = receiver.typecode();
  const auto data = receiver.data();
  // Both ranges are given with their ends, so payloads of different length compare unequal instead
  // of being read past the end.
  const bool same_bytes = std::equal(address.payload.begin(), address.payload.end(), data.begin(), data.end());
  switch (address.kind) {
    case K::Velmont: return kind.is(T::Velmont) && same_bytes;
    case K::P2pkh:
    case K::Tex: return kind.is(T::P2pkh) && same_bytes;
    case K::P2sh: return kind.is(T::P2sh) && same_bytes;
    // A unified address is judged by its items alone and same_bytes plays no part; one without
    // parsed items matches nothing.
    case K::Unified:
      return address.unified && std::find(address.unified->items().begin(), address.unified->items().end(),
                                          receiver) != address.unified->items().end();
    case K::Mulvec: return false;
  }
  return false;
}

}  // namespace

// Anything other than a public key hash is taken as a script hash.
dravo_address::ReceiverItem transparent_receiver_item(const dravo_transparent::TransparentAddress& address) {
  return address.kind == dravo_transparent::TransparentAddress::Kind::PublicKeyHash
             ? dravo_address::ReceiverItem::p2pkh(address.hash)
             : dravo_address::ReceiverItem::p2sh(address.hash);
}

// Transparent receivers are looked up directly by their cached text. Other receivers have no such
// lookup here, so the account's external addresses are decoded one by one until one holds the
// receiver.
StoreResult<std::optional<dravo_address::ParsedAddress>> find_wallet_address_for_receiver(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const AccountUuid& account,
    const dravo_address::ReceiverItem& receiver) {
  using T = dravo_address::DataTypecode::Kind;
  const dravo_address::Typecode& kind = receiver.typecode();
  if (kind.is(T::P2pkh) || kind.is(T::P2sh)) {
    std::array<std::uint8_t, 20> hash{};
    // Exactly 20 bytes are copied without a length check, so a P2PKH or P2SH item must carry at
    // least that many.
    std::copy_n(receiver.data().begin(), hash.size(), hash.begin());
    const auto taddr = kind.is(T::P2pkh) ? dravo_transparent::TransparentAddress::public_key_hash(hash)
                                        : dravo_transparent::TransparentAddress::script_hash(hash);
    // The hash is encoded the same way as in put_received_transparent_output, so both match the
    // same address row. The text returned is the row's full address, which can differ from this
    // receiver's own encoding.
    BRELM_TRY(text, conn.query_optional<std::string>(
                        "SELECT address FROM addresses WHERE cached_transparent_receiver_address = :taddr",
                        {{":taddr", dravo_transparent::encode_transparent_address(taddr, network)}},
                        [](const sql::Row& r) { return r.get<std::string>(0); }));
    if (!text) return std::optional<dravo_address::ParsedAddress>{};
    BRELM_TRY(address, decode_wallet_address(network, *text));
    return std::optional<dravo_address::ParsedAddress>(std::move(address));
  }
  // Only rows of the external key scope are read, and there is no ORDER BY, so when several
  // addresses hold the receiver the one returned depends on the order SQLite delivers them.
  BRELM_TRY(st, conn.prepare_cached("SELECT address\n"
                                    "FROM addresses\n"
                                    "JOIN accounts ON accounts.id = addresses.account_id\n"
                                    "WHERE accounts.uuid = :account_uuid\n"
                                    "AND key_scope = :key_scope"));
  BRELM_TRY_VOID(st->bind_named({{":account_uuid", account}, {":key_scope", kKeyScopeExternal}}));
  std::optional<dravo_address::ParsedAddress> found;
  for (;;) {
    BRELM_TRY(more, st->step());
    if (!more) break;
    BRELM_TRY(text, st->row().get<std::string>(0));
    auto address = decode_wallet_address(network, text);
    // A stored address that does not decode ends the search, even if a later row would have
    // matched. The cached statement is reset before this return as well.
    if (!address) {
      st->reset();
      return platform::err(std::move(address).error());
    }
    if (address_has_receiver(*address, receiver)) {
      found = std::move(address).value();
      break;
    }
  }
  // The statement goes back to the cache reset, whether or not its rows were exhausted.
  st->reset();
  return found;
}

// The outpoints in outputs must carry the txid of the row tx_id: received outputs find their
// transaction by txid, while the spend search and the sent outputs use tx_id.
StoreResult<Unit> store_transaction_transparent_outputs(sql::Connection& conn,
                                                        const dravo_protocol::WalletNetwork& network,
                                                        const TransparentGapLimits& gap_limits, std::int64_t tx_id,
                                                        std::span<const TransparentOutputAnalysis> outputs,
                                                        std::uint32_t observation_height,
                                                        UsedTransparentReceivers& used_receivers) {
  // Suppose account A funds a transaction whose output 0 pays an outsider and output 1 pays A.
  // Output 0 is recorded only as sent; output 1 is stored as received, queued for a spend search
  // and also recorded as sent. An entry with neither account writes nothing.
  for (const auto& entry : outputs) {
    const auto& out = entry.output;
    if (entry.receiving_account) {
      // Passing false for known_unspent claims nothing about the UTXO set, so the unspent height
      // changes only if a mined spend is already linked.
      BRELM_TRY(stored, put_received_transparent_output(conn, network, gap_limits, out, observation_height, false));
      // The pair uses the account found in the store, not entry.receiving_account, and the set
      // keeps repeated pairs once.
      if (entry.receiving_child_index) used_receivers.emplace(stored.account, *entry.receiving_child_index);
      BRELM_TRY_VOID(queue_transparent_spend_search(conn, network, out.recipient, tx_id, out.outpoint.index));
      if (entry.sending_account) {
        // The recipient names the receiving account, which can differ from the sending one when
        // one wallet account pays another.
        const OutputRecipient to = InternalTransparentRecipient{out.recipient, stored.account};
        BRELM_TRY_VOID(put_sent_output(conn, network, *entry.sending_account, tx_id, out.outpoint.index, to, out.value,
                                       std::nullopt));
      }
    } else if (entry.sending_account) {
      // The bare receiver in the script may belong to a longer address, such as a unified one. If
      // the wallet holds that address, the sent output records it in place of the bare form.
      BRELM_TRY(found, find_wallet_address_for_receiver(conn, network, *entry.sending_account,
                                                        transparent_receiver_item(out.recipient)));
      dravo_address::ParsedAddress address;
      if (found) {
        address = std::move(*found);
      } else {
        // With no stored address to use, a plain one is built from the script's hash and the
        // wallet's network.
        const auto kind = out.recipient.kind == dravo_transparent::TransparentAddress::Kind::PublicKeyHash
                              ? dravo_address::ParsedAddressKind::P2pkh
                              : dravo_address::ParsedAddressKind::P2sh;
        address.network = network.network_type();
        address.kind = kind;
        address.payload.assign(out.recipient.hash.begin(), out.recipient.hash.end());
      }
      const OutputRecipient to = ExternalRecipient{std::move(address), OutputPool::Transparent};
      BRELM_TRY_VOID(put_sent_output(conn, network, *entry.sending_account, tx_id, out.outpoint.index, to, out.value,
                                     std::nullopt));
    }
  }
  return Unit{};
}

}  // namespace dravo_client_sqlite::wallet
