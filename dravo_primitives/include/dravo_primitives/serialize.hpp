#pragma once
// The consensus encoding of transactions of every version and of their per-pool parts.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dravo_primitives/io.hpp"
#include "dravo_primitives/transaction.hpp"

namespace dravo_primitives {

// ---- transparent ----
[[nodiscard]] IoResult<std::optional<TransparentBundle>> read_transparent_part(Reader& r);
// Two zero counts for no bundle.
[[nodiscard]] IoStatus write_transparent_part(const TransparentBundle* bundle, Sink& s);
// The debug list of a script's operations: "[Ok(...), Err(...)]".
std::string script_debug(std::span<const std::uint8_t> script);

// ---- Mulvec ----
[[nodiscard]] IoResult<std::optional<mulvec::Bundle>> read_mulvec_bundle(Reader& r, TxVersion version);
[[nodiscard]] IoStatus write_mulvec_bundle(const mulvec::Bundle* bundle, Sink& s);

// ---- Velmont ----
struct V4VelmontParts {
  std::int64_t value_balance = 0;
  std::vector<velmont_crypto::SpendDescription> spends;
  std::vector<velmont_crypto::OutputDescription> outputs;
};
[[nodiscard]] IoResult<V4VelmontParts> read_v4_velmont_parts(Reader& r, bool has_velmont);
[[nodiscard]] IoResult<std::optional<VelmontBundle>> finish_v4_velmont_bundle(Reader& r, bool has_velmont,
                                                                             V4VelmontParts parts);
[[nodiscard]] IoResult<velmont_crypto::SpendDescription> read_v4_spend(Reader& r);
[[nodiscard]] IoResult<velmont_crypto::OutputDescription> read_v4_output(Reader& r);
void write_v4_spend(const velmont_crypto::SpendDescription& d, Sink& s);
void write_v4_output(const velmont_crypto::OutputDescription& d, Sink& s);
[[nodiscard]] IoResult<std::optional<VelmontBundle>> read_v5_velmont_bundle(Reader& r);
// The cv encodings of the spends, then of the outputs, with one shared inversion.
std::vector<Bytes32> velmont_cv_encodings(const VelmontBundle& b);
[[nodiscard]] IoStatus write_v5_velmont_bundle(const VelmontBundle* bundle, Sink& s);

// The note-plaintext rule at a height: Off before Worsel, GracePeriod for 32256 blocks, then On.
velmont_crypto::Drp212Enforcement drp212_enforcement(const dravo_protocol::WalletNetwork& network,
                                                     std::uint32_t height);

// ---- Tesmara and Harvenel ----
// The bundle version a slot carries under a branch; none where the slot must be empty.
std::optional<tesmara::BundleVersion> slot_bundle_version(BranchId branch, tesmara::ValuePool slot);
// Why the parts read for a Tesmara or Harvenel bundle do not make a bundle of their version.
struct BundlePartsError {
  enum class Kind : std::uint8_t { NonCanonicalProofSize, UnrepresentableFlags };
  Kind kind = Kind::UnrepresentableFlags;
  std::size_t expected = 0;  // NonCanonicalProofSize
  std::size_t actual = 0;
  // "Tesmara proof has non-canonical length {actual}; expected {expected} bytes", or
  // "bundle flags are not representable under the bundle's value pool and protocol version".
  std::string text() const;
  friend bool operator==(const BundlePartsError&, const BundlePartsError&) = default;
};
// Assembles a bundle from its parts (`actions` not empty): under V2 and V3 the proof must be exactly
// 2720 + 2272 bytes per action, then the flags must be representable under the version. The reader
// turns a refusal into invalid data carrying its text.
[[nodiscard]] platform::Result<ActionBundle, BundlePartsError> bundle_from_parts(
    std::vector<tesmara::Action<tesmara::Signature>> actions, tesmara::Flags flags, std::int64_t value_balance,
    const tesmara::Anchor& anchor, tesmara::Authorized authorization, tesmara::BundleVersion bundle_version);
// Invalid data carrying the refusal's text.
IoError bundle_parts_error_to_io(const BundlePartsError& e);
[[nodiscard]] IoResult<std::optional<ActionBundle>> read_action_bundle(Reader& r,
                                                                      std::optional<tesmara::BundleVersion> version);
[[nodiscard]] IoStatus write_action_bundle(const ActionBundle* bundle, Sink& s);
// The same bundle from its fields already split from their encoding, as a transaction that was read keeps
// them: every check of the reader, in its order, with its refusals (`actions` not empty, each from
// action_from_fields). No encoding is written or read again.
[[nodiscard]] IoResult<tesmara::Action<tesmara::Signature>> action_from_fields(
    const Bytes32& cv_net, const Bytes32& nf, const Bytes32& rk, const Bytes32& cmx,
    const tesmara::TransmittedNoteCiphertext& note, const std::array<std::uint8_t, 64>& spend_auth_sig);
[[nodiscard]] IoResult<ActionBundle> action_bundle_from_fields(std::vector<tesmara::Action<tesmara::Signature>> actions,
                                                               std::uint8_t flags_byte, std::int64_t value_balance,
                                                               const Bytes32& anchor, std::vector<std::uint8_t> proof,
                                                               const std::array<std::uint8_t, 64>& binding_sig,
                                                               std::optional<tesmara::BundleVersion> version);
// Refuses a present bundle that is not of protocol version V3.
[[nodiscard]] IoStatus write_action_bundle_v6(const ActionBundle* bundle, Sink& s);

// ---- transactions ----
// One transaction from the reader's position; the branch applies to the versions before V5.
[[nodiscard]] IoResult<Transaction> read_transaction(Reader& r, BranchId consensus_branch_id);
[[nodiscard]] IoResult<Transaction> read_transaction(std::span<const std::uint8_t> bytes, BranchId consensus_branch_id);

[[nodiscard]] IoStatus write_transaction(const TransactionData& tx, Sink& s);
[[nodiscard]] IoResult<std::vector<std::uint8_t>> transaction_to_bytes(const TransactionData& tx);
[[nodiscard]] IoResult<std::size_t> transaction_encoded_size(const TransactionData& tx);
// Freezes contents with their id (the legacy double SHA-256, or the digest tree from V5 on).
[[nodiscard]] IoResult<Transaction> compute_txid(TransactionData tx);

}  // namespace dravo_primitives
