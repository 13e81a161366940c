#pragma once
// Lookup of the configuration's documentation texts by section type and key name.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kirrow_core::config::docs {

struct SectionDocs {
  std::string_view type_name;  // "BuilderSection"
  std::string_view text;
  std::vector<std::pair<std::string_view, std::string_view>> keys;  // declaration order
};

// The text of the top-level `backend` key.
std::string_view backend_doc();
// None for a type without texts.
const SectionDocs* section(std::string_view type_name);
std::optional<std::string_view> key(const SectionDocs& section, std::string_view name);

}  // namespace kirrow_core::config::docs
