#pragma once
// The age message catalogue: one Fluent catalogue per process, built on first use from the embedded
// en-US file and never given other languages, so every age text is English.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fluent.hpp"

namespace age {

class AgeMessages {
 public:
  static const AgeMessages& instance();
  std::string get(std::string_view id) const;
  std::string get_args(std::string_view id, const platform::FluentArgs& args) const;

 private:
  AgeMessages();
  platform::FluentLoader loader_;
};

inline std::string fl(std::string_view id) { return AgeMessages::instance().get(id); }
inline std::string fl(std::string_view id, const platform::FluentArgs& args) {
  return AgeMessages::instance().get_args(id, args);
}

// The embedded files, addressed by "<language>/age.ftl" (a backslash counts as a slash).
std::optional<std::string> age_message_file(std::string_view path);
std::vector<std::string> age_message_file_paths();

}  // namespace age
