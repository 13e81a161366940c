#pragma once
// Memos: the stored form of a memo and the two memo look-ups by note id.
#include <array>
#include <cstdint>
#include <optional>

#include "dravo_protocol/memo.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include <string_view>

#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet {

// One shielded output: its transaction, pool and index within that pool's part of the transaction.
struct NoteId {
  std::array<std::uint8_t, 32> txid{};
  ShieldedPool pool = ShieldedPool::Velmont;
  std::uint16_t output_index = 0;
  friend bool operator==(const NoteId&, const NoteId&) = default;
};

// The `sent_notes.output_pool` code of a shielded pool: its index + 2.
inline std::int64_t shielded_pool_code(ShieldedPool pool) { return static_cast<std::int64_t>(pool) + 2; }

// NULL for no memo, the one byte 0xF6 for the empty memo, otherwise the bytes without trailing zeros.
sql::Value memo_repr(const std::optional<dravo_protocol::MemoBytes>& memo);

// The memo of a sent-output record; nothing when there is no record or its memo is NULL.
[[nodiscard]] StoreResult<std::optional<dravo_protocol::Memo>> sent_output_memo(sql::Connection& conn,
                                                                                const NoteId& note);
// The memo of a received note; nothing when there is no note or its memo is NULL.
[[nodiscard]] StoreResult<std::optional<dravo_protocol::Memo>> received_note_memo(sql::Connection& conn,
                                                                                  const NoteId& note);

}  // namespace dravo_client_sqlite::wallet
