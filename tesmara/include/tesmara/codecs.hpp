#pragma once
// Small codecs of the family's transaction format that the wallet's reader and writer call one
// field group at a time: the transparent bundle writer and the reader of one version-4 Velmont spend
// description (the header fragment reader is in branch.hpp).
#include <array>
#include <cstdint>
#include <vector>

#include "reddsa/reddsa.hpp"
#include "tesmara/bundle.hpp"
#include "ternak/scalar.hpp"
#include "velmont_crypto/builder.hpp"
#include "velmont_crypto/value.hpp"

namespace tesmara {

struct TransparentOutPoint {
  Bytes32 hash{};  // as stored
  std::uint32_t index = 0;
  friend bool operator==(const TransparentOutPoint&, const TransparentOutPoint&) = default;
};
struct TransparentTxIn {
  TransparentOutPoint prevout;
  std::vector<std::uint8_t> script_sig;
  std::uint32_t sequence = 0;
  friend bool operator==(const TransparentTxIn&, const TransparentTxIn&) = default;
};
struct TransparentTxOut {
  std::int64_t value = 0;
  std::vector<std::uint8_t> script_pubkey;
  friend bool operator==(const TransparentTxOut&, const TransparentTxOut&) = default;
};
struct TransparentBundle {
  std::vector<TransparentTxIn> vin;
  std::vector<TransparentTxOut> vout;
  friend bool operator==(const TransparentBundle&, const TransparentBundle&) = default;
};

namespace detail {
template <class Sink>
void write_u32(Sink& s, std::uint32_t v) {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  s.write(b);
}
template <class Sink>
void write_u64(Sink& s, std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  s.write(b);
}
}  // namespace detail

// Inputs (count; previous id, index, script_sig with its length, sequence) then outputs (count;
// value, script_pubkey with its length); an absent bundle is two zero counts.
template <class Sink>
[[nodiscard]] IoStatus write_transparent_bundle(const TransparentBundle* t, Sink& s) {
  if (!t) {
    BRELM_TRY_VOID(write_compact_size(s, 0));
    return write_compact_size(s, 0);
  }
  BRELM_TRY_VOID(write_compact_size(s, t->vin.size()));
  for (const auto& in : t->vin) {
    s.write(in.prevout.hash);
    detail::write_u32(s, in.prevout.index);
    BRELM_TRY_VOID(write_compact_size(s, in.script_sig.size()));
    s.write(in.script_sig);
    detail::write_u32(s, in.sequence);
  }
  BRELM_TRY_VOID(write_compact_size(s, t->vout.size()));
  for (const auto& out : t->vout) {
    detail::write_u64(s, static_cast<std::uint64_t>(out.value));
    BRELM_TRY_VOID(write_compact_size(s, out.script_pubkey.size()));
    s.write(out.script_pubkey);
  }
  return {};
}

// The bytes write_transparent_bundle would produce.
[[nodiscard]] IoResult<std::size_t> transparent_bundle_encoded_size(const TransparentBundle* t);

// A version-5 Velmont output without its proof: cv (point encoding), cmu (canonical), the ephemeral
// key, the note ciphertext (580) and the outgoing ciphertext (80).
template <class Sink>
void velmont_output_v5_write(const velmont_crypto::OutputDescription& o, Sink& s) {
  s.write(velmont_crypto::velmont_value_commitment_to_bytes(o.cv));
  s.write(ternak::ternak_base_to_bytes(o.cmu));
  s.write(o.ephemeral_key);
  s.write(o.enc_ciphertext);
  s.write(o.out_ciphertext);
}

// A JoinSplit description of version 2 to 4 transactions; the proof is of the older kind (296
// bytes) or a Groth16 proof (192 bytes).
struct JoinSplitDescription {
  std::uint64_t vpub_old = 0;
  std::uint64_t vpub_new = 0;
  Bytes32 anchor{};
  std::array<Bytes32, 2> nullifiers{};
  std::array<Bytes32, 2> commitments{};
  Bytes32 ephemeral_key{};
  Bytes32 random_seed{};
  std::array<Bytes32, 2> macs{};
  std::vector<std::uint8_t> proof;  // 296 or 192 bytes
  std::array<std::array<std::uint8_t, 601>, 2> ciphertexts{};
};
template <class Sink>
void joinsplit_description_write(const JoinSplitDescription& js, Sink& s) {
  detail::write_u64(s, js.vpub_old);
  detail::write_u64(s, js.vpub_new);
  s.write(js.anchor);
  for (const auto& n : js.nullifiers) s.write(n);
  for (const auto& c : js.commitments) s.write(c);
  s.write(js.ephemeral_key);
  s.write(js.random_seed);
  for (const auto& m : js.macs) s.write(m);
  s.write(js.proof);
  for (const auto& c : js.ciphertexts) s.write(c);
}

// A Velmont spend description in the version-4 layout (384 bytes): the Velmont library's record.
using VelmontSpendDescriptionV4 = velmont_crypto::SpendDescription;
// cv must be a point not of small order ("invalid cv", invalid input), the anchor a canonical field
// element ("base value not a valid field element", invalid input), rk a point ("verification key is
// invalid", invalid data); the nullifier, proof and signature are raw bytes.
[[nodiscard]] IoResult<VelmontSpendDescriptionV4> read_velmont_spend_v4(ByteReader& r);

}  // namespace tesmara
