#pragma once
// Token notes of the private BTC pool and the builder of the Harvenel-type token bundles that carry them:
// an account's notes found in a BTC spend (with nullifiers and tree positions), and a payer's spends and
// outputs checked and turned into a configured bundle builder of the pool library.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brelm_token_primitives/btc_spend.hpp"
#include "brelm_token_primitives/token_bundle_error.hpp"
#include "brelm_token_primitives/token_keys.hpp"
#include "platform/result.hpp"
#include "tesmara/builder.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/note.hpp"
#include "tesmara/tree.hpp"

namespace brelm_token_primitives {

// One note of an account: the decrypted note, its nullifier under the account keys, its tree position.
struct TokenNoteRecord {
  tesmara::Note note;
  Bytes32 nullifier{};
  std::uint32_t position = 0;
};

// The account's notes in one spend; the bundle's actions take first_position, first_position + 1, ... in
// action order ("out-of-range token note position" past 2^32 - 1). The readers' messages pass through.
[[nodiscard]] platform::Result<std::vector<TokenNoteRecord>, TokenBundleError> token_notes_in_spend(
    const tesmara::FullViewingKey& keys, std::span<const std::uint8_t> spend, std::uint32_t first_position);
// The same from a 32-byte token key or a 64-byte wallet seed.
[[nodiscard]] platform::Result<std::vector<TokenNoteRecord>, TokenBundleError> token_notes_for_secret(
    std::span<const std::uint8_t> secret, std::span<const std::uint8_t> spend, std::uint32_t first_position);
// A canonical base-field element, else "invalid note commitment".
[[nodiscard]] platform::Result<tesmara::ExtractedNoteCommitment, TokenBundleError> decode_token_note_commitment(
    const Bytes32& bytes);

// The token commitment tree as the payment flow holds it.
class TokenTreeState {
 public:
  virtual ~TokenTreeState() = default;
  virtual std::uint64_t size() const = 0;
  // The anchor of new bundles (computed once and kept by the holder).
  [[nodiscard]] virtual platform::Result<tesmara::Anchor, WitnessTreeError> root() const = 0;
  [[nodiscard]] virtual platform::Result<tesmara::MerklePath, WitnessTreeError> path(std::uint32_t position) const = 0;
};

struct TokenOutput {
  Receiver receiver{};  // raw 43-byte Harvenel receiver
  std::uint64_t amount = 0;
};

struct TokenBundleType {
  bool coinbase = false;
  bool require_bundle = false;  // transactional only: two actions even with nothing to spend or pay
};

// A configured builder and the payer's spending key it will be signed with (wiped on release).
struct TokenBundlePlan {
  tesmara::ActionBundleBuilder builder;
  tesmara::SpendingKey spending_key;
  tesmara::FullViewingKey keys;
  std::size_t action_count = 0;
};

// The memo of every token output: 0xF6 then 511 zero bytes.
tesmara::Memo empty_token_memo();

// Messages: "Coinbase bundles have spends disabled, so num_spends must be zero", "invalid token action count
// or tree capacity", "token note mismatch or duplicate spend", "invalid private token receiver", "invalid
// private token output value", the key messages and the tree's and the pool library's texts.
[[nodiscard]] platform::Result<TokenBundlePlan, TokenBundleError> build_token_bundle(std::span<const std::uint8_t> payer_key,
                                                                                const TokenTreeState& tree,
                                                                                std::span<const TokenNoteRecord> spends,
                                                                                std::span<const TokenOutput> outputs,
                                                                                TokenBundleType type);

}  // namespace brelm_token_primitives
