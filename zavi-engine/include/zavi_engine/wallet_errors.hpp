#pragma once
// Why the BTC wallet's fee helpers, owner keys, input selection and block scan refuse. Each kind's
// message is the text the one-shot reply and the session protocol have always shown.
#include <string>
#include <string_view>

#include "brelm_token_primitives/private_pool_rule.hpp"
#include "brelm_token_primitives/token_key_error.hpp"
#include "brelm_token_primitives/witness_tree_error.hpp"
#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "brelm_zavi/btc_keys.hpp"
#include "brelm_zavi/errors.hpp"
#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/service_carrier.hpp"
#include "brelm_zavi/service_operations.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "norla_chain/serialization/error.hpp"
#include "norla_chain/serialization/io_error.hpp"
#include "platform/error_kinds.hpp"
#include "platform/hex.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/frame_error.hpp"
#include "zavi_engine/input_error.hpp"
#include "zavi_engine/light_headers.hpp"
#include "zavi_engine/scan_steps.hpp"

namespace zavi_engine {

// Carrier fees and the choice of fee notes.
namespace fee_error {
// The fee of a size and count does not fit 64 bits.
struct Overflow {
  static constexpr std::string_view kName = "Overflow";
  std::string message() const { return "fee overflow"; }
};
// The values of the notes considered do not fit 64 bits.
struct NoteSum {
  static constexpr std::string_view kName = "NoteSum";
  std::string message() const { return "private BRELM balance overflow"; }
};
// No note, or the eight largest do not cover their own fee.
struct Insufficient {
  static constexpr std::string_view kName = "Insufficient";
  std::string message() const { return "insufficient private BRELM to pay the BTC network fee"; }
};
}  // namespace fee_error
using FeeError = platform::ErrorKinds<fee_error::Overflow, fee_error::NoteSum, fee_error::Insufficient>;

// The two owner keys of a seed.
namespace owner_key_error {
// A step of the account derivation failed; the text is the BIP-32 library's.
struct Derivation {
  static constexpr std::string_view kName = "Derivation";
  brelm_zavi::BtcKeyError error{};
  std::string message() const;
};
// Both chains gave the same key hash.
struct Duplicate {
  static constexpr std::string_view kName = "Duplicate";
  std::string message() const { return "duplicate public wallet owners"; }
};
}  // namespace owner_key_error
using OwnerKeyError = platform::ErrorKinds<owner_key_error::Derivation, owner_key_error::Duplicate>;

// The choice of an owner's unspent outputs for a target.
namespace btc_input_error {
struct Overflow {
  static constexpr std::string_view kName = "Overflow";
  std::string message() const { return "BTC wallet input overflow"; }
};
// Sixteen outputs, or all of them, fall short of the target.
struct Insufficient {
  static constexpr std::string_view kName = "Insufficient";
  std::string message() const { return "insufficient spendable BTC or too many inputs"; }
};
// The keys' owners are not the wallet state's public account.
struct WrongAccount {
  static constexpr std::string_view kName = "WrongAccount";
  std::string message() const { return "wrong public account"; }
};
}  // namespace btc_input_error
using BtcInputError =
    platform::ErrorKinds<btc_input_error::WrongAccount, btc_input_error::Overflow, btc_input_error::Insufficient>;

// Opening the wallet state and bringing it through the block stream.
namespace scan_error {
struct OwnerKeys {
  static constexpr std::string_view kName = "OwnerKeys";
  OwnerKeyError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "OwnerKeys(" + error.debug() + ")"; }
};
// The embedded genesis block is not hex, does not read as a block, or is not the policy's chain.
struct GenesisHex {
  static constexpr std::string_view kName = "GenesisHex";
  platform::HexError error;
  std::string message() const { return std::string(error.message()); }
};
struct GenesisBlock {
  static constexpr std::string_view kName = "GenesisBlock";
  norla_chain::SerializationError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "GenesisBlock(" + error.debug() + ")"; }
};
struct Genesis {
  static constexpr std::string_view kName = "Genesis";
  std::string message() const { return "unexpected BTC wallet genesis"; }
};
// A scanned block whose header does not read.
struct BlockHeader {
  static constexpr std::string_view kName = "BlockHeader";
  HeaderReadError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "BlockHeader(" + error.debug() + ")"; }
};
// The built-in policy does not compile, or its SPV view does not open.
struct Policy {
  static constexpr std::string_view kName = "Policy";
  brelm_zavi::BtcSpvError error;
  std::string message() const { return error.message(); }
};
struct BrelmKeys {
  static constexpr std::string_view kName = "BrelmKeys";
  brelm_token_primitives::TokenKeyError error;
  std::string message() const { return error.message(); }
};
// A block whose parent is not the tip reached so far.
struct Branch {
  static constexpr std::string_view kName = "Branch";
  std::string message() const { return "active branch changed while reading blocks"; }
};
struct CountField {
  static constexpr std::string_view kName = "CountField";
  norla_chain::SerializationError error;
  std::string message() const { return error.message(); }
};
// No transaction, or more than the bytes left could hold.
struct Count {
  static constexpr std::string_view kName = "Count";
  std::string message() const { return "invalid block transaction count"; }
};
struct Transaction {
  static constexpr std::string_view kName = "Transaction";
  norla_chain::IoError error;
  std::string message() const { return error.message; }
};
// A service publication or a deposit before the SPV view and deposit key are there.
struct MissingServiceState {
  static constexpr std::string_view kName = "MissingServiceState";
  std::string message() const { return "missing BTC service state"; }
};
// A Bitcoin service transaction that does not decode, exceeds the block's budget or is refused by the
// SPV view.
struct Service {
  static constexpr std::string_view kName = "Service";
  carrier::CarrierError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Service(" + error.debug() + ")"; }
};
// A credited deposit whose message or deposit transaction does not read.
struct DepositMessage {
  static constexpr std::string_view kName = "DepositMessage";
  brelm_zavi::ProofWireError error{};
  std::string message() const {
    return "invalid private BTC deposit envelope: " + std::string(brelm_zavi::name(error));
  }
};
struct DepositOutpoint {
  static constexpr std::string_view kName = "DepositOutpoint";
  brelm_zavi::TxReadError error{};
  std::string message() const {
    return "invalid private BTC deposit envelope: " + std::string(brelm_zavi::name(error));
  }
};
struct DepositRight {
  static constexpr std::string_view kName = "DepositRight";
  DepositScanError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "DepositRight(" + error.debug() + ")"; }
};
// The Harvenel actions of a transaction do not scan.
struct Harvenel {
  static constexpr std::string_view kName = "Harvenel";
  carrier::CarrierError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Harvenel(" + error.debug() + ")"; }
};
// The Brelm note tree refuses a transaction's commitments.
struct BrelmNotes {
  static constexpr std::string_view kName = "BrelmNotes";
  brelm_token_primitives::WitnessTreeError error;
  std::string message() const { return error.message(); }
};
struct Fee {
  static constexpr std::string_view kName = "Fee";
  FeeError error;
  std::string message() const { return error.message(); }
};
// A private pool carrier that is not a version 6 transaction with one zero-value output funded by
// Harvenel alone.
struct PoolCarrierShape {
  static constexpr std::string_view kName = "PoolCarrierShape";
  std::string message() const { return "expected only one zero-value BTC output and Harvenel funding"; }
};
struct PoolFeeFloor {
  static constexpr std::string_view kName = "PoolFeeFloor";
  std::string message() const { return "insufficient BRELM fee for BTC envelope"; }
};
struct PoolExpiry {
  static constexpr std::string_view kName = "PoolExpiry";
  std::string message() const { return "BTC and BRELM carrier expiry must match"; }
};
struct PoolFee {
  static constexpr std::string_view kName = "PoolFee";
  std::string message() const { return "BTC private pool fee must match the native BRELM carrier"; }
};
// A private pool operation before the SPV view is there.
struct PoolInactive {
  static constexpr std::string_view kName = "PoolInactive";
  std::string message() const { return "BTC private pool is inactive"; }
};
struct PrivatePool {
  static constexpr std::string_view kName = "PrivatePool";
  brelm_token_primitives::PrivatePoolError error;
  std::string message() const { return error.message(); }
};
// An OP_RETURN output whose private pool push does not read.
struct PoolWire {
  static constexpr std::string_view kName = "PoolWire";
  brelm_zavi::PoolWireError error{};
  std::string message() const { return "invalid BTC private transaction: " + std::string(brelm_zavi::name(error)); }
};
// An OP_RETURN output whose transfer push does not read.
struct TransferWire {
  static constexpr std::string_view kName = "TransferWire";
  brelm_zavi::TransferWireError error{};
  std::string message() const { return brelm_zavi::message(error); }
};
struct CarrierFeeOrExpiry {
  static constexpr std::string_view kName = "CarrierFeeOrExpiry";
  std::string message() const { return "invalid confirmed BTC carrier fee or expiry"; }
};
// The chain's transfer rule refuses a public transfer.
struct Transfer {
  static constexpr std::string_view kName = "Transfer";
  brelm_zavi::BtcError error{};
  std::string message() const { return brelm_zavi::message(error); }
};
struct TrailingBytes {
  static constexpr std::string_view kName = "TrailingBytes";
  std::string message() const { return "trailing bytes after block"; }
};
struct MerkleRoot {
  static constexpr std::string_view kName = "MerkleRoot";
  std::string message() const { return "transactions do not match the bRelm block header"; }
};
// The stream: a byte that does not arrive, a frame refused, a hex line that does not decode.
struct Input {
  static constexpr std::string_view kName = "Input";
  InputError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Input(" + error.debug() + ")"; }
};
struct Frame {
  static constexpr std::string_view kName = "Frame";
  FrameError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Frame(" + error.debug() + ")"; }
};
struct BlockHex {
  static constexpr std::string_view kName = "BlockHex";
  platform::HexError error;
  std::string message() const { return std::string(error.message()); }
};
// A coinbase-only frame whose parent is not the tip reached so far.
struct FrameParent {
  static constexpr std::string_view kName = "FrameParent";
  std::string message() const { return "unexpected private scan parent"; }
};
// The stream ended its blocks at another tip than the caller's.
struct Tip {
  static constexpr std::string_view kName = "Tip";
  std::string message() const { return "unexpected Brelm tip"; }
};
}  // namespace scan_error
using ScanError = platform::ErrorKinds<
    scan_error::OwnerKeys, scan_error::GenesisHex, scan_error::GenesisBlock, scan_error::Genesis,
    scan_error::BlockHeader, scan_error::Policy, scan_error::BrelmKeys, scan_error::Branch, scan_error::CountField,
    scan_error::Count,
    scan_error::Transaction, scan_error::MissingServiceState, scan_error::Service,
    scan_error::DepositMessage, scan_error::DepositOutpoint, scan_error::DepositRight, scan_error::Harvenel,
    scan_error::BrelmNotes, scan_error::Fee, scan_error::PoolCarrierShape, scan_error::PoolFeeFloor,
    scan_error::PoolExpiry, scan_error::PoolFee, scan_error::PoolInactive, scan_error::PrivatePool,
    scan_error::PoolWire, scan_error::TransferWire, scan_error::CarrierFeeOrExpiry, scan_error::Transfer,
    scan_error::TrailingBytes, scan_error::MerkleRoot, scan_error::Input, scan_error::Frame, scan_error::BlockHex,
    scan_error::FrameParent, scan_error::Tip>;

}  // namespace zavi_engine
