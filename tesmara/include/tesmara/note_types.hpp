#pragma once
// The 32-byte field-element values that bundles and trees carry: nullifiers and extracted note
// commitments, both canonical little-endian Moravi base-field encodings.
#include "tesmara/primitives.hpp"

namespace tesmara {

template <class Tag>
struct BaseFieldValue {
  Fp inner{};
  static BaseFieldValue from_fp(const Fp& x) noexcept { return BaseFieldValue{x}; }
  [[nodiscard]] static CtOption<BaseFieldValue> from_bytes(const Bytes32& b) noexcept {
    const CtOption<Fp> x = Fp::from_bytes(b);
    return {BaseFieldValue{x.value}, x.present};
  }
  Bytes32 to_bytes() const noexcept { return inner.to_bytes(); }
  static BaseFieldValue conditional_select(const BaseFieldValue& a, const BaseFieldValue& b, Choice c) noexcept {
    return {Fp::conditional_select(a.inner, b.inner, c)};
  }
  friend bool operator==(const BaseFieldValue& a, const BaseFieldValue& b) noexcept { return a.inner == b.inner; }
};

struct NullifierTag;
struct ExtractedNoteCommitmentTag;
using Nullifier = BaseFieldValue<NullifierTag>;
using ExtractedNoteCommitment = BaseFieldValue<ExtractedNoteCommitmentTag>;

}  // namespace tesmara
