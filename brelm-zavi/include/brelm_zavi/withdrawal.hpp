#pragma once
// Withdrawal messages (tag 0x09: quote, settlement, refund, reserve registration), their conflict
// identifiers, and the settlement of a batch with its credits.
#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "brelm_zavi/withdrawal_record.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/result.hpp"

namespace brelm_zavi {

struct WithdrawalQuote {
  WithdrawalRecord record;  // status "assigned", applied height 0
  Hash32 refund_commitment{};
  Hash32 refund_secret{};
  std::array<std::uint8_t, 64> quote_signature{};
};

struct WithdrawalBatch {
  std::vector<Hash32> keys;
  DepositProof proof;
  bool refund = false;
};

struct ReserveRegistrationMessage {
  std::array<std::uint8_t, 213> working_script{};
  DepositProof proof;
};

using WithdrawalMessage = std::variant<WithdrawalQuote, WithdrawalBatch, ReserveRegistrationMessage>;

[[nodiscard]] platform::Result<WithdrawalMessage, std::string> parse_withdrawal_message(std::span<const std::uint8_t> data);
[[nodiscard]] platform::Result<std::vector<Hash32>, std::string> withdrawal_conflict_ids(std::span<const std::uint8_t> data);
Hash32 withdraw_anchor_key(const BitcoinOutpoint& outpoint);

struct ChangeOutput {
  std::size_t position = 0;
  std::uint64_t value = 0;
  std::vector<std::uint8_t> script;
};
struct Settlement {
  Hash32 txid{};  // internal order
  ChangeOutput change;
};

[[nodiscard]] platform::Result<Settlement, std::string> settle_withdrawal_batch(CompiledBtcPolicy& state,
                                                                              const std::vector<Hash32>& keys,
                                                                              bool refund,
                                                                              std::span<const std::uint8_t> bitcoin_tx);
[[nodiscard]] platform::Status<std::string> credit_withdrawal_account(CompiledBtcPolicy& state,
                                                                     const WithdrawalRecord& record,
                                                                     std::string_view label,
                                                                     const std::array<std::uint8_t, 20>& key_hash,
                                                                     std::uint64_t amount);
void insert_reserve_item(CompiledBtcPolicy& state, const BitcoinOutpoint& outpoint, std::uint64_t value);

// Applies a withdrawal message at a Brelm height; the state changes only on success.
[[nodiscard]] platform::Status<std::string> apply_withdrawal_message(ZaviState& state, std::uint32_t height,
                                                                    std::span<const std::uint8_t> payload);
// The fee input of a reserve registration (none for any other payload).
[[nodiscard]] platform::Result<std::optional<BitcoinOutpoint>, std::string> reserve_registration_input(
    std::span<const std::uint8_t> payload);

}  // namespace brelm_zavi
