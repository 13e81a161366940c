#pragma once
// The shielded outputs of a transaction that a set of unified full viewing keys can open with their
// incoming viewing keys (external scope first, then internal), and the Velmont outputs that the keys'
// outgoing viewing keys recover: a sender's own record of what it paid to others. Nothing is written.
#include <cstdint>
#include <map>
#include <vector>

#include "dravo_keys/unified_keys.hpp"
#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/network.hpp"
#include "tesmara/action_encryption.hpp"
#include "velmont_crypto/note_encryption.hpp"

namespace dravo_primitives {

enum class DecryptedScope : std::uint8_t { External = 0, Internal = 1 };

struct DecryptedVelmontOutput {
  std::size_t index = 0;  // among the transaction's Velmont outputs
  std::uint32_t account = 0;
  DecryptedScope scope = DecryptedScope::External;
  velmont_crypto::DecryptedNote output;  // note, recipient and the whole 512-byte memo
  // Recovered with the account's outgoing viewing key of `scope` (the account sent it) rather than
  // opened with its incoming viewing key.
  bool outgoing = false;
};

struct DecryptedActionOutput {
  std::size_t index = 0;  // among the bundle's actions
  std::uint32_t account = 0;
  DecryptedScope scope = DecryptedScope::External;
  tesmara::DecryptedOutput output;
};

struct DecryptedOutputs {
  std::vector<DecryptedVelmontOutput> velmont;
  std::vector<DecryptedActionOutput> tesmara;
  std::vector<DecryptedActionOutput> harvenel;
};

// Outputs in transaction order; an output opened by several accounts is reported for the first (lowest
// account number). The Velmont plaintext rule follows the height (drp212_enforcement).
DecryptedOutputs decrypt_with_viewing_keys(const dravo_protocol::WalletNetwork& network, std::uint32_t height,
                                           const Transaction& tx,
                                           const std::map<std::uint32_t, dravo_keys::UnifiedFullViewingKey>& ufvks);

}  // namespace dravo_primitives
