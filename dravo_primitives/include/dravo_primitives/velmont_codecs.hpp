#pragma once
// The Velmont descriptions' codecs over the action pool's byte reader and sinks, for the field-group
// readers and writers: the pool libraries themselves do not depend on each other.
#include "tesmara/bundle.hpp"
#include "ternak/scalar.hpp"
#include "velmont_crypto/builder.hpp"
#include "velmont_crypto/value.hpp"

namespace dravo_primitives {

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

// A Velmont spend description in the version-4 layout (384 bytes): the Velmont library's record.
using VelmontSpendDescriptionV4 = velmont_crypto::SpendDescription;
// cv must be a point not of small order ("invalid cv", invalid input), the anchor a canonical field
// element ("base value not a valid field element", invalid input), rk a point ("verification key is
// invalid", invalid data); the nullifier, proof and signature are raw bytes.
[[nodiscard]] tesmara::IoResult<VelmontSpendDescriptionV4> read_velmont_spend_v4(tesmara::ByteReader& r);

}  // namespace dravo_primitives
