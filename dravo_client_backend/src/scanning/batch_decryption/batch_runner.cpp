/*
 * Turns the shielded outputs of transactions into items for batched trial decryption and supplies
 * the executor and thread count the batches run on. process_transaction works out one Velmont
 * domain from network and height, converts each bundle the transaction has and hands the items to
 * the matching runner. What comes back bundles the runners' receivers with the transaction itself,
 * so results can be matched to it later. Tesmara and Harvenel share one runner type and one
 * conversion, and differ in their keys and note version.
 */
#include "dravo_client_backend/scanning/batch_decryption/batch_runner.hpp"

#include <algorithm>

#include "platform/runtime/data_parallel.hpp"

namespace dravo_client_backend::scan {

Executor data_parallel_executor() {
  return [](Job job) { platform::runtime::data_parallel_arena().enqueue(std::move(job)); };
}

// The floor of 1 is applied before the cast, so a reported concurrency of 0 gives one thread and a
// negative value cannot wrap to a huge unsigned count.
std::size_t data_parallel_threads() {
  return static_cast<std::size_t>(std::max(1, platform::runtime::data_parallel_arena().max_concurrency()));
}

// The key type selects the overload, so both pools can be decrypted through the same function
// name.
std::vector<dravo_note_encryption::batch::VelmontBatchEntry> decrypt_items(
    std::span<const dravo_note_encryption::VelmontPreparedIvk> keys,
    std::span<const dravo_note_encryption::batch::VelmontBatchItem> items) {
  return dravo_note_encryption::batch::trial_decrypt_batch(keys, items);
}
std::vector<dravo_note_encryption::batch::TesmaraBatchEntry> decrypt_items(
    std::span<const dravo_note_encryption::TesmaraPreparedIvk> keys,
    std::span<const dravo_note_encryption::batch::TesmaraBatchItem> items) {
  return dravo_note_encryption::batch::trial_decrypt_batch(keys, items);
}

// Harvenel reuses the action batch size, but gets its own runner because its key set is separate
// and its notes carry another version.
ScanRunners new_scan_runners(const scanning::AccountScanKeys& keys, std::size_t velmont_batch_size,
                             std::size_t action_batch_size, const Executor& executor, std::size_t threads) {
  return ScanRunners{VelmontRunner(velmont_batch_size, keys.velmont, executor, threads),
                     TesmaraRunner(action_batch_size, keys.tesmara, executor, threads),
                     TesmaraRunner(action_batch_size, keys.harvenel, executor, threads)};
}

// Items keep the order of the bundle's outputs, and one domain serves them all because it depends
// on the height alone within a network.
std::vector<VelmontQueuedOutput> velmont_queued_outputs(const dravo_primitives::VelmontBundle& bundle,
                                                        dravo_note_encryption::VelmontDomain domain) {
  std::vector<VelmontQueuedOutput> out;
  out.reserve(bundle.outputs.size());
  for (const auto& o : bundle.outputs) {
    VelmontQueuedOutput q;
    q.domain = domain;
    q.cv = velmont_crypto::velmont_value_commitment_to_bytes(o.cv);
    q.cmu = ternak::ternak_base_to_bytes(o.cmu);
    q.epk = o.ephemeral_key;
    q.enc = o.enc_ciphertext;
    q.out = o.out_ciphertext;
    out.push_back(std::move(q));
  }
  return out;
}

// Unlike the Velmont domain, this one is built afresh for each action, since it contains that
// action's rho; only the note version is common to the bundle.
std::vector<TesmaraQueuedOutput> action_queued_outputs(const dravo_primitives::ActionBundle& bundle,
                                                       tesmara::NoteVersion kind) {
  std::vector<TesmaraQueuedOutput> out;
  out.reserve(bundle.actions().size());
  for (const auto& a : bundle.actions()) {
    TesmaraQueuedOutput q;
    // The action's nullifier is the rho of the note it creates.
    q.domain = dravo_note_encryption::TesmaraDomain{tesmara::Rho::from_nullifier(a.nf), kind};
    q.nf = a.nf.to_bytes();
    q.cmx = a.cmx.to_bytes();
    q.epk = a.encrypted_note.epk_bytes;
    q.cv_net = a.cv_net.to_bytes();
    q.enc = a.encrypted_note.enc_ciphertext;
    q.out = a.encrypted_note.out_ciphertext;
    out.push_back(std::move(q));
  }
  return out;
}

QueuedTransaction process_transaction(ScanRunners& runners, const dravo_protocol::WalletNetwork& network,
                                      scanning::BlockHeight height,
                                      std::shared_ptr<const dravo_primitives::Transaction> transaction) {
  const platform::log::Span span =
      platform::log::info_span("dravo_client_backend::scanning::full", "process_transaction", {{"height", height}});
  const platform::log::SpanGuard entered = span.enter();
  const dravo_note_encryption::VelmontDomain domain = dravo_note_encryption::velmont_domain_at(network, height);
  const dravo_primitives::TransactionData& tx = transaction->data();
  QueuedTransaction q;
  // A bundle that is absent leaves its receiver unset, which the collector's drain counts as
  // already finished.
  if (tx.velmont_bundle) q.velmont = runners.velmont.add_outputs(velmont_queued_outputs(*tx.velmont_bundle, domain));
  if (tx.tesmara_bundle)
    q.tesmara = runners.tesmara.add_outputs(action_queued_outputs(*tx.tesmara_bundle, tesmara::NoteVersion::V1));
  if (tx.harvenel_bundle)
    q.harvenel = runners.harvenel.add_outputs(action_queued_outputs(*tx.harvenel_bundle, tesmara::NoteVersion::V2));
  // The pointer is given away last, because the data behind tx is reached through it until here.
  // It must not be null on entry.
  q.transaction = std::move(transaction);
  return q;
}

}  // namespace dravo_client_backend::scan
