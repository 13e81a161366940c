#pragma once
// Trial decryption of many outputs of one pool with many prepared incoming viewing keys in one call: each
// ephemeral key is decoded and prepared once (one field inversion for all of them where the pool's decoding
// needs one), each key is tried only on the outputs no earlier key opened, and the shared secrets of one key
// take one field inversion together. The call runs on the calling thread; spreading batches over threads is
// the caller's business.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "dravo_note_encryption/note_encryption.hpp"

namespace dravo_note_encryption::batch {

template <class Decrypted>
struct BatchEntry {
  Decrypted output;
  std::size_t key_index;  // position of the key that opened it in the caller's list
};

template <class Domain, class Output>
struct BatchItem {
  Domain domain;
  Output output;
};

using VelmontBatchItem = BatchItem<VelmontDomain, VelmontOutput>;
using TesmaraBatchItem = BatchItem<TesmaraDomain, TesmaraOutput>;
using VelmontBatchEntry = std::optional<BatchEntry<VelmontDecryptedOutput>>;
using TesmaraBatchEntry = std::optional<BatchEntry<TesmaraDecryptedOutput>>;

// One entry per output, in output order: the first key in the caller's order that opens it, or none.
std::vector<VelmontBatchEntry> trial_decrypt_batch(std::span<const VelmontPreparedIvk> ivks,
                                                   std::span<const VelmontBatchItem> outputs);
std::vector<TesmaraBatchEntry> trial_decrypt_batch(std::span<const TesmaraPreparedIvk> ivks,
                                                   std::span<const TesmaraBatchItem> outputs);

}  // namespace dravo_note_encryption::batch
