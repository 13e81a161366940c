/*
 * Writes transactions field by field, so that reader and digest tests have input that does not
 * come from the library's own serializer. A chained byte builder appends little-endian integers,
 * length prefixes and filler, and records named offsets on the way. Section writers for the
 * transparent, JoinSplit, Velmont and action parts take their counts from one shape, and a
 * function per format calls them in wire order. Values that must decode as curve points or field
 * elements are really computed, while proofs, signatures and ciphertexts are counting bytes that
 * have the right length but do not verify.
 */
#pragma once
// Hand-assembled transaction bytes of every version, with named offsets of interesting fields.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "dravo_primitives/transaction.hpp"
#include "dravo_primitives/txid.hpp"
#include "marso_curves/ctmul.hpp"
#include "marso_curves/curves.hpp"
#include "tesmara/primitives.hpp"
#include "ternak/scalar.hpp"
#include "velmont_crypto/value.hpp"

namespace dravo_primitives::test {

using Bytes = std::vector<std::uint8_t>;

// Each call appends to b and returns the builder, so a chain reads in wire order.
struct B {
  Bytes b;
  std::map<std::string, std::size_t> marks;

  B& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  B& u32(std::uint32_t v) {
    // Least significant byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  B& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Compact size: one byte below 253, a 253 marker plus two bytes up to 0xFFFF, else a 254 marker
  // plus four. 253 itself becomes FD FD 00. The value must fit in 32 bits, as the last form keeps
  // no more.
  B& cs(std::uint64_t n) {
    if (n < 253) return u8(static_cast<std::uint8_t>(n));
    if (n <= 0xFFFF) {
      u8(253);
      b.push_back(static_cast<std::uint8_t>(n));
      b.push_back(static_cast<std::uint8_t>(n >> 8));
      return *this;
    }
    u8(254);
    return u32(static_cast<std::uint32_t>(n));
  }
  B& raw(std::span<const std::uint8_t> s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // n bytes counting up from `seed`.
  B& fill(std::size_t n, std::uint8_t seed) {
    // The byte wraps after 0xFF, so long fills repeat every 256 bytes; fill(3, 0x51) gives 51 52
    // 53.
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(seed + i));
    return *this;
  }
  B& mark(const std::string& name) {
    // The first offset wins, so a mark set inside a loop names the field of the first element.
    if (!marks.count(name)) marks[name] = b.size();
    return *this;
  }
};

// A personalised BLAKE2b-256, the digest every txid and sighash piece is built from.
inline Bytes32 h(const char (&personal)[17], std::span<const std::uint8_t> data = {}) { return blake2b256(personal, data); }

// A secp256k1 secret key that is k in its last byte.
inline std::array<std::uint8_t, 32> secret(std::uint8_t k) {
  std::array<std::uint8_t, 32> s{};
  s[31] = k;
  return s;
}

// Little-endian encoding of k, small enough to be a canonical field element, unlike arbitrary
// filler.
inline Bytes32 small_base(std::uint8_t k) {
  Bytes32 b{};
  b[0] = k;
  return b;
}

// k times the generator, so the bytes decode as a point on the curve; different small k give
// different points.
inline Bytes32 moravi_point(std::uint64_t k) {
  return tesmara::tesmara_point_to_bytes_vartime(
      marso_curves::moravi_point_mul(marso_curves::moravi_generator(), marso_curves::Fq::from_u64(k)));
}

// A commitment to value v with trapdoor r. The spend writers also use it for rk, where all that
// matters is a valid point encoding.
inline Bytes32 ternak_cv(std::uint64_t v, std::uint64_t r) {
  return velmont_crypto::velmont_value_commitment_to_bytes(velmont_crypto::value_commitment(
      velmont_crypto::NoteValue::from_raw(v), velmont_crypto::ValueCommitTrapdoor(ternak::ternak_scalar_from_u64(r))));
}

// The Ternak identity: y = 1, sign bit clear.
inline Bytes32 ternak_identity() { return small_base(1); }
inline Bytes ternak_identity_vec() {
  const auto b = ternak_identity();
  return Bytes(b.begin(), b.end());
}

// Counts for each section. The defaults describe a transaction with every section empty.
struct Shape {
  std::size_t vin = 0, vout = 0;
  std::size_t joinsplits = 0;
  std::size_t spends = 0, outputs = 0;
  std::int64_t value_balance = 0;  // Velmont
  std::size_t tesmara = 0, harvenel = 0;
};

inline void transparent(B& b, const Shape& s) {
  b.mark("vin").cs(s.vin);
  for (std::size_t i = 0; i < s.vin; ++i) {
    // The hash filler and the index both depend on i, so no two inputs spend the same outpoint.
    b.fill(32, static_cast<std::uint8_t>(0x11 + i)).u32(static_cast<std::uint32_t>(i));
    // The mark is on the length byte; the script itself starts one byte later.
    b.mark("script_sig").cs(3).fill(3, 0x51);
    b.u32(0xFFFFFFFE);
  }
  b.mark("vout").cs(s.vout);
  for (std::size_t i = 0; i < s.vout; ++i) {
    b.mark("tx_out_value").u64(1000 + i);
    // With value and prefix this makes an output of 8 + 1 + 25 = 34 bytes.
    b.cs(25).fill(25, 0x76);
  }
}

inline void joinsplits(B& b, const Shape& s, bool groth) {
  b.mark("js_count").cs(s.joinsplits);
  for (std::size_t i = 0; i < s.joinsplits; ++i) {
    b.mark("vpub_old").u64(5).mark("vpub_new").u64(7);
    b.fill(32 * 9, static_cast<std::uint8_t>(i));
    // The proof system decides the length: 192 bytes for Groth16, 296 otherwise. One description
    // is therefore 1698 or 1802 bytes long.
    b.mark("js_proof").fill(groth ? 192 : 296, 0x40);
    b.fill(601 * 2, 0x33);
  }
  // These 96 closing bytes belong to the whole list and are absent when the count is zero.
  if (s.joinsplits) b.fill(32, 0x77).fill(64, 0x78);
}

// In v4 each spend carries its own anchor, proof and signature. The v5 layout shares one anchor
// and moves proofs and signatures behind all descriptions.
inline void v4_spend(B& b, std::size_t i) {
  b.mark("spend_cv").raw(ternak_cv(10 + i, 3 + i));
  b.mark("spend_anchor").raw(small_base(7));
  b.mark("spend_nf").fill(32, static_cast<std::uint8_t>(0xA0 + i));
  b.mark("spend_rk").raw(ternak_cv(1, 99 + i));
  b.mark("spend_proof").fill(192, 0x21);
  b.mark("spend_sig").fill(64, 0x22);
}

inline void v4_output(B& b, std::size_t i) {
  b.mark("output_cv").raw(ternak_cv(20 + i, 5 + i));
  b.mark("output_cmu").raw(small_base(static_cast<std::uint8_t>(9 + i)));
  b.fill(32, 0x31).mark("enc").fill(580, 0x32).fill(80, 0x34);
  b.mark("output_proof").fill(192, 0x35);
}

inline void v5_velmont(B& b, const Shape& s) {
  b.mark("velmont").cs(s.spends);
  for (std::size_t i = 0; i < s.spends; ++i) {
    b.mark("spend_cv").raw(ternak_cv(10 + i, 3 + i));
    b.mark("spend_nf").fill(32, static_cast<std::uint8_t>(0xA0 + i));
    b.mark("spend_rk").raw(ternak_cv(1, 99 + i));
  }
  b.cs(s.outputs);
  for (std::size_t i = 0; i < s.outputs; ++i) {
    b.mark("output_cv").raw(ternak_cv(20 + i, 5 + i));
    b.mark("output_cmu").raw(small_base(static_cast<std::uint8_t>(9 + i)));
    b.fill(32, 0x31).mark("enc").fill(580, 0x32).fill(80, 0x34);
  }
  // An empty bundle is just its two zero counts, without balance, anchor or binding signature.
  if (s.spends + s.outputs == 0) return;
  b.mark("velmont_vb").u64(static_cast<std::uint64_t>(s.value_balance));
  // The anchor is shared by the spends, so a bundle with outputs alone leaves it out.
  if (s.spends) b.mark("velmont_anchor").raw(small_base(7));
  // Separate loops keep the wire order: all spend proofs, then all spend signatures, then all
  // output proofs.
  for (std::size_t i = 0; i < s.spends; ++i) b.mark("spend_proof").fill(192, 0x21);
  for (std::size_t i = 0; i < s.spends; ++i) b.mark("spend_sig").fill(64, 0x22);
  for (std::size_t i = 0; i < s.outputs; ++i) b.mark("output_proof").fill(192, 0x35);
  b.mark("velmont_binding").fill(64, 0x23);
}

// One action slot; `p` prefixes the marks ("tes_" or "har_").
inline void action_slot(B& b, std::size_t n, std::uint8_t flags, const std::string& p) {
  b.mark(p + "count").cs(n);
  for (std::size_t i = 0; i < n; ++i) {
    b.mark(p + "cv").raw(moravi_point(3 + i));
    b.mark(p + "nf").raw(small_base(static_cast<std::uint8_t>(40 + i)));
    b.mark(p + "rk").raw(moravi_point(50 + i));
    b.mark(p + "cmx").raw(small_base(static_cast<std::uint8_t>(60 + i)));
    b.mark(p + "epk").raw(moravi_point(70 + i));
    b.mark(p + "enc").fill(580, 0x41).fill(80, 0x42);
  }
  // An empty slot is the single count byte.
  if (n == 0) return;
  b.mark(p + "flags").u8(flags);
  b.mark(p + "vb").u64(12345);
  b.mark(p + "anchor").raw(small_base(0x2A));
  // The proof length depends on the action count: 4992 bytes for one action, 7264 for two.
  b.mark(p + "proof").cs(2720 + 2272 * n).fill(2720 + 2272 * n, 0x51);
  for (std::size_t i = 0; i < n; ++i) b.mark(p + "sig").fill(64, 0x52);
  b.mark(p + "binding").fill(64, 0x53);
}

inline Bytes mulvec_tx(std::uint32_t n, const Shape& s, std::map<std::string, std::size_t>* marks = nullptr) {
  B b;
  b.u32(n);
  transparent(b, s);
  b.mark("lock_time").u32(0x01020304);
  // Version 1 ends at the lock time; the JoinSplit list exists from version 2 on.
  if (n >= 2) joinsplits(b, s, false);
  if (marks) *marks = b.marks;
  return b.b;
}

inline Bytes v3_tx(const Shape& s, std::map<std::string, std::size_t>* marks = nullptr) {
  B b;
  b.u32(0x80000003).u32(kV3VersionGroupId);
  transparent(b, s);
  b.u32(0x01020304).u32(700);
  joinsplits(b, s, false);
  if (marks) *marks = b.marks;
  return b.b;
}

inline Bytes v4_tx(const Shape& s, std::map<std::string, std::size_t>* marks = nullptr) {
  B b;
  b.u32(0x80000004).u32(kV4VersionGroupId);
  transparent(b, s);
  b.u32(0x01020304).u32(800);
  // Written even without spends or outputs, so a caller can make a nonzero balance with no
  // descriptions behind it. A negative balance goes out in two's complement.
  b.mark("velmont_vb").u64(static_cast<std::uint64_t>(s.value_balance));
  b.cs(s.spends);
  for (std::size_t i = 0; i < s.spends; ++i) v4_spend(b, i);
  b.cs(s.outputs);
  for (std::size_t i = 0; i < s.outputs; ++i) v4_output(b, i);
  joinsplits(b, s, true);
  // The binding signature comes after the JoinSplits, not next to the Velmont descriptions, and
  // only if there are any.
  if (s.spends + s.outputs) b.mark("velmont_binding").fill(64, 0x23);
  if (marks) *marks = b.marks;
  return b.b;
}

inline Bytes v5_tx(std::uint32_t branch, const Shape& s, std::map<std::string, std::size_t>* marks = nullptr) {
  B b;
  // From v5 on, branch, lock time and expiry precede the transparent part; v3 and v4 put lock time
  // and expiry after it.
  b.u32(0x80000005).u32(kV5VersionGroupId).mark("branch").u32(branch).u32(0x01020304).u32(900);
  transparent(b, s);
  v5_velmont(b, s);
  action_slot(b, s.tesmara, 3, "tes_");
  if (marks) *marks = b.marks;
  return b.b;
}

inline Bytes v6_tx(std::uint32_t branch, const Shape& s, std::map<std::string, std::size_t>* marks = nullptr) {
  B b;
  b.u32(0x80000006).u32(kV6VersionGroupId).mark("branch").u32(branch).u32(0x01020304).u32(1000);
  transparent(b, s);
  v5_velmont(b, s);
  action_slot(b, s.tesmara, 3, "tes_");
  // The second slot has the same layout as the first; its prefix keeps the two sets of marks
  // apart.
  action_slot(b, s.harvenel, 7, "har_");
  if (marks) *marks = b.marks;
  return b.b;
}

inline constexpr std::uint32_t kNu5 = 0xC2D6D0B4, kNu6 = 0xC8E71055, kNu6_2 = 0x5437F330, kNu6_3 = 0x37A5165B,
                               kNu7 = 0x77190AD9, kWorsel = 0xE9FF75A6;

}  // namespace dravo_primitives::test
