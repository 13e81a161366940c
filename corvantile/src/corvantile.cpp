/*
 * Packs bit strings into 10-bit words, hashes the words to curve points and builds commitments and
 * tree hashes from them. A domain supplies the starting point Q. Each word w then turns the
 * accumulator into 2 Acc + S(w), either step by step here or through the precomputed tables when
 * the domain is built in and the message has 1 to 52 words. An exceptional addition makes the hash
 * absent, which travels beside the value as a flag of 0 rather than as an error. Commitments add a
 * multiple of the blinding point R to the hash and carry the same flag. The tree functions pack
 * two children and a level into one message and count an absent hash as 0.
 */
#include "corvantile/corvantile.hpp"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "corvantile/tables.hpp"
#include "generated_constants.hpp"
#include "once.hpp"
#include "marso_curves/ctmul.hpp"
#include "marso_curves/ctmul_affine.hpp"
#include "marso_curves/msm.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace corvantile {
namespace {

MoraviAffine load(const StoredAffine& s) noexcept {
  return {Fp::from_mont(s.x), Fp::from_mont(s.y)};
}

const MoraviPoint kIdentity{};

}  // namespace

std::span<const MoraviAffine, kWordCount> s_table() noexcept {
  // A function-local static is initialised once even when several threads arrive together, so the
  // returned span can be shared without a lock.
  static const std::array<MoraviAffine, kWordCount> table = [] {
    std::array<MoraviAffine, kWordCount> t{};
    for (std::size_t j = 0; j < kWordCount; ++j) t[j] = load(generated::kS[j]);
    return t;
  }();
  return table;
}

MoraviAffine stored_q(TableDomain d) {
  if (d >= generated::kQ.size()) ::platform::panic("index out of bounds: the len is 3 but the index is " + std::to_string(d));
  return load(generated::kQ[d]);
}

MoraviAffine stored_r(std::size_t i) {
  if (i >= generated::kR.size()) ::platform::panic("index out of bounds: the len is 2 but the index is " + std::to_string(i));
  return load(generated::kR[i]);
}

// The index of a matching string doubles as its TableDomain, so kTableDomainStrings and
// generated::kQ must keep the same order. Setting it is what lets hash_to_point choose the tables.
HashDomain new_hash_domain(std::string_view domain) {
  for (std::size_t i = 0; i < kTableDomainStrings.size(); ++i)
    if (domain == kTableDomainStrings[i]) {
      const auto d = static_cast<TableDomain>(i);
      return {d, moravi_point_from_affine(stored_q(d))};
    }
  // With no table index, hash_to_point and hash_many take the stepwise walk from this derived Q.
  return {std::nullopt, moravi_hash_to_curve(kQPrefix)(domain)};
}

// The suffixes are added here, so callers pass base strings: "dravo:Tesmara-NoteCommit" given
// twice yields "dravo:Tesmara-NoteCommit-M" and "dravo:Tesmara-NoteCommit-r", which both match
// stored points. The two bases may differ, and each is looked up separately.
CommitDomain new_commit_domain(std::string_view hash_domain, std::string_view blinding_domain) {
  const std::string m = std::string(hash_domain) + "-M";
  const std::string r = std::string(blinding_domain) + "-r";
  CommitDomain cd{new_hash_domain(m), {}};
  for (std::size_t i = 0; i < kBlindingStrings.size(); ++i)
    if (r == kBlindingStrings[i]) {
      cd.r = moravi_point_from_affine(stored_r(i));
      return cd;
    }
  cd.r = moravi_hash_to_curve(r)(std::string_view{});
  return cd;
}

void Message::push_bit(bool b) {
  if (bits_ >= kMaxBits) ::platform::panic("message is longer than K * C bits");
  // Bits fill a word from its least significant end: bit 23 goes to bit 3 of word 2. The OR relies
  // on the unused bits still being zero.
  words_[bits_ / kWordBits] |= static_cast<std::uint16_t>(static_cast<unsigned>(b) << (bits_ % kWordBits));
  ++bits_;
}

// A word's worth of bits at a time: a note's message is 1,086 bits, pushed for every commitment.
void Message::push_bits(std::uint64_t v, std::size_t bits) {
  // bits_ never exceeds kMaxBits, so the subtraction cannot wrap. In the bit-wise form, positions
  // from 64 up are pushed as zeros because shifting v that far would be undefined.
  if (bits > 64 || bits > kMaxBits - bits_) {  // the bit-wise form panics where the message fills
    for (std::size_t i = 0; i < bits; ++i) push_bit(i < 64 && ((v >> i) & 1));
    return;
  }
  // Each round fills at most the rest of the current word. With 8 bits already held, pushing a
  // byte puts its low 2 bits at the top of word 0 and the other 6 at the bottom of word 1.
  while (bits > 0) {
    const std::size_t at = bits_ % kWordBits;
    const std::size_t take = std::min(bits, kWordBits - at);
    words_[bits_ / kWordBits] |= static_cast<std::uint16_t>((v & ((std::uint64_t{1} << take) - 1)) << at);
    v >>= take;  // take <= 10
    bits -= take;
    bits_ += take;
  }
}

void Message::push_fp(const Fp& x) {
  const marso_curves::Bytes32 b = x.to_bytes();
  // 31 whole bytes and 7 bits of the last make 255 bits; the top bit of the encoding is dropped,
  // so the next field starts right after bit 254.
  for (std::size_t i = 0; i < 31; ++i) push_bits(b[i], 8);
  push_bits(b[31], 7);
}

void Message::push_bytes(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) push_bits(byte, 8);
}

[[gnu::flatten]] FlaggedPoint hash_to_point_stepwise(const MoraviPoint& q, std::span<const std::uint16_t> words) {
  const auto s = s_table();
  MoraviPoint acc = q;
  Choice present = Choice::from_bit(1);
  for (std::uint16_t w : words) {
    if (w >= kWordCount) ::platform::panic("index out of bounds: the len is 1024 but the index is " + std::to_string(w));
    const MoraviAffine& sa = s[w];
    // Once a step has failed, the identity replaces the accumulator in each later step. The loop
    // still runs over the remaining words, and present can only go from 1 to 0.
    const MoraviPoint a = point_conditional_select(kIdentity, acc, present);
    acc = marso_curves::moravi_point_add_mixed(marso_curves::moravi_point_double(a), sa);
    // Acc = 0, Acc = +-S(w) (equal x, compared without inverting Z) and 2 Acc = -S(w) (the mixed addition
    // gives the identity exactly for that sum: the group has prime order, so 2 Acc is never 0 otherwise).
    const Choice exceptional =
        a.is_identity() | sa.is_identity() | a.x.ct_eq(sa.x * a.z.square()) | acc.is_identity();
    present = present & !exceptional;
  }
  return {acc, present.unwrap_u8()};
}

namespace {
// x of a point through the constant-time inversion; the identity (Z = 0 inverts to 0) gives 0.
Fp x_ct(const MoraviPoint& p) noexcept { return p.x * p.z.invert().value.square(); }
}  // namespace

FlaggedPoint commit_ct(const CommitDomain& d, const Message& m, const Fq& r) noexcept {
  const FlaggedPoint h = hash_to_point_ct(d.m, m);
  // The blinding term is computed and added even when the hash is absent; the select below then
  // replaces the sum with the identity, with no branch on the flag here.
  const MoraviPoint c = marso_curves::moravi_point_add_ct(h.point, marso_curves::moravi_point_mul(d.r, r));
  return {point_conditional_select(kIdentity, c, Choice::from_bit(h.present)), h.present};
}

FlaggedFp commit_x_ct(const CommitDomain& d, const Message& m, const Fq& r) noexcept {
  const FlaggedPoint c = commit_ct(d, m, r);
  return {x_ct(c.point), c.present};
}

FlaggedPoint hash_to_point(const HashDomain& d, const Message& m) {
  const auto words = m.words();
  // An empty message has no table row, and one above 52 words runs past the tables, so both take
  // the stepwise walk even in a built-in domain. An empty message therefore hashes to Q itself.
  if (d.table && !words.empty() && words.size() <= kMaxTableWords) return hash_to_point_with_tables(*d.table, words);
  return hash_to_point_stepwise(d.q, words);
}

namespace {
// Masking comes before the conversion, so an absent hash yields x = 0 and not a coordinate of
// whatever point the walk left behind.
FlaggedFp x_of(const FlaggedPoint& p) {
  const MoraviPoint pt = point_conditional_select(kIdentity, p.point, Choice::from_bit(p.present));
  const MoraviAffine a = marso_curves::moravi_point_to_affine(pt);
  return {a.x, p.present};  // the identity converts to (0, 0)
}
}  // namespace

FlaggedFp hash(const HashDomain& d, const Message& m) { return x_of(hash_to_point(d, m)); }

FlaggedPoint commit(const CommitDomain& d, const Message& m, const Fq& r) {
  const FlaggedPoint h = hash_to_point(d.m, m);
  const Choice present = Choice::from_bit(h.present);
  // The hash is masked before the addition so that a failed walk's leftover point is not used. The
  // result needs masking again, since identity + t would otherwise come out as t.
  const MoraviPoint hp = point_conditional_select(kIdentity, h.point, present);
  const MoraviPoint t = marso_curves::moravi_point_mul(d.r, r);
  const MoraviPoint c = marso_curves::moravi_point_add(hp, t);
  return {point_conditional_select(kIdentity, c, present), h.present};
}

FlaggedFp commit_x(const CommitDomain& d, const Message& m, const Fq& r) { return x_of(commit(d, m, r)); }

std::vector<FlaggedFp> hash_many(const HashDomain& d, std::span<const NodeMessage> messages) {
  // Checked before either path is chosen, so a bad word panics with the same message whether or
  // not the domain has tables.
  for (const NodeMessage& msg : messages)
    for (std::uint16_t w : msg)
      if (w >= kWordCount) ::platform::panic("word is not a K-bit value");
  if (messages.empty()) return {};
  if (d.table) {
    // The messages lie back to back, so the whole batch is viewed as one flat run of words,
    // kNodeWords to a message. The empty case has to return earlier because front() needs an
    // element.
    const std::span<const std::uint16_t> words(messages.front().data(), messages.size() * kNodeWords);
    return batch_hash_with_tables(*d.table, words, kNodeWords);
  }
  std::vector<MoraviPoint> points(messages.size());
  std::vector<std::uint8_t> flags(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const FlaggedPoint p = hash_to_point_stepwise(d.q, messages[i]);
    points[i] = point_conditional_select(kIdentity, p.point, Choice::from_bit(p.present));
    flags[i] = p.present;
  }
  std::vector<MoraviAffine> affine(messages.size());
  marso_curves::batch_normalize_vartime<marso_curves::MoraviCurve>(points, affine);
  std::vector<FlaggedFp> out(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) out[i] = {affine[i].x, flags[i]};
  return out;
}

const HashDomain& merkle_crh_domain() {
  static detail::OnceCell<HashDomain> cell;
  return cell.get([] { return new_hash_domain(kMerkleCrhPersonalization); });
}

// The words packed straight from the encodings rather than bit by bit through a Message: every tree hash
// builds one, and the bitwise form cost about a tenth of a tree hash.
NodeMessage merkle_crh_message(std::uint8_t altitude, const Fp& left, const Fp& right) {
  // The 520 bits, least significant first, in nine 64-bit limbs: altitude (10), left (255), right (255).
  std::array<std::uint64_t, 9> bits{};
  // The second line carries the bits that spill into the next limb. It is skipped on a limb
  // boundary, where the shift would be by 64, which is undefined. Limbs are only ORed into, so
  // fields must not overlap.
  auto put = [&bits](std::size_t at, std::uint64_t v) {  // 64 bits of v from bit `at`
    bits[at / 64] |= v << (at % 64);
    if (at % 64 != 0) bits[at / 64 + 1] |= v >> (64 - at % 64);
  };
  auto put_fp = [&put](std::size_t at, const Fp& x) {
    const marso_curves::Bytes32 b = x.to_bytes();
    for (std::size_t i = 0; i < 4; ++i) {
      std::uint64_t limb = 0;
      for (std::size_t j = 0; j < 8; ++j) limb |= static_cast<std::uint64_t>(b[8 * i + j]) << (8 * j);
      // Left occupies bits 10 to 264; a set bit 255 in its encoding would land on bit 265, the
      // first bit of right.
      if (i == 3) limb &= ~(std::uint64_t{1} << 63);  // the low 255 bits
      put(at + 64 * i, limb);
    }
  };
  // An 8-bit altitude leaves bits 8 and 9 zero, so word 0 equals the altitude.
  bits[0] = altitude;
  put_fp(kWordBits, left);
  put_fp(kWordBits + 255, right);
  NodeMessage out{};
  for (std::size_t j = 0; j < kNodeWords; ++j) {
    const std::size_t at = j * kWordBits;
    std::uint64_t v = bits[at / 64] >> (at % 64);
    // A word starting beyond bit 54 of a limb straddles two limbs. Word 6 starts at bit 60 and
    // takes 4 bits from limb 0 and 6 from limb 1; the last, word 51, starts at bit 510 and ends in
    // limb 8.
    if (at % 64 > 64 - kWordBits) v |= bits[at / 64 + 1] << (64 - at % 64);
    out[j] = static_cast<std::uint16_t>(v & (kWordCount - 1));
  }
  return out;
}

Fp tesmara_merkle_combine(std::uint8_t altitude, const Fp& left, const Fp& right) {
  const NodeMessage words = merkle_crh_message(altitude, left, right);
  // Domain 0 is MerkleCRH in TableDomain order, and the 520-bit message is 52 words, the longest
  // the tables cover.
  const FlaggedPoint p = hash_to_point_with_tables(0, words);
  return x_of(p).value;  // an absent hash counts as 0
}

Fp tesmara_path_root(const Fp& leaf, std::span<const Fp, 32> siblings, std::uint32_t position) {
  Fp node = leaf;
  // Bit l of position says which side the node is on at level l: 0 puts it left, 1 right. For
  // position 5 (binary 101) it is the right child at levels 0 and 2 and the left child elsewhere.
  for (std::uint8_t l = 0; l < 32; ++l)
    node = ((position >> l) & 1) == 0 ? tesmara_merkle_combine(l, node, siblings[l])
                                      : tesmara_merkle_combine(l, siblings[l], node);
  return node;
}

const std::vector<Fp>& tesmara_empty_roots() {
  static detail::SpinOnceCell<std::vector<Fp>> cell;
  // Entry 0 is the empty leaf, the value 2, and entry l + 1 hashes entry l with itself at altitude
  // l. That gives 33 entries, the last being the root of an empty tree of depth 32.
  return cell.get([] {
    std::vector<Fp> r;
    r.reserve(4);
    r.push_back(Fp::from_u64(2));
    for (std::uint8_t l = 0; l < 32; ++l) r.push_back(tesmara_merkle_combine(l, r.back(), r.back()));
    return r;
  });
}

FlaggedPoint tesmara_note_commit(std::span<const std::uint8_t, 32> g_d, std::span<const std::uint8_t, 32> pk_d,
                                 std::uint64_t v, const Fp& rho, const Fp& psi, const Fq& rcm) {
  static detail::OnceCell<CommitDomain> cell;
  const CommitDomain& domain = cell.get([] { return new_commit_domain(kNoteCommitPersonalization); });
  // The push order fixes the hash. The fields take 256 + 256 + 64 + 255 + 255 = 1,086 bits, more
  // than 52 words, so commit reaches the stepwise walk although the domain has a table index.
  Message m;
  m.push_bytes(g_d);
  m.push_bytes(pk_d);
  m.push_bits(v, 64);
  m.push_fp(rho);
  m.push_fp(psi);
  return commit(domain, m, rcm);
}

FlaggedFp tesmara_commit_ivk(const Fp& ak_x, const Fp& nk, const Fq& rivk) {
  const CommitDomain domain = new_commit_domain(kCommitIvkPersonalization);
  // Two 255-bit fields make 510 bits, exactly 51 words with no padding.
  Message m;
  m.push_fp(ak_x);
  m.push_fp(nk);
  const FlaggedFp out = commit_x_ct(domain, m, rivk);
  ::platform::secure_wipe(&m, sizeof m);  // the words hold nk
  return out;
}

}  // namespace corvantile
