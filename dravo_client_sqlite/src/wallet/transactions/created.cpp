/*
 * Records a transaction created by the wallet. The transaction row is written first, because its
 * id ties all later records to it; then come the spent notes and outpoints, the release of input
 * locks, and the outputs, each stored as sent and, where it pays the wallet, also as received. A
 * transaction that touches no shielded note of the wallet is finally queued for a status request.
 * An error returns at once without undoing earlier writes, so storing all or nothing depends on a
 * database transaction held by the caller.
 */
#include "dravo_client_sqlite/wallet/transactions/created.hpp"

#include <string>
#include <utility>

#include "platform/panic.hpp"
#include "dravo_client_sqlite/wallet/addresses/transparent.hpp"
#include "dravo_client_sqlite/wallet/common/received_notes.hpp"
#include "dravo_client_sqlite/wallet/notes/locks.hpp"
#include "wallet/transparent/locks.hpp"
#include "wallet/store_helpers.hpp"
#include "wallet/transparent/outputs.hpp"
#include "dravo_client_sqlite/wallet/transparent/spends.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

using dravo_transparent::TransparentAddress;

// The transparent form of an address: itself, a unified address's transparent receiver, or for TEX
// the P2PKH address of its key hash; none for shielded-only addresses.
std::optional<TransparentAddress> transparent_form(const dravo_address::ParsedAddress& a) {
  std::array<std::uint8_t, 20> h{};
  // Copies at most 20 bytes into the zeroed array, the length of both P2PKH and P2SH hashes; the
  // bound keeps a longer payload from running past the end.
  auto hash_of = [&](std::span<const std::uint8_t> data) {
    std::copy_n(data.begin(), std::min<std::size_t>(20, data.size()), h.begin());
    return h;
  };
  switch (a.kind) {
    case dravo_address::ParsedAddressKind::P2pkh:
    case dravo_address::ParsedAddressKind::Tex:
      return TransparentAddress::public_key_hash(hash_of(a.payload));
    case dravo_address::ParsedAddressKind::P2sh:
      return TransparentAddress::script_hash(hash_of(a.payload));
    case dravo_address::ParsedAddressKind::Unified:
      // The first transparent receiver in item order wins. A unified address without one gives
      // nothing, like a shielded-only address.
      if (a.unified)
        for (const auto& item : a.unified->items()) {
          if (item.typecode().is(dravo_address::DataTypecode::Kind::P2pkh))
            return TransparentAddress::public_key_hash(hash_of(item.data()));
          if (item.typecode().is(dravo_address::DataTypecode::Kind::P2sh))
            return TransparentAddress::script_hash(hash_of(item.data()));
        }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::uint32_t output_index_u32(std::uint64_t index) {
  // 4294967295 still passes; 4294967296 would wrap to 0 in the cast and name another output, so it
  // panics instead.
  if (index > UINT32_MAX) platform::panic("output index fits into a u32");
  return static_cast<std::uint32_t>(index);
}

// The output paying `address`, with the address read back out of its script.
ReceivedTransparentOutput transparent_output(const dravo_transparent::OutPoint& outpoint, const TransparentAddress& to,
                                             std::uint64_t value, const char* invariant) {
  ReceivedTransparentOutput out;
  out.outpoint = outpoint;
  out.value = value;
  out.script = dravo_transparent::transparent_address_script_bytes(to).bytes;
  // The recipient comes from the script, so the two stored fields cannot disagree. The script was
  // just built from an address, so failing to read one back is a broken invariant and not bad
  // input; the caller's text says which kind of output it was.
  const auto back = dravo_transparent::address_from_script(out.script);
  if (!back) platform::panic(invariant);
  out.recipient = *back;
  return out;
}

}  // namespace

StoreResult<std::int64_t> store_created_transaction(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                                    const TransparentGapLimits& gap_limits,
                                                    const CreatedTransaction& created) {
  const dravo_primitives::Transaction& tx = *created.tx;
  const auto& txid = tx.txid().bytes;
  const std::uint32_t target = created.target_height;
  // The target height is passed twice, as the target and as the first observed height. A lower
  // observation later brings the second one down.
  auto tx_ref = store_transaction_row(conn, tx, created.fee, created.created, target, target);
  if (!tx_ref) return platform::err(std::move(tx_ref).error());
  // The mark is only ever set here. Storing the same transaction again with the flag off leaves an
  // earlier mark in place.
  if (created.broadcast_by_wallet) {
    auto marked = conn.execute("UPDATE transactions SET broadcast_by_wallet = 1 WHERE id_tx = :id", {{":id", *tx_ref}});
    if (!marked) return db_err(std::move(marked));
  }

  // Whether scanning will meet the transaction again: it spends or pays a shielded note of the wallet.
  bool detectable = false;
  if (const auto& b = tx->velmont_bundle) {
    for (const auto& spend : b->spends) {
      // The row id links the note to its spender, and a nullifier that matches no note of the
      // wallet leaves the flag as it was.
      auto marked = mark_note_spent(conn, ShieldedPool::Velmont, *tx_ref, spend.nullifier.bytes);
      if (!marked) return platform::err(std::move(marked).error());
      detectable |= *marked;
    }
  }
  // Both pools use the same bundle type, so one loop serves them. The pairs hold pointers to avoid
  // copying the bundles, and an absent bundle is skipped.
  for (const auto& [pool, bundle] : {std::pair(ShieldedPool::Tesmara, &tx->tesmara_bundle),
                                     std::pair(ShieldedPool::Harvenel, &tx->harvenel_bundle)}) {
    if (!*bundle) continue;
    for (const auto& action : (*bundle)->actions()) {
      auto marked = mark_note_spent(conn, pool, *tx_ref, action.nf.to_bytes());
      if (!marked) return platform::err(std::move(marked).error());
      detectable |= *marked;
    }
  }
  // Transparent spends leave the flag alone, so a transaction with no other tie to the wallet
  // still ends up in the status queue.
  for (const auto& outpoint : created.spent_outpoints) {
    if (auto r = mark_transparent_output_spent(conn, *tx_ref, outpoint); !r) return platform::err(std::move(r).error());
  }
  // This gets the row id but no list of inputs, so it belongs after the marks above, which tie the
  // spent inputs to that row.
  if (auto r = release_spent_input_locks(conn, *tx_ref); !r) return platform::err(std::move(r).error());

  for (const CreatedOutput& output : created.outputs) {
    // Every output gets its sent record, whoever is paid; the branches below add the received
    // side.
    if (auto r = put_sent_output(conn, network, created.account, *tx_ref, output.output_index, output.recipient,
                                 output.value, output.memo);
        !r)
      return platform::err(std::move(r).error());

    if (const auto* ext = std::get_if<ExternalRecipient>(&output.recipient)) {
      // An external output in a shielded pool needs no more than its sent record; the network and
      // owner checks below concern transparent outputs.
      if (ext->output_pool != OutputPool::Transparent) continue;
      // A transaction can come back from outside (a PCDT); an address of another network is bad data.
      if (ext->recipient_address.network != network.network_type())
        return platform::err(WalletStoreError::corrupted_data(
            "recipient address " + dravo_address::encode_parsed_address(ext->recipient_address) +
            " is not an address of the wallet's network"));
      const auto taddr = transparent_form(ext->recipient_address);
      if (!taddr) continue;
      auto owner = find_transparent_address_owner(conn, network, *taddr);
      if (!owner) return platform::err(std::move(owner).error());
      // An external recipient can still be one of the wallet's own addresses, and then the output
      // is also stored as received. Without an owner it stays a sent output, which is no error.
      if (!*owner) continue;
      const auto out = transparent_output({txid, output_index_u32(output.output_index)}, *taddr, output.value,
                                          "can extract a recipient address from a transparent recipient_address");
      if (auto r = put_received_transparent_output(conn, network, gap_limits, out, target, true); !r)
        return platform::err(std::move(r).error());
    } else if (const auto* eph = std::get_if<EphemeralTransparentRecipient>(&output.recipient)) {
      auto used = txids_received_at_address(conn, network, eph->ephemeral_address);
      if (!used) return platform::err(std::move(used).error());
      const std::string text = dravo_transparent::encode_transparent_address(eph->ephemeral_address, network);
      // An ephemeral address is used once, so any earlier receipt stops the storing and is
      // reported with its txids. The lookup has to precede the put below, or this very output
      // would count as a use.
      if (!used->empty()) return platform::err(WalletStoreError::address_reuse(text, *used));
      auto owner = find_transparent_address_owner(conn, network, eph->ephemeral_address);
      if (!owner) return platform::err(std::move(owner).error());
      // Unlike in the external branch, a missing owner is an error here, since an ephemeral
      // address has to belong to an account.
      if (!*owner)
        return platform::err(
            WalletStoreError::corrupted_data("ephemeral address " + text + " does not belong to any wallet account"));
      const auto out = transparent_output(eph->outpoint, eph->ephemeral_address, output.value,
                                          "can extract a recipient address from an ephemeral address script");
      if (auto r = put_received_transparent_output(conn, network, gap_limits, out, target, true); !r)
        return platform::err(std::move(r).error());
    } else if (const auto* internal = std::get_if<InternalTransparentRecipient>(&output.recipient)) {
      // No owner is looked up for an internal address; the recipient's type already says that it
      // is the wallet's.
      const auto out = transparent_output({txid, output_index_u32(output.output_index)}, internal->address,
                                          output.value, "can extract a recipient address from an internal address script");
      if (auto r = put_received_transparent_output(conn, network, gap_limits, out, target, true); !r)
        return platform::err(std::move(r).error());
    } else {
      // Whatever was not matched above must be a note recipient. A further variant alternative
      // without its own branch would compile and then throw here.
      const auto& note = std::get<InternalNoteRecipient>(output.recipient);
      // The received note is stored with an empty memo when none was given, while the sent record
      // above got the optional as it was.
      const dravo_protocol::MemoBytes memo = output.memo.value_or(dravo_protocol::memo_bytes_empty());
      const std::uint32_t index = output_index_u32(output.output_index);
      // Only a starting value: both branches overwrite it before it is checked.
      StoreResult<AccountRowId> put = platform::err(WalletStoreError::invalid_note());
      if (const auto* v = std::get_if<velmont_crypto::Note>(&note.note)) {
        put = put_velmont_received_note(
            conn, network,
            DecryptedNoteOutput<velmont_crypto::Note>{note.receiving_account, *v, index, memo, TransferType::WalletInternal},
            *tx_ref, target, std::nullopt);
      } else {
        const auto& t = std::get<TesmaraProtocolNote>(note.note);
        put = put_received_tesmara_note(
            conn, network, t.pool,
            DecryptedNoteOutput<tesmara::Note>{note.receiving_account, t.note, index, memo, TransferType::WalletInternal},
            *tx_ref, target, std::nullopt);
      }
      if (!put) return platform::err(std::move(put).error());
      detectable = true;
    }
  }
  // For example, a transaction that spends and pays only transparent outputs gets here with the
  // flag still false, so its fate has to be asked for.
  if (!detectable) {
    if (auto r = queue_status_request(conn, txid); !r) return platform::err(std::move(r).error());
  }
  return *tx_ref;
}

}  // namespace dravo_client_sqlite::wallet
