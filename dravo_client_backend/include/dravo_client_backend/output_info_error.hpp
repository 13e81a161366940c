#pragma once
// Why the output information of a PCDT output is refused: one struct per kind. `message()` is the text the
// reading has always reported, the decoder's in the wire format's own words.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace dravo_client_backend {

namespace output_info_decode_error {
struct EndOfInput {
  static constexpr std::string_view kName = "EndOfInput";
  std::string message() const { return "Hit the end of buffer, expected more data"; }
};
// The kind's varint runs past five bytes or past 32 bits.
struct VarintOverlong {
  static constexpr std::string_view kName = "VarintOverlong";
  std::string message() const { return "Found a varint that didn't terminate"; }
};
struct KindOutOfRange {
  static constexpr std::string_view kName = "KindOutOfRange";
  std::uint64_t kind = 0;
  std::string message() const { return "Found an enum discriminant that was out of range"; }
  std::string debug() const { return "KindOutOfRange { kind: " + std::to_string(kind) + " }"; }
};
}  // namespace output_info_decode_error

using OutputInfoDecodeError =
    platform::ErrorKinds<output_info_decode_error::EndOfInput, output_info_decode_error::VarintOverlong,
                         output_info_decode_error::KindOutOfRange>;

namespace output_info_read_error {
// `detail` is the address parser's text.
struct InvalidUserAddress {
  static constexpr std::string_view kName = "InvalidUserAddress";
  std::string detail;
  std::string message() const { return "Invalid user_address: " + detail; }
  std::string debug() const { return "InvalidUserAddress(\"" + detail + "\")"; }
};
struct UndecodableOutputInfo {
  static constexpr std::string_view kName = "UndecodableOutputInfo";
  OutputInfoDecodeError error;
  std::string message() const { return "Postcard decoding of proprietary output info failed: " + error.message(); }
  std::string debug() const { return "UndecodableOutputInfo(" + error.debug() + ")"; }
};
}  // namespace output_info_read_error

using OutputInfoReadError =
    platform::ErrorKinds<output_info_read_error::InvalidUserAddress, output_info_read_error::UndecodableOutputInfo>;

}  // namespace dravo_client_backend
