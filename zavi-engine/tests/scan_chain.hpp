/*
 * Builds blocks linked by hash, and the signed payloads that go in them, in the encodings the
 * scanner reads. A ScanChain starts from the genesis header; each add() rebuilds a coinbase,
 * hashes the transaction ids into a Merkle root, writes the previous hash and that root into a
 * header copy and keeps the result with its tip text. The frame helpers then wrap a stored block
 * for sending. For transfers, owner_of supplies the key, signed_transfer makes the message,
 * fee_for prices it by its size and carrier puts it in a transaction that can be passed to add().
 */
#pragma once
// Fixture chains for the block stream, built in the test on the production genesis header: every block's
// first transaction is the coinbase a coinbase-only frame rebuilds, so each block can be sent as a hex
// line, a 0xF0 frame or (when it holds nothing else) a 0xF1 frame.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"
#include "platform/bip32.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "zavi_engine/envelope.hpp"
#include "zavi_engine/light.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/private_scan.hpp"

namespace zavi_engine::testing {

inline std::vector<std::uint8_t> genesis_block_bytes() {
  // Line breaks at the end of the text are trimmed first because they are not hex digits.
  std::string_view text = norla_chain::block::brelm_genesis_hex();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return platform::hex_decode(text).value();
}

// Parses under Nu7 rules whatever the transaction is, so anything handed to ScanChain::add must be
// readable under that branch.
inline Bytes32 txid_of(const std::vector<std::uint8_t>& tx) {
  norla_chain::SliceReader r(tx);
  return norla_chain::transaction::read_transaction(r, norla_chain::parameters::BranchId::Nu7).value().hash().bytes;
}

struct ScanBlock {
  std::uint32_t height = 0;
  // The header, the transaction count, then the coinbase and the other transactions in Merkle
  // order.
  std::vector<std::uint8_t> bytes;       // the serialized block
  // Filled for every block, but it has no room for further transactions, so it describes the whole
  // block only when the coinbase stands alone.
  std::vector<std::uint8_t> f1_payload;  // header, script length, script, two outputs
  std::string tip;                       // display hex of its hash
};

class ScanChain {
 public:
  // The genesis header stays as the template for later headers, and its hash becomes tips_[0].
  // That entry makes tips_ one longer than blocks_, so tip(h) goes with blocks()[h - 1].
  ScanChain() {
    const auto g = genesis_block_bytes();
    header_.assign(g.begin(), g.begin() + light::kRawHeaderBytes);
    prev_ = platform::sha256d(header_);
    tips_.push_back(platform::hex_encode_reversed(prev_));
  }

  // The next block: its rebuilt coinbase (by default a script pushing the height; two payouts) then `txs`.
  const ScanBlock& add(const std::vector<std::vector<std::uint8_t>>& txs = {}, std::uint64_t reward = 5000,
                       std::vector<std::uint8_t> script = {}) {
    ScanBlock b;
    b.height = static_cast<std::uint32_t>(blocks_.size() + 1);
    // The default is a four-byte push holding the low 16 bits of the height, so height 3 gives 04
    // 03 00 00 00. An empty script selects this default and can't be requested as such.
    if (script.empty())
      script = {0x04, static_cast<std::uint8_t>(b.height), static_cast<std::uint8_t>(b.height >> 8), 0x00, 0x00};
    // Two 28-byte entries, each a little-endian 8-byte amount and 20 more bytes. The first amount
    // is the reward, 5000 being stored as 88 13 and six zeros; the second is 1.
    std::array<std::uint8_t, 56> outs{};
    for (int i = 0; i < 8; ++i) outs[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(reward >> (8 * i));
    outs[8] = 0x11;
    outs[28] = 0x01;
    outs[36] = 0x22;
    const auto coinbase = rebuild_private_scan_coinbase(script, outs, b.height);
    // The coinbase id comes first and the rest follow in the order of txs, the same order in which
    // the bytes are appended below. Changing only one of the two would break the Merkle root.
    std::vector<Bytes32> ids{txid_of(coinbase)};
    for (const auto& t : txs) ids.push_back(txid_of(t));
    // Only the previous hash at bytes 4 to 35, the root at 36 to 67 and the time at 100 to 103
    // change; the other bytes stay those of genesis.
    auto header = header_;
    std::memcpy(header.data() + 4, prev_.data(), 32);
    std::memcpy(header.data() + 36, light::transaction_merkle_root(ids).value().data(), 32);
    const std::uint32_t time = 1'700'000'000u + 150 * b.height;
    std::memcpy(header.data() + 100, &time, 4);
    // Hashed only after all header edits, since this value is both the block's tip and the link
    // the next block writes.
    prev_ = platform::sha256d(header);
    b.bytes = header;
    const std::size_t n = 1 + txs.size();  // CompactSize, below 65536 here
    if (n < 253) {
      b.bytes.push_back(static_cast<std::uint8_t>(n));
    } else {
      // From 253 on the count takes a marker byte and two little-endian bytes, so 253 is written
      // FD FD 00.
      b.bytes.insert(b.bytes.end(), {0xFD, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
    }
    b.bytes.insert(b.bytes.end(), coinbase.begin(), coinbase.end());
    for (const auto& t : txs) b.bytes.insert(b.bytes.end(), t.begin(), t.end());
    b.f1_payload = header;
    // The length is a single byte, so a script passed to add() must not exceed 255 bytes.
    b.f1_payload.push_back(static_cast<std::uint8_t>(script.size()));
    b.f1_payload.insert(b.f1_payload.end(), script.begin(), script.end());
    b.f1_payload.insert(b.f1_payload.end(), outs.begin(), outs.end());
    b.tip = platform::hex_encode_reversed(prev_);
    tips_.push_back(b.tip);
    blocks_.push_back(std::move(b));
    // The reference points into blocks_, so a later add() may invalidate it when the vector grows.
    return blocks_.back();
  }

  const std::vector<ScanBlock>& blocks() const { return blocks_; }
  const std::string& tip(std::size_t height) const { return tips_[height]; }

 private:
  std::vector<std::uint8_t> header_;
  Bytes32 prev_{};
  std::vector<ScanBlock> blocks_;
  std::vector<std::string> tips_;
};

struct Owner {
  KeyHash hash{};
  platform::SecretBytes<32> secret;
  std::array<std::uint8_t, 33> key{};
};

inline Owner owner_of(const std::vector<std::uint8_t>& seed, std::size_t which) {
  auto keys = derive_owner_keys(seed).value();
  // The keys are derived afresh on each call, so the secret can be moved out without affecting
  // another Owner. The index must lie within the derived keys.
  Owner o{keys[which].hash, std::move(keys[which].secret), {}};
  o.key = platform::secp256k1_public_key(o.secret.span()).value();
  return o;
}

inline std::array<std::uint8_t, 64> compact_of(const std::vector<std::uint8_t>& der) {
  // 30 len 02 rlen r 02 slen s; each integer right-aligned in 32 bytes.
  std::array<std::uint8_t, 64> out{};
  // Starts at the first integer's tag, past the two-byte sequence header; der[p + 1] is then that
  // integer's length.
  std::size_t p = 2;
  for (int half = 0; half < 2; ++half) {
    const std::size_t len = der[p + 1];
    const std::uint8_t* v = der.data() + p + 2;
    std::size_t n = len;
    // DER puts a zero byte before an integer whose top bit is set, so a 33-byte value loses its
    // first byte here. A 31-byte value is instead copied one place in, leaving a leading zero.
    while (n > 32) {
      ++v;
      --n;
    }
    std::copy(v, v + n, out.begin() + 32 * half + (32 - n));
    p += 2 + len;
  }
  return out;
}

// A transfer message signed by `signer` for every input.
inline std::vector<std::uint8_t> signed_transfer(const Owner& signer, const std::vector<Bytes32>& inputs,
                                          const std::vector<brelm_zavi::PublicOutput>& outputs, std::uint32_t expiry) {
  brelm_zavi::UtxoTransferPayload p;
  for (const auto& id : inputs) p.inputs.push_back({id, signer.key, {}});
  p.outputs = outputs;
  p.expiry = expiry;
  // The digest is taken while the signature fields in p are empty. The one signature covers the
  // whole transfer, so the same 64 bytes are written straight into the message for each input.
  const Bytes32 digest = brelm_zavi::utxo_transfer_digest(p, brelm_zavi::private_pool_id());
  const auto sig = compact_of(platform::secp256k1_sign_der(signer.secret.span(), digest).value());
  // Input and output counts take one byte each, which limits a message to 255 of either.
  std::vector<std::uint8_t> m{'Z', 'A', 'V', 'I', 0x01, 0x01, static_cast<std::uint8_t>(inputs.size())};
  for (const auto& in : p.inputs) {
    m.insert(m.end(), in.utxo_id.begin(), in.utxo_id.end());
    m.insert(m.end(), in.public_key.begin(), in.public_key.end());
    m.insert(m.end(), sig.begin(), sig.end());
  }
  m.push_back(static_cast<std::uint8_t>(outputs.size()));
  for (const auto& o : outputs) {
    m.insert(m.end(), o.key_hash.begin(), o.key_hash.end());
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<std::uint8_t>(o.amount >> (8 * i)));
  }
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<std::uint8_t>(expiry >> (8 * i)));
  return m;
}

// The fee-paying envelope: one zero-value OP_RETURN output and a Harvenel bundle paying `fee`.
inline std::vector<std::uint8_t> carrier(const std::vector<std::uint8_t>& message, std::int64_t fee, std::uint32_t expiry) {
  tx_fixtures::Rng rng{7};
  norla_chain::transaction::TransactionData d;
  d.version = norla_chain::transaction::TxVersion::v6();
  d.consensus_branch_id = norla_chain::parameters::BranchId::Nu7;
  d.expiry_height = expiry;
  norla_chain::transaction::TransparentBundle t;
  t.vout.push_back(norla_chain::transaction::TxOut{0, wrap_transfer_script(message).value()});
  d.transparent_bundle = t;
  d.harvenel_bundle = tx_fixtures::action_bundle(rng, 2, norla_chain::transaction::ActionPool::Harvenel, 3, norla_chain::transaction::Flags{true, true, true}, fee);
  return tx_fixtures::bytes_of(d);
}

// The fee depends on the message length, so the message has to be finished before this is called
// and the result passed to carrier().
inline std::int64_t fee_for(const std::vector<std::uint8_t>& message) {
  return static_cast<std::int64_t>(carrier_fee(message.size(), 2).value());
}

// Five bytes precede the payload: the tag and a little-endian length, so 300 bytes are announced
// as 2C 01 00 00. Payload offset k is therefore at k + 5 in the frame.
inline std::string frame_of(std::uint8_t tag, const std::vector<std::uint8_t>& payload) {
  std::string f(1, static_cast<char>(tag));
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>(n >> (8 * i)));
  f.append(payload.begin(), payload.end());
  return f;
}
inline std::string full_frame(const ScanBlock& b) { return frame_of(0xF0, b.bytes); }
inline std::string coinbase_frame(const ScanBlock& b) { return frame_of(0xF1, b.f1_payload); }
inline std::string hex_item(const ScanBlock& b) { return platform::hex_encode(b.bytes) + "\n"; }

}  // namespace zavi_engine::testing
