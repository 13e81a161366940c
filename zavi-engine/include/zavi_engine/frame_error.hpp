#pragma once
// Why a frame of the block stream is refused.
#include <string>
#include <string_view>

#include "norla_chain/serialization/io_error.hpp"
#include "platform/error_kinds.hpp"
#include "zavi_engine/header_read_error.hpp"
#include "zavi_engine/input_error.hpp"

namespace zavi_engine {

namespace frame_error {
// The frame's bytes did not all arrive (a byte string that ends early is `UnexpectedEnd` too).
struct Input {
  static constexpr std::string_view kName = "Input";
  InputError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Input(" + error.debug() + ")"; }
};
// A tag other than 0xF0 and 0xF1, or a length outside its tag's bounds.
struct Head {
  static constexpr std::string_view kName = "Head";
  std::string message() const { return "invalid private scan frame"; }
};
// A 0xF1 header without the Equihash solution's length prefix, or of a version below 4.
struct HeaderShape {
  static constexpr std::string_view kName = "HeaderShape";
  std::string message() const { return "unexpected private scan header"; }
};
struct Header {
  static constexpr std::string_view kName = "Header";
  HeaderReadError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Header(" + error.debug() + ")"; }
};
// A coinbase script length outside 2 to 100 or not matching the frame's length.
struct CoinbaseFields {
  static constexpr std::string_view kName = "CoinbaseFields";
  std::string message() const { return "invalid private scan coinbase fields"; }
};
// The rebuilt coinbase does not read as a transaction.
struct Coinbase {
  static constexpr std::string_view kName = "Coinbase";
  norla_chain::IoError error;
  std::string message() const { return error.message; }
  std::string debug() const { return "Coinbase(" + error.debug() + ")"; }
};
// The rebuilt coinbase is not the header's only transaction.
struct Commitment {
  static constexpr std::string_view kName = "Commitment";
  std::string message() const { return "private scan coinbase does not match the block commitment"; }
};
}  // namespace frame_error
using FrameError = platform::ErrorKinds<frame_error::Input, frame_error::Head, frame_error::HeaderShape,
                                        frame_error::Header, frame_error::CoinbaseFields, frame_error::Coinbase,
                                        frame_error::Commitment>;

}  // namespace zavi_engine
