#pragma once
// zAVI transactions: how a Brelm transaction carrying a "ZAVI" push after OP_RETURN is recognised and
// sorted (service carriers, fee-paying envelopes, rejections) and the conflict keys by which the mempool and
// the block checks keep two transactions from consuming one zAVI resource. The byte-level carrier code
// (scripts, payload summaries) lives in brelm_zavi/service_carrier.hpp.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "brelm_zavi/bitcoin_headers.hpp"
#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/service_carrier.hpp"
#include "brelm_zavi/tagged_hash.hpp"
#include "norla_state/zavi/transaction_error.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "platform/result.hpp"

namespace norla_state::zavi {

using brelm_zavi::BitcoinOutpoint;
using brelm_zavi::Bytes;
using brelm_zavi::Hash32;
using norla_chain::transaction::Transaction;

using brelm_zavi::kMaxHeaderPush;
using brelm_zavi::kMaxPoolPush;
using brelm_zavi::kMaxServicePush;
using brelm_zavi::kMaxServiceScript;
using brelm_zavi::kMaxTransferPush;
using brelm_zavi::parse_service_carrier_script;
using brelm_zavi::ServiceSummary;
using brelm_zavi::SizeSummary;
using brelm_zavi::summarize_service_payload;

struct NoZavi {
  friend bool operator==(const NoZavi&, const NoZavi&) = default;
};
struct Rejection {
  std::string message;
};
struct UtxoTransfer {
  brelm_zavi::UtxoTransferPayload payload;
};
struct HeaderPublication {
  Bytes script;
};
struct ServicePublication {
  Bytes script;
};
struct PrivatePoolOp {
  brelm_zavi::PrivatePoolPayload payload;
  std::size_t payload_length = 0;  // the pushed data length, for the fee floor
};
using ZaviEnvelope = std::variant<NoZavi, Rejection, UtxoTransfer, HeaderPublication, ServicePublication, PrivatePoolOp>;

// Tags 0..3 in this order.
struct ZaviConflictKey {
  enum class Kind : std::uint8_t { BitcoinOutpoint = 0, Spent = 1, DepositRight = 2, Headers = 3 };
  Kind kind = Kind::Headers;
  Hash32 id{};                 // the txid (display order) of an outpoint, or the 32-byte identifier
  std::uint32_t vout = 0;      // outpoints only
  static ZaviConflictKey outpoint(const BitcoinOutpoint& o) { return {Kind::BitcoinOutpoint, o.txid, o.vout}; }
  static ZaviConflictKey spent(const Hash32& id) { return {Kind::Spent, id, 0}; }
  static ZaviConflictKey deposit_right(const Hash32& id) { return {Kind::DepositRight, id, 0}; }
  static ZaviConflictKey headers() { return {Kind::Headers, {}, 0}; }
  friend bool operator==(const ZaviConflictKey&, const ZaviConflictKey&) = default;
  friend auto operator<=>(const ZaviConflictKey&, const ZaviConflictKey&) = default;
};

struct ServiceCarrier {
  Bytes script;
  ServiceSummary summary;
};

// What the state's private-pool proof reader yields for the mempool keys: the nullifiers of the private
// notes spent and the deposit-right entries (each at least 64 bytes: two 32-byte fields).
struct PrivatePoolProofKeys {
  std::vector<Hash32> nullifiers;
  std::vector<Bytes> deposit_rights;
};
using PrivatePoolProofReader =
    std::function<platform::Result<PrivatePoolProofKeys, ZaviConflictKeyError>(std::span<const std::uint8_t> proof)>;
// The node's reader: the proof bytes are a BTC spend, read (not verified) by the token library the session
// engine builds them with; its refusals pass through unchanged.
[[nodiscard]] platform::Result<PrivatePoolProofKeys, ZaviConflictKeyError> read_private_pool_proof(
    std::span<const std::uint8_t> proof);
const PrivatePoolProofReader& private_pool_proof_reader();

std::optional<ServiceCarrier> service_carrier_of(const Transaction& tx);
std::optional<ServiceSummary> service_publication_summary(const Transaction& tx);
bool has_service_carrier(const Transaction& tx);

ZaviEnvelope classify_zavi_transaction(const Transaction& tx);
// Passes when the payload expiry is nonzero and equals the transaction's nonzero expiry height.
[[nodiscard]] platform::Status<CarrierExpiryError> check_carrier_expiry(const Transaction& tx, std::uint32_t payload_expiry);

[[nodiscard]] platform::Result<std::vector<Hash32>, ZaviConflictKeyError> deposit_right_mempool_keys(
    const brelm_zavi::PrivatePoolPayload& payload, const PrivatePoolProofReader& reader);
[[nodiscard]] platform::Result<std::vector<ZaviConflictKey>, ZaviConflictKeyError> zavi_conflict_keys(
    const Transaction& tx, const PrivatePoolProofReader& reader);
// The tag 0x08 payload of a service carrier's script, parsed. The message borrows from `payload`, so the
// record only moves.
struct DirectDeposit {
  Bytes payload;
  brelm_zavi::DepositMessage message;
  DirectDeposit(Bytes p, brelm_zavi::DepositMessage m) : payload(std::move(p)), message(std::move(m)) {}
  DirectDeposit(DirectDeposit&&) = default;
  DirectDeposit& operator=(DirectDeposit&&) = default;
  DirectDeposit(const DirectDeposit&) = delete;
  DirectDeposit& operator=(const DirectDeposit&) = delete;
};
[[nodiscard]] platform::Result<DirectDeposit, ZaviEnvelopeError> direct_deposit_of(const Transaction& tx);

bool is_utxo_transfer(const Transaction& tx);
bool is_pool_or_service_op(const Transaction& tx, bool enabled);
bool is_service_publication(const Transaction& tx);
// The Bitcoin headers of a service carrier's output script (its "ZAVI" 0x02 push), or the refusal: the
// decode error's kind name, or "missing SPV BTC payload" when the script has no such push.
[[nodiscard]] platform::Result<std::vector<brelm_zavi::HeaderBytes>, std::string> parse_header_publication_payload(
    std::span<const std::uint8_t> script);
bool is_valid_header_publication(const Transaction& tx);

}  // namespace norla_state::zavi
