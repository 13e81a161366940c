// Message pieces, messages, hash and commitment domains of the Corvantile chip.
#include "vird2_gadgets/corvantile/message.hpp"

#include <string>

#include "platform/panic.hpp"

namespace vird2_gadgets::corvantile {

using vird2_proofs::RegionHandle;

// Witnesses message pieces, gathers them into messages, and hashes or commits to those messages in
// a circuit. A field value or a group of sub-pieces becomes a MessagePiece, pieces become a
// CorvantileMessage, and a domain turns that message into a point plus its running sums. The
// commitment adds a blinding multiple to the hash, and the short form keeps only the x coordinate.
// A message carries the chip it was built with, and each domain method panics through this check
// when that chip differs from its own. Layout failures come back as error results, while broken
// size rules panic.
void assert_same_corvantile_chip(const CorvantileChip& left, const CorvantileChip& right) {
  if (!(left == right))
    platform::panic("assertion `left == right` failed\n  left: " + debug(left) + "\n right: " + debug(right));
}

PlonkResult<MessagePiece> from_field_elem(const CorvantileChip& chip, Layouter& layouter, const Value<Fp>& v,
                                          std::size_t num_words) {
  auto cell = layouter.lay_out_region("message piece", [&](RegionHandle& r) {
    return r.put_advice("witness message piece", chip.config.witness_pieces, 0, [&] { return v; });
  });
  if (!cell.ok()) return platform::err(std::move(cell).error());
  // The strict bound keeps a piece below 255 bits. The test runs after the cell has been assigned,
  // so a layout error is reported before an oversized piece panics.
  if (num_words * kWordBits >= 255) platform::panic("assertion failed: num_words * K < F::NUM_BITS as usize");
  return MessagePiece{std::move(cell).value(), num_words};
}

// Sub-pieces are packed little-endian: each one is weighted by two to the total width of those
// before it. Widths 4 and 6 give weights 1 and 16 and a total of 10 bits. Only values enter this
// sum; no gate relating the piece to its sub-pieces is added here.
PlonkResult<MessagePiece> from_subpieces(const CorvantileChip& chip, Layouter& layouter,
                                         std::span<const RangeConstrained> subpieces) {
  BRELM_ASSERT(!subpieces.empty() && subpieces.size() <= 4, "a piece is built from 1 to 4 sub-pieces");
  Value<Fp> acc = Value<Fp>::known(Fp::zero());
  std::size_t bits = 0;
  for (std::size_t i = 0; i < subpieces.size(); ++i) {
    // Shifting a 64-bit one by 64 or more is undefined, so this must come before the weight. The
    // last sub-piece may still carry the total past 64, because its own width is added afterwards.
    if (i > 0 && bits >= 64) platform::panic("assertion failed: bits < 64");
    const Fp weight = Fp::from_u64(std::uint64_t{1} << bits);
    acc = acc + subpieces[i].value.map([&](const Fp& v) { return v * weight; });
    bits += subpieces[i].num_bits;
  }
  if (bits % kWordBits != 0)
    platform::panic("assertion `left == right` failed\n  left: " + std::to_string(bits % kWordBits) +
                    "\n right: 0");
  return from_field_elem(chip, layouter, acc, bits / kWordBits);
}

CorvantileMessage from_pieces(const CorvantileChip& chip, std::vector<MessagePiece> pieces) {
  std::size_t words = 0;
  for (const MessagePiece& p : pieces) words += p.num_words;
  // The limit is exclusive: a message of exactly kMaxWords words panics.
  if (words >= kMaxWords)
    platform::panic("assertion failed: pieces.iter().map(|piece| piece.num_words()).sum::<usize>() < MAX_WORDS");
  return CorvantileMessage{chip, std::move(pieces)};
}

PlonkResult<std::pair<ecc::GadgetNonIdPoint, std::vector<RunningSum>>> CorvantileHashDomain::hash_to_point(
    Layouter& layouter, const CorvantileMessage& message) const {
  assert_same_corvantile_chip(chip, message.chip);
  // The qualification is needed because the unqualified name would find this member function
  // instead of the free one.
  auto h = corvantile::hash_to_point(chip, layouter, q, message);
  if (!h.ok()) return platform::err(std::move(h).error());
  HashToPoint out = std::move(h).value();
  return std::pair{ecc::GadgetNonIdPoint{ecc_chip, std::move(out.point)}, std::move(out.running_sums)};
}

// The result is hash(message) plus r_scalar times the fixed base r. The layouter receives the
// multiplication first, then the hash, then the addition, so swapping the calls changes the region
// order. The running sums come from the hash alone.
PlonkResult<std::pair<ecc::GadgetPoint, std::vector<RunningSum>>> CorvantileCommitDomain::commit(
    Layouter& layouter, const CorvantileMessage& message, const ecc::GadgetScalarFixed& r_scalar) const {
  assert_same_corvantile_chip(m.chip, message.chip);
  const ecc::GadgetFixedBaseFull base{m.ecc_chip, r};
  auto blind = base.mul(layouter, r_scalar);
  if (!blind.ok()) return platform::err(std::move(blind).error());
  auto h = m.hash_to_point(layouter, message);
  if (!h.ok()) return platform::err(std::move(h).error());
  auto [point, zs] = std::move(h).value();
  auto sum = point.add(layouter, blind.value().first);
  if (!sum.ok()) return platform::err(std::move(sum).error());
  return std::pair{std::move(sum).value(), std::move(zs)};
}

CorvantileCommitDomain commit_domain_new(const CorvantileChip& chip, const ecc::EccChip& ecc_chip,
                                         TesmaraCommitDomains d) {
  const auto id = static_cast<std::uint8_t>(d);
  // The fixed base index is the domain id with its lowest bit flipped: id 0 takes base 1, and id 1
  // takes base 0. The hash domain keeps the id unchanged, so renumbering any of these enums breaks
  // the pairing.
  return {CorvantileHashDomain::make(chip, ecc_chip, static_cast<CircuitHashDomain>(id)),
          ecc::EccFixedBases::full_width(static_cast<std::uint8_t>(id ^ 1u))};
}

PlonkResult<std::pair<AssignedCell<Fp>, std::vector<RunningSum>>> CorvantileCommitDomain::short_commit(
    Layouter& layouter, const CorvantileMessage& message, const ecc::GadgetScalarFixed& r_scalar) const {
  assert_same_corvantile_chip(m.chip, message.chip);
  auto c = commit(layouter, message, r_scalar);
  if (!c.ok()) return platform::err(std::move(c).error());
  auto [point, zs] = std::move(c).value();
  // The x cell may hold an unevaluated fraction, so it is evaluated to give a plain Fp cell. If
  // the sum is the identity, stored as (0, 0), the result is zero.
  return std::pair{vird2_proofs::value_assigned_evaluate(point.inner.x), std::move(zs)};
}

}  // namespace vird2_gadgets::corvantile
