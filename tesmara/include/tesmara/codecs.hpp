#pragma once
// Small codecs of the family's transaction format that the wallet's reader and writer call one
// field group at a time: the transparent bundle and JoinSplit writers (the header fragment reader is in
// branch.hpp; the Velmont description codecs are the transaction library's).
#include <array>
#include <cstdint>
#include <vector>

#include "reddsa/reddsa.hpp"
#include "tesmara/bundle.hpp"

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

}  // namespace tesmara
