#pragma once
// A withdrawal as the zAVI state keeps it, under its withdrawal key (the quote hash).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brelm_zavi/tagged_hash.hpp"

namespace brelm_zavi {

struct WithdrawalRecord {
  std::string status;  // "assigned", then "paid" or "cancelled"
  Hash32 quote_hash{};
  BitcoinOutpoint reserve_input;
  std::uint64_t reserve_input_value = 0;
  std::array<std::uint8_t, 34> reserve_script{};
  std::uint64_t payout_amount = 0;
  std::uint64_t withdrawal_fee = 0;
  std::uint64_t service_fee = 0;
  std::vector<std::uint8_t> payout_script;
  std::array<std::uint8_t, 20> refund_key_hash{};
  std::array<std::uint8_t, 20> service_key_hash{};
  std::uint32_t expiry_height = 0;
  Hash32 utxo_id{};
  std::array<std::uint8_t, 33> quote_key{};
  std::uint32_t applied_height = 0;
  // Kept from the quote for readers: the refund commitment, the refund secret that salts it, and the
  // quote key's signature.
  Hash32 refund_commitment{};
  Hash32 refund_secret{};
  std::array<std::uint8_t, 64> quote_signature{};
  // The Bitcoin transaction (id in display order) of the batch that paid or refunded the withdrawal.
  std::optional<Hash32> settlement_txid;
};

}  // namespace brelm_zavi
