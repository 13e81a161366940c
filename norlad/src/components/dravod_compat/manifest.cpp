#include "norlad/components/dravod_compat/manifest.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "platform/panic.hpp"

namespace norlad::components::dravod_compat::manifest {

// The release pinned by this build. The archive's address and digest are published together with the
// release; a download is used only when its SHA-256 equals the digest here.
const std::string_view kEmbeddedManifest = R"json({
  "schema_version": 1,
  "release_tag": "norla-compat-v1.3.0",
  "artifacts": [
    {
      "target_triple": "x86_64-pc-linux-gnu",
      "runtime_archive_url": "https://github.com/brelm/dravod/releases/download/norla-compat-v1.3.0/dravod-norla-compat-v1.3.0-x86_64-pc-linux-gnu.tar.gz",
      "runtime_archive_sha256": "0000000000000000000000000000000000000000000000000000000000000000",
      "runtime_archive_member_binary_path": "./bin/dravod"
    }
  ]
}
)json";

namespace {

using nlohmann::json;

// Checks an object's keys exactly; nlohmann keeps only the last of repeated keys, so those are caught
// while parsing.
platform::Status<ManifestError> expect_fields(const json& j, std::string_view what,
                                              std::initializer_list<std::string_view> names) {
  if (!j.is_object()) return platform::err(ManifestError(manifest_error::NotAnObject{std::string(what)}));
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    for (auto n : names) known = known || it.key() == n;
    if (!known) return platform::err(ManifestError(manifest_error::UnknownField{it.key(), std::string(what)}));
  }
  for (auto n : names)
    if (!j.contains(std::string(n)))
      return platform::err(ManifestError(manifest_error::MissingField{std::string(n), std::string(what)}));
  return {};
}

platform::Result<std::string, ManifestError> string_field(const json& j, const char* name) {
  const auto& v = j.at(name);
  if (!v.is_string()) return platform::err(ManifestError(manifest_error::WrongType{name, "a string"}));
  return v.get<std::string>();
}

}  // namespace

const DravodReleaseArtifact* DravodReleaseManifest::artifact_for(std::string_view triple) const {
  for (const auto& a : artifacts)
    if (a.target_triple == triple) return &a;
  return nullptr;
}

platform::Result<DravodReleaseManifest, ManifestError> parse_release_manifest(std::string_view text) {
  // Repeated keys are detected per object while parsing.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  auto callback = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      seen.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!seen.empty()) seen.pop_back();
    } else if (event == json::parse_event_t::key && !seen.empty() && duplicate.empty()) {
      const std::string k = parsed.get<std::string>();
      if (!seen.back().insert(k).second) duplicate = k;
    }
    return true;
  };
  json j;
  try {
    j = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const json::exception& e) {
    return platform::err(ManifestError(manifest_error::Syntax{e.what()}));
  }
  if (!duplicate.empty()) return platform::err(ManifestError(manifest_error::DuplicateField{duplicate}));
  if (auto st = expect_fields(j, "release manifest", {"schema_version", "release_tag", "artifacts"}); !st.ok())
    return platform::err(st.error());
  DravodReleaseManifest m;
  const auto& v = j.at("schema_version");
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFu)
    return platform::err(ManifestError(manifest_error::WrongType{"schema_version", "an unsigned 32-bit integer"}));
  m.schema_version = static_cast<std::uint32_t>(v.get<std::uint64_t>());
  auto tag = string_field(j, "release_tag");
  if (!tag.ok()) return platform::err(tag.error());
  m.release_tag = tag.value();
  const auto& arts = j.at("artifacts");
  if (!arts.is_array()) return platform::err(ManifestError(manifest_error::WrongType{"artifacts", "an array"}));
  for (const auto& a : arts) {
    if (auto st = expect_fields(a, "release artifact",
                                {"target_triple", "runtime_archive_url", "runtime_archive_sha256",
                                 "runtime_archive_member_binary_path"});
        !st.ok())
      return platform::err(st.error());
    DravodReleaseArtifact art;
    for (auto [name, out] : {std::pair{"target_triple", &art.target_triple},
                             std::pair{"runtime_archive_url", &art.runtime_archive_url},
                             std::pair{"runtime_archive_sha256", &art.runtime_archive_sha256},
                             std::pair{"runtime_archive_member_binary_path", &art.runtime_archive_member_binary_path}}) {
      auto s = string_field(a, name);
      if (!s.ok()) return platform::err(s.error());
      *out = s.value();
    }
    m.artifacts.push_back(std::move(art));
  }
  return m;
}

const DravodReleaseManifest& release_manifest() {
  static const DravodReleaseManifest parsed = [] {
    auto r = parse_release_manifest(kEmbeddedManifest);
    if (!r.ok()) platform::panic("committed dravod-compat-manifest.json is validated by unit tests and CI");
    if (r.value().schema_version != 1) platform::panic("unsupported dravod-compat-manifest.json schema version");
    return std::move(r).value();
  }();
  return parsed;
}

}  // namespace norlad::components::dravod_compat::manifest
