#pragma once
// The byte-level half of zAVI carriers, shared by the node and the session engine: push limits, the
// service carrier script (tags 0x02, 0x08, 0x09), the summary the per-block publication budget charges,
// the Bitcoin outpoint a deposit proves and the mempool key of a deposit right.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "brelm_zavi/tagged_hash.hpp"
#include "brelm_zavi/withdrawal.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace brelm_zavi {

namespace service_carrier_error {
// A zAVI push that does not read or is too long.
struct InvalidScript {
  static constexpr std::string_view kName = "InvalidScript";
  std::string message() const { return "invalid service carrier script"; }
};
// No header, deposit or withdrawal push.
struct Ineligible {
  static constexpr std::string_view kName = "Ineligible";
  std::string message() const { return "ineligible service carrier"; }
};
struct InvalidHeaders {
  static constexpr std::string_view kName = "InvalidHeaders";
  std::string message() const { return "invalid Bitcoin headers"; }
};
struct InvalidDeposit {
  static constexpr std::string_view kName = "InvalidDeposit";
  std::string message() const { return "invalid Bitcoin deposit encoding"; }
};
// A withdrawal payload that does not read.
struct Withdrawal {
  static constexpr std::string_view kName = "Withdrawal";
  WithdrawalMessageError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Withdrawal { " + error.debug() + " }"; }
};
}  // namespace service_carrier_error
// Why a service carrier script or its payload does not read.
using ServiceCarrierError = platform::ErrorKinds<
    service_carrier_error::InvalidScript, service_carrier_error::Ineligible, service_carrier_error::InvalidHeaders,
    service_carrier_error::InvalidDeposit, service_carrier_error::Withdrawal>;

namespace deposit_right_entry_error {
// Shorter than its two 32-byte fields.
struct Length {
  static constexpr std::string_view kName = "Length";
  std::string message() const { return "invalid BTC private transaction: Length"; }
};
}  // namespace deposit_right_entry_error
// Why a deposit-right entry of a private-pool proof has no mempool key.
using DepositRightEntryError = platform::ErrorKinds<deposit_right_entry_error::Length>;

inline constexpr std::size_t kMaxTransferPush = 2160;
inline constexpr std::size_t kMaxHeaderPush = 12807;
inline constexpr std::size_t kMaxPoolPush = 32768;
inline constexpr std::size_t kMaxServicePush = 1'001'073;
inline constexpr std::size_t kMaxServiceScript = 1'001'079;

// A header batch is summarised by its anchor (the first header's parent, display order); deposits and
// withdrawal messages by their size and the Merkle hashes they make the node check.
struct SizeSummary {
  std::size_t payload_length = 0;
  std::size_t merkle_work = 0;
  friend bool operator==(const SizeSummary&, const SizeSummary&) = default;
};
using ServiceSummary = std::variant<Hash32, SizeSummary>;

[[nodiscard]] platform::Result<ServiceSummary, ServiceCarrierError> summarize_service_payload(std::span<const std::uint8_t> payload);

// One block's service publications, started empty for every block and charged in block order. A header
// batch whose anchor is not the SPV tip the block began with relays a fork, which must travel alone.
struct ServiceBlockBudget {
  std::size_t size_summaries = 0;
  std::size_t bytes = 0;        // saturating
  std::size_t merkle_work = 0;  // saturating
  bool header_batch = false;
  bool fork_relay = false;
};
inline constexpr std::size_t kMaxBlockPublications = 8;
inline constexpr std::size_t kMaxBlockMerkleWork = 192;
inline constexpr std::size_t kMaxBlockServiceBytes = 131'072;

namespace service_budget_error {
// A fork relay beside a deposit or withdrawal, in either order.
struct ForkRelayNotAlone {
  static constexpr std::string_view kName = "ForkRelayNotAlone";
  std::string message() const { return "a Bitcoin fork relay must be separate from deposit proofs"; }
};
// Publications not allowed, or more than eight already charged.
struct PublicationLimit {
  static constexpr std::string_view kName = "PublicationLimit";
  std::string message() const { return "Bitcoin service publication limit"; }
};
// A deposit or withdrawal past the count, its push, the block's bytes or its Merkle work.
struct SizeBudget {
  static constexpr std::string_view kName = "SizeBudget";
  std::string message() const { return "Bitcoin deposit count, bytes or Merkle work exceeds block budget"; }
};
// A second header batch.
struct HeaderBatchLimit {
  static constexpr std::string_view kName = "HeaderBatchLimit";
  std::string message() const { return "Bitcoin header batch limit"; }
};
}  // namespace service_budget_error

// Which of the block's publication rules a publication breaks.
using ServiceBudgetError =
    platform::ErrorKinds<service_budget_error::ForkRelayNotAlone, service_budget_error::PublicationLimit,
                         service_budget_error::SizeBudget, service_budget_error::HeaderBatchLimit>;

// Charges one publication, or refuses it with the rule it breaks and leaves the budget unchanged.
[[nodiscard]] platform::Status<ServiceBudgetError> charge_block_budget(ServiceBlockBudget& budget, bool allowed,
                                                                       const ServiceSummary& summary,
                                                                       const Hash32& spv_tip);
// The pushed data (tag included) of a carrier output script: "invalid service carrier script" or
// "ineligible service carrier".
[[nodiscard]] platform::Result<Bytes, ServiceCarrierError> parse_service_carrier_script(std::span<const std::uint8_t> script);

// The id is `bitcoin_txid`'s (the witness-free serialization), never the wtxid.
// The outpoint (display-order id, index unchanged) of output `vout` of a raw Bitcoin transaction.
[[nodiscard]] TxResult<BitcoinOutpoint> outpoint_from_raw_tx(std::span<const std::uint8_t> raw_tx, std::uint32_t vout);

// The mempool key of a deposit-right entry of a private-pool proof (at least 64 bytes: two 32-byte
// fields; the second is hashed). Shorter entries: "invalid BTC private transaction: Length".
[[nodiscard]] platform::Result<Hash32, DepositRightEntryError> deposit_right_mempool_key(std::span<const std::uint8_t> entry);

}  // namespace brelm_zavi
