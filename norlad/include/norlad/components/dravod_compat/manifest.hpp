#pragma once
// The pinned legacy-node release compiled into the program (dravod-compat-manifest.json).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norlad/components/dravod_compat/manifest_error.hpp"
#include "platform/result.hpp"

namespace norlad::components::dravod_compat::manifest {

struct DravodReleaseArtifact {
  std::string target_triple;
  std::string runtime_archive_url;
  std::string runtime_archive_sha256;  // 64 hex digits
  std::string runtime_archive_member_binary_path;
  friend bool operator==(const DravodReleaseArtifact&, const DravodReleaseArtifact&) = default;
};

struct DravodReleaseManifest {
  std::uint32_t schema_version = 0;
  std::string release_tag;
  std::vector<DravodReleaseArtifact> artifacts;
  friend bool operator==(const DravodReleaseManifest&, const DravodReleaseManifest&) = default;

  // The first artifact whose triple equals `triple` exactly.
  const DravodReleaseArtifact* artifact_for(std::string_view triple) const;
};

inline constexpr std::string_view kBuildTargetTriple = "x86_64-pc-linux-gnu";
inline constexpr std::string_view kBuildOs = "linux";
inline constexpr std::string_view kBuildArch = "x86_64";

// The manifest text as compiled in.
extern const std::string_view kEmbeddedManifest;

// Strict reading: every field required, unknown or repeated fields refused, nothing after the document.
// The schema version is not judged here.
[[nodiscard]] platform::Result<DravodReleaseManifest, ManifestError> parse_release_manifest(std::string_view text);

// The embedded manifest, parsed once per process; a manifest that does not parse or has another schema
// version is a defect of the build and panics.
const DravodReleaseManifest& release_manifest();

}  // namespace norlad::components::dravod_compat::manifest
