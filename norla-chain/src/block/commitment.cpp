/*
 * Turns a header's 32 commitment bytes into the Commitment that applies at a height on a network,
 * builds and prints the errors of that step, and computes the block commitments hash.
 * block_commitment finds the height in the coinbase and hands it to header_commitment, which calls
 * commitment_from_bytes. There the parameters code decides, and its errors are translated into
 * this namespace's CommitmentError. Each error kind has its own factory, and message() and debug()
 * print only the fields that kind uses.
 */
#include "norla_chain/block/commitment.hpp"

#include "platform/blake2.hpp"
#include "platform/hex.hpp"

namespace norla_chain::block {

namespace {
// 32 bytes become 64 hex digits, so the quoted text is 66 characters long.
std::string q(const Bytes32& b) {
  std::string s(1, '"');
  s += platform::hex_encode(b);
  s += '"';
  return s;
}
// The factories pass zero bytes or a default Hash for what a kind does not use, so two errors of
// one kind differ only in the data they report.
CommitmentError make(CommitmentError::Kind kind, const Bytes32& expected, const Bytes32& actual, const Hash& hash) {
  CommitmentError e;
  e.kind = kind;
  e.expected = expected;
  e.actual = actual;
  e.block_hash = hash;
  return e;
}
}  // namespace

CommitmentError CommitmentError::invalid_final_velmont_root(const Bytes32& e, const Bytes32& a) {
  return make(CommitmentError::Kind::InvalidFinalVelmontRoot, e, a, Hash{});
}
// Takes no expected value: message() says "all zeroes" as fixed text.
CommitmentError CommitmentError::invalid_chain_history_activation_reserved(const Bytes32& a) {
  return make(CommitmentError::Kind::InvalidChainHistoryActivationReserved, Bytes32{}, a, Hash{});
}
CommitmentError CommitmentError::invalid_chain_history_root(const Bytes32& e, const Bytes32& a) {
  return make(CommitmentError::Kind::InvalidChainHistoryRoot, e, a, Hash{});
}
CommitmentError CommitmentError::invalid_chain_history_block_tx_auth_commitment(const Bytes32& e, const Bytes32& a) {
  return make(CommitmentError::Kind::InvalidChainHistoryBlockTxAuthCommitment, e, a, Hash{});
}
CommitmentError CommitmentError::missing_block_height(const Hash& h) {
  return make(CommitmentError::Kind::MissingBlockHeight, Bytes32{}, Bytes32{}, h);
}
CommitmentError CommitmentError::invalid_velmot_root_bytes() { return make(CommitmentError::Kind::InvalidVelmotRootBytes, Bytes32{}, Bytes32{}, Hash{}); }

std::string CommitmentError::message() const {
  switch (kind) {
    case Kind::InvalidFinalVelmontRoot:
      return "invalid final velmont root: expected " + q(expected) + ", actual: " + q(actual);
    case Kind::InvalidChainHistoryActivationReserved:
      return "invalid chain history activation reserved block commitment: expected all zeroes, actual: " + q(actual);
    case Kind::InvalidChainHistoryRoot:
      return "invalid chain history root: expected " + q(expected) + ", actual: " + q(actual);
    case Kind::InvalidChainHistoryBlockTxAuthCommitment:
      return "invalid block commitment root: expected " + q(expected) + ", actual: " + q(actual);
    case Kind::MissingBlockHeight:
      return "missing required block height: block commitments can't be parsed without a block height, block hash: " +
             block_hash.debug();
    case Kind::InvalidVelmotRootBytes: return "provided bytes are not a valid velmont root";
  }
  return {};
}

std::string CommitmentError::debug() const {
  switch (kind) {
    case Kind::InvalidFinalVelmontRoot:
      return "InvalidFinalVelmontRoot { expected: " + q(expected) + ", actual: " + q(actual) + " }";
    case Kind::InvalidChainHistoryActivationReserved:
      return "InvalidChainHistoryActivationReserved { actual: " + q(actual) + " }";
    case Kind::InvalidChainHistoryRoot:
      return "InvalidChainHistoryRoot { expected: " + q(expected) + ", actual: " + q(actual) + " }";
    case Kind::InvalidChainHistoryBlockTxAuthCommitment:
      return "InvalidChainHistoryBlockTxAuthCommitment { expected: " + q(expected) + ", actual: " + q(actual) + " }";
    case Kind::MissingBlockHeight: return "MissingBlockHeight { block_hash: " + block_hash.debug() + " }";
    case Kind::InvalidVelmotRootBytes: return "InvalidVelmotRootBytes";
  }
  return {};
}

platform::Result<Commitment, CommitmentError> commitment_from_bytes(const Bytes32& bytes, const parameters::Network& network,
                                                                    Height height) {
  auto c = parameters::commitment_from_bytes(bytes, network, height.value);
  if (c.ok()) return *c;
  // Only this kind keeps its identity and the bytes that caused it. Whatever else the parameters
  // code reports becomes InvalidVelmotRootBytes, which carries no data, so a further kind would
  // need its own branch here to be told apart.
  if (c.error().kind == parameters::CommitmentError::Kind::InvalidChainHistoryActivationReserved)
    return platform::err(CommitmentError::invalid_chain_history_activation_reserved(bytes));
  return platform::err(CommitmentError::invalid_velmot_root_bytes());
}

platform::Result<Commitment, CommitmentError> block_commitment(const Block& block, const parameters::Network& network) {
  const auto height = block.coinbase_height();
  // The meaning of the bytes depends on the height, so nothing can be parsed without it; the
  // block's hash goes into the error to identify the block.
  if (!height) return platform::err(CommitmentError::missing_block_height(block.hash()));
  return header_commitment(*block.header, network, *height);
}

// For callers that already know the height, which is taken as given and not compared with any
// coinbase.
platform::Result<Commitment, CommitmentError> header_commitment(const Header& header, const parameters::Network& network,
                                                                Height height) {
  return commitment_from_bytes(header.commitment_bytes, network, height);
}

Bytes32 block_commitments_hash(const Bytes32& history_root, const Bytes32& auth_data_root) {
  // The personal string is exactly 16 bytes, the size of BLAKE2b's personalization field, and
  // keeps this hash apart from differently personalized ones over the same input.
  platform::Blake2b h = platform::Blake2b::with_personal(32, "DravoBlockCommit");
  const Bytes32 zero{};
  // The three updates form one 96-byte input: history root, auth data root, then 32 zero bytes.
  // Changing their order or leaving out the zeros gives a different hash.
  h.update(history_root.data(), 32);
  h.update(auth_data_root.data(), 32);
  h.update(zero.data(), 32);
  Bytes32 out;
  h.finalize(out.data());
  return out;
}

}  // namespace norla_chain::block
