/*
 * Renders sync failures as text in three forms: a sentence for people, a debug form that names the
 * variant, and a prefixed cause string that carries numeric kinds. A SyncError holds the fields of
 * several kinds side by side, and `kind` decides which of them are read, so a new kind has to be
 * handled in each renderer. Chain errors go through one helper that both the sentence and the
 * debug form use. Separately, a waiting thread sleeps on a mutex-guarded pending flag until there
 * is data or a stop request.
 */
#include "kirrow_core/sync/types.hpp"
#include "platform/hex.hpp"
#include "platform/thread_annotations.hpp"

#include <string>

namespace kirrow_core::sync {

// The hex runs from the last byte to the first, the usual display order for Bitcoin-style hashes,
// so the text must be reversed again before it is compared with the stored bytes.
std::string display_hash(const Hash32& h) {
  return platform::hex_encode_reversed(h);
}

// An InvalidData error whose source is `bad header` becomes `InvalidData("bad header")`. The
// source text is inserted as it stands, without escaping.
std::string chain_error_debug(const ChainError& e) {
  // The initial value also covers a kind outside the enumerators, so the name is set on all paths.
  const char* name = "Backend";
  switch (e.kind) {
    case ChainError::Kind::SourceUnavailable: name = "SourceUnavailable"; break;
    case ChainError::Kind::ViewExpired: name = "ViewExpired"; break;
    case ChainError::Kind::InvalidData: name = "InvalidData"; break;
    case ChainError::Kind::Backend: name = "Backend"; break;
  }
  return std::string(name) + "(\"" + e.source + "\")";
}

std::string SyncError::message() const {
  switch (kind) {
    case Kind::BatchDecryptorUnavailable: return "The batch decryptor has shut down";
    case Kind::Chain: return chain_error_debug(chain);
    case Kind::Scan: return text;
    case Kind::Tree: return "An error occurred persisting or retrieving tree data: " + text;
    case Kind::Other: return store.text;
    case Kind::WalletDivergedBelowBirthday:
      return "the wallet's chain history diverges from the best chain below its birthday (height " +
             std::to_string(birthday) + "); cannot continue syncing";
    case Kind::WalletTreeDiverged:
      return "the wallet's note commitment tree diverges from the chain's (first seen at height " +
             std::to_string(observed_at) + "); rolling back as far as " + std::to_string(rolled_back_to) +
             " did not resolve it. Rewind the wallet further and let it rescan, with `kirrow repair "
             "truncate-wallet <height>` for a height between " +
             std::to_string(birthday) + " and " + std::to_string(rolled_back_to);
  }
  // Reached when `kind` matches none of the cases above; the free text is then the best
  // description left.
  return text;
}

std::string SyncError::debug() const {
  switch (kind) {
    case Kind::BatchDecryptorUnavailable: return "BatchDecryptorUnavailable";
    case Kind::Chain: return "Chain(" + chain_error_debug(chain) + ")";
    case Kind::Scan: return "Scan(" + text + ")";
    case Kind::Tree: return "Tree(" + text + ")";
    case Kind::Other: return "Other(" + store.text + ")";
    case Kind::WalletDivergedBelowBirthday:
      return "WalletDivergedBelowBirthday { birthday: " + std::to_string(birthday) + " }";
    // Leaves the switch for the return below, which also gives the function a result for an
    // unlisted kind.
    case Kind::WalletTreeDiverged:
      break;
  }
  return "WalletTreeDiverged { observed_at: " + std::to_string(observed_at) +
         ", rolled_back_to: " + std::to_string(rolled_back_to) + ", birthday: " + std::to_string(birthday) + " }";
}

// The number is the enumerator's position: a chain error of kind 2 with source `x` gives
// `chain:2:x`. Reordering an enum therefore changes these strings. Chain and store errors use the
// nested error's kind, the rest use the SyncError's own.
std::string SyncError::cause() const {
  switch (kind) {
    case Kind::Chain: return "chain:" + std::to_string(static_cast<int>(chain.kind)) + ":" + chain.source;
    case Kind::Other: return "store:" + std::to_string(static_cast<int>(store.kind)) + ":" + store.text;
    default: return "sync:" + std::to_string(static_cast<int>(kind)) + ":" + text;
  }
}

// Returns true when data was pending and has now been consumed, false when the wait ended with
// nothing pending, which is how a stop request shows up.
bool DataNotify::wait(const std::stop_token& stop) {
  platform::UniqueMutexLock lk(mu_);
  if (!cv_.wait(lk, stop, [&]() REQUIRES(mu_) { return pending_; })) return false;
  // Cleared while the lock is still held, so a notification that comes later sets it anew and is
  // kept for the next wait. Several notifications before one wait collapse into a single wake-up.
  pending_ = false;
  return true;
}

}  // namespace kirrow_core::sync
