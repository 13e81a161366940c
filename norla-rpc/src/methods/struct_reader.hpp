#pragma once
// Reading a record from JSON by key (an object) or by position (an array in declaration order), with
// the reader's own failure texts and positions.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norla_rpc/json.hpp"

namespace norla_rpc::detail {

struct FieldReader {
  std::string_view name;
  bool optional;   // null or absent leaves the field absent
  bool defaulted;  // absent keeps the record's default
  // Reads the value at the cursor into the record.
  std::function<platform::Status<std::string>(JsonReader&)> read;
};

// Strict records refuse keys that name no field; the others skip them with their values.
[[nodiscard]] platform::Status<std::string> read_record(JsonReader& r, std::string_view record_name,
                                                        std::span<const FieldReader> fields, bool strict);

// A list whose elements are read one by one by `element`.
[[nodiscard]] platform::Status<std::string> read_list(JsonReader& r,
                                                      const std::function<platform::Status<std::string>(JsonReader&)>& element);

// Refuses a value that is not a list with "invalid type: ..., expected a sequence".
[[nodiscard]] platform::Status<std::string> read_string_list(JsonReader& r, std::vector<std::string>& out);

}  // namespace norla_rpc::detail
