/*
 * One object plays both roles the backend expects: it is the entry point that opens a wallet read
 * and also the set of reads handed to the callback. Every read goes through the one borrowed
 * connection, and errors come back as the backend's `StoreError`.
 */
#pragma once
// The store's side of transfer proposals: the reads the backend's proposal driver makes, over the
// store's note selection, note counts, account keys and transparent output selection. Read only.
#include <functional>
#include <span>

#include "dravo_client_backend/data_api/wallet/input_selection/proposal_read.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet {

namespace input_selection = dravo_client_backend::data_api::input_selection;

class ProposalReader final : public input_selection::ProposalRead, public input_selection::WalletRead {
 public:
  ProposalReader(sql::Connection& conn, const dravo_protocol::WalletNetwork& network) : conn_(conn), network_(network) {}

  // Runs the callback synchronously on this same object, before returning. No transaction is begun
  // here, so reads that must see one unchanging state need the caller to have opened one on the
  // connection.
  void with_wallet_read(const std::function<void(input_selection::ProposalRead&)>& read) override { read(*this); }

  [[nodiscard]] platform::Result<std::vector<dravo_client_backend::SpendableTransparentOutput>,
                                 dravo_client_backend::StoreError>
  spendable_transparent_outputs(const input_selection::TransparentOutputQuery& query) override;
  [[nodiscard]] platform::Result<input_selection::PoolNotes, dravo_client_backend::StoreError> spendable_notes(
      const input_selection::NoteQuery& query) override;
  // An empty optional is a successful answer, distinct from a `StoreError`.
  [[nodiscard]] platform::Result<std::optional<dravo_client_backend::SpendableNote>, dravo_client_backend::StoreError>
  covering_note(const input_selection::NoteQuery& query) override;
  [[nodiscard]] platform::Result<dravo_client_backend::fees::WalletNoteMeta, dravo_client_backend::StoreError>
  note_meta(const input_selection::AccountUuid& account, dravo_client_backend::Dribs min_value,
            std::uint32_t target_height, std::span<const dravo_client_backend::fees::NoteRef> exclude) override;

 private:
  // Both references are borrowed, so the connection and the network must outlive the reader; a
  // temporary network would dangle.
  sql::Connection& conn_;
  const dravo_protocol::WalletNetwork& network_;
};

}  // namespace dravo_client_sqlite::wallet
