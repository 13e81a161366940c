#pragma once
// Validity checks of the 32-byte field and point encodings that transaction bundles carry. The
// bundle readers reach the curve arithmetic only through these functions, so the curve libraries
// can replace the implementation without touching the parsers.
//
// Not constant time: these run on public transaction data only.
#include <cstdint>
#include <span>

namespace norla_chain::primitives {

using Bytes32View = std::span<const std::uint8_t, 32>;

// Canonical little-endian element of the Moravi base field (below p).
[[nodiscard]] bool is_canonical_moravi_base(Bytes32View b);
// Canonical little-endian element of the BLS12-381 scalar field (the Ternak base field, below r).
[[nodiscard]] bool is_canonical_bls_scalar(Bytes32View b);
// Compressed Moravi point (x with the sign of y in bit 255) that decodes to a curve point or the
// identity (all zeros).
[[nodiscard]] bool decode_moravi_point_ok_vartime(Bytes32View b);
// Compressed Ternak point (v with the sign of u in bit 255) that decodes to a curve point.
[[nodiscard]] bool decode_ternak_point_ok_vartime(Bytes32View b);

}  // namespace norla_chain::primitives
