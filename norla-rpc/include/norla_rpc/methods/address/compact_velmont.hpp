#pragma once
// Compact Velmont output records for the light-wallet service's compact blocks: per output only what a
// wallet needs to try to decrypt it (note commitment, ephemeral key, the compact prefix of the note
// ciphertext). The records are drawn in transaction order from up to two consecutive output lists.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "norla_chain/transaction/transaction.hpp"

namespace norla_rpc {

// The compact note plaintext size: the ciphertext prefix a light wallet decrypts.
inline constexpr std::size_t kCompactNoteSize = 52;

struct CompactVelmontOutput {
  std::array<std::uint8_t, 32> cmu{};            // the note commitment's canonical encoding
  std::array<std::uint8_t, 32> ephemeral_key{};  // as stored in the transaction
  std::array<std::uint8_t, kCompactNoteSize> ciphertext{};
  friend bool operator==(const CompactVelmontOutput&, const CompactVelmontOutput&) = default;
};

CompactVelmontOutput compact_velmont_output(const norla_chain::transaction::OutputDescription& output);

// Walks the first list to its end, then the second.
class CompactVelmontOutputs {
 public:
  using Outputs = std::span<const norla_chain::transaction::OutputDescription>;
  explicit CompactVelmontOutputs(Outputs first, Outputs second = {}) : first_(first), second_(second) {}
  // The transaction's Velmont outputs (none without a Velmont bundle).
  explicit CompactVelmontOutputs(const norla_chain::transaction::TransactionData& tx);

  // The next record, or none once both lists are exhausted.
  std::optional<CompactVelmontOutput> next();
  std::size_t remaining() const { return first_.size() + second_.size(); }

 private:
  Outputs first_, second_;
};

}  // namespace norla_rpc
