#pragma once
// The builder's spend records and their admission: a spend with a witness must reach the builder's
// anchor unless its note has value zero (dummy spends).
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "tesmara/bundle.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/note.hpp"
#include "tesmara/tree.hpp"

namespace tesmara {

struct SpendInfo {
  std::optional<MerklePath> witness;  // absent for spends added while the anchor is deferred
  Note note;
  FullViewingKey fvk;
  TesmaraKeyScope scope = TesmaraKeyScope::External;
  std::optional<SpendingKey> dummy_sk;  // only for dummy spends
};

// The part of the action builder that admits spends.
struct TesmaraBuilder {
  bool anchor_deferred = false;
  Flags flags;
  Anchor anchor;
  std::vector<SpendInfo> spends;
};

enum class SpendError : std::uint8_t { AnchorDeferred, AnchorFixed, SpendsDisabled, FvkMismatch, AnchorMismatch };
// The fixed texts of the spend errors.
std::string to_string(SpendError e);

// True at once for a zero-value note or a spend without witness; otherwise the root of the path
// for the note's cmx must be the anchor.
bool tesmara_spend_has_matching_anchor(const SpendInfo& spend, const Anchor& anchor);

// Admits a spend with its witness; a failed admission leaves the builder unchanged.
[[nodiscard]] platform::Status<SpendError> tesmara_builder_add_spend(TesmaraBuilder& b, const FullViewingKey& fvk,
                                                                     const Note& note, const MerklePath& path);
// For builders whose anchor is deferred to proving time.
[[nodiscard]] platform::Status<SpendError> tesmara_builder_add_spend_unwitnessed(TesmaraBuilder& b,
                                                                                 const FullViewingKey& fvk,
                                                                                 const Note& note);

// Where the builder put the caller's spends and outputs; empty when nothing was built.
struct BundleMetadata {
  std::vector<std::size_t> spend_indices;
  std::vector<std::size_t> output_indices;
  friend bool operator==(const BundleMetadata&, const BundleMetadata&) = default;
};
inline BundleMetadata tesmara_bundle_metadata_empty() { return {}; }

}  // namespace tesmara
