#pragma once
// The lookups the transaction view runs on the bare connection: the address a sent note went to, the
// balance change of each account, and the output entries of an action pool.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kirrow_core/database/database.hpp"
#include "kirrow_core/database/rpc_error.hpp"
#include "platform/money.hpp"
#include "velmont_crypto/address.hpp"

namespace kirrow_core::database {

using TxId = std::array<std::uint8_t, 32>;

inline constexpr std::int32_t kDatabaseErrorCode = -20;
inline constexpr std::uint64_t kMaxMoneyDribs = static_cast<std::uint64_t>(platform::kMaxMoney);

// The first matching sent-note row's address: none for NULL. No row is the layer's "no rows" error.
platform::Result<std::optional<std::string>, WalletError> read_sent_to_address(DbConnection& conn, const TxId& txid,
                                                                              std::uint8_t pool_code,
                                                                              std::uint16_t output_index);

// Account UUID (hyphenated lower case) to the account's net balance change in dribs, ordered by key.
platform::Result<std::map<std::string, std::int64_t>, RpcError> read_account_balance_deltas(DbConnection& conn,
                                                                                         const TxId& txid);

// The address of one Velmont output: the one recorded when the wallet sent it (none when the row holds
// NULL), else (no row) the decrypted recipient encoded for the wallet's network, else none.
platform::Result<std::optional<std::string>, RpcError> velmont_output_address(
    DbConnection& conn, const TxId& txid, std::uint16_t output_index,
    const std::optional<velmont_crypto::PaymentAddress>& recipient);

// One decrypted action output, as batch decryption yields it.
struct DecryptedActionOutput {
  std::optional<std::string> account_uuid;         // received outputs only
  std::optional<std::array<std::uint8_t, 43>> recipient;  // raw Tesmara-type address
  std::uint64_t value = 0;                        // dribs
  std::array<std::uint8_t, 512> memo{};
};

struct TransactionOutputEntry {
  std::string pool;
  std::optional<std::uint16_t> t_out;
  std::optional<std::uint16_t> output;
  std::optional<std::uint16_t> action;
  std::optional<std::string> account_uuid;
  std::optional<std::string> address;
  bool outgoing = false;
  bool wallet_internal = false;
  std::uint64_t value_dribs = 0;
  std::optional<std::string> memo;      // 1024 lower-case hex digits
  std::optional<std::string> memo_str;  // a text memo's text
};

struct ActionOutputs {
  std::size_t action_count = 0;
  std::map<std::uint16_t, DecryptedActionOutput> received;  // by the incoming viewing keys
  std::map<std::uint16_t, DecryptedActionOutput> outgoing;  // by the outgoing viewing keys
};

// The network's single-Tesmara-receiver unified address of a raw recipient (none only for bytes that are
// no Tesmara address, which decryption never yields), and the text of a memo (none for a memo that is not
// text); both the address encodings' own.
struct OutputEncoders {
  std::function<std::optional<std::string>(const std::array<std::uint8_t, 43>&)> tesmara_only_unified_address;
  std::function<std::optional<std::string>(const std::array<std::uint8_t, 512>&)> memo_text;
};

// The entries of one action pool (index 1 Tesmara, 2 Harvenel) in action-index order. The address is the
// one recorded when the wallet sent the output (none when the row holds NULL), else (no row) the decrypted
// recipient's.
platform::Result<std::vector<TransactionOutputEntry>, RpcError> collect_action_outputs(
    DbConnection& conn, const TxId& txid, const ActionOutputs& outputs, std::uint8_t pool_index,
    std::string_view pool_name, const OutputEncoders& encoders);

}  // namespace kirrow_core::database
