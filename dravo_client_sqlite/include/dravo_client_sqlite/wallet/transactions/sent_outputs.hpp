#pragma once
// Sent-output records: one `sent_notes` row per output a wallet account pays, and the change flags
// that follow from them.
#include <cstdint>
#include <optional>
#include <variant>

#include "dravo_address/parse.hpp"
#include "dravo_protocol/memo.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/builder.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "tesmara/note.hpp"
#include "velmont_crypto/note.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"

namespace dravo_client_sqlite::wallet {

// Where an output goes: transparent or one of the shielded pools. Stored as 0, 2, 3, 4.
enum class OutputPool : std::uint8_t { Transparent, Velmont, Tesmara, Harvenel };
std::int64_t output_pool_code(OutputPool pool);

// A note of the Tesmara protocol with the pool it belongs to (Tesmara or Harvenel).
struct TesmaraProtocolNote {
  tesmara::Note note;
  ShieldedPool pool = ShieldedPool::Tesmara;
};
using WalletNote = std::variant<velmont_crypto::Note, TesmaraProtocolNote>;

// Who receives an output.
struct ExternalRecipient {
  dravo_address::ParsedAddress recipient_address;
  OutputPool output_pool = OutputPool::Transparent;
};
struct EphemeralTransparentRecipient {
  AccountUuid receiving_account{};
  dravo_transparent::OutPoint outpoint;  // the output this one creates
  dravo_transparent::TransparentAddress ephemeral_address;
};
struct InternalTransparentRecipient {
  dravo_transparent::TransparentAddress address;
  AccountUuid receiving_account{};
};
struct InternalNoteRecipient {
  AccountUuid receiving_account{};
  std::optional<dravo_address::ParsedAddress> external_address;  // the address the payment named, if any
  WalletNote note;
};
using OutputRecipient =
    std::variant<ExternalRecipient, EphemeralTransparentRecipient, InternalTransparentRecipient, InternalNoteRecipient>;

// Upserts the output's row (an existing address or account is kept, a NULL one filled; value and
// funding account replaced; the memo replaced only by a non-NULL one), then re-derives change flags.
[[nodiscard]] StoreResult<platform::Unit> put_sent_output(sql::Connection& conn,
                                                          const dravo_protocol::WalletNetwork& network,
                                                          const AccountUuid& from_account, std::int64_t id_tx,
                                                          std::uint64_t output_index, const OutputRecipient& recipient,
                                                          std::uint64_t value,
                                                          const std::optional<dravo_protocol::MemoBytes>& memo);

// Flags as change every received note of the transaction that went to an internal-scope key of an
// account funding one of its outputs.
[[nodiscard]] StoreResult<platform::Unit> update_change_flags(sql::Connection& conn, std::int64_t id_tx);

}  // namespace dravo_client_sqlite::wallet
