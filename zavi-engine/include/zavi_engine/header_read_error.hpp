#pragma once
// Why a block header does not read: its own header, since the carrier, frame and scan errors hold it.
#include <string>
#include <string_view>

#include "norla_chain/serialization/error.hpp"
#include "norla_chain/serialization/io_error.hpp"
#include "platform/error_kinds.hpp"

namespace zavi_engine {

namespace header_read_error {
// The header reader's refusal. Input that ends early, in the fixed fields or in the solution, shows the
// reader's end-of-input text; anything else the error's display form.
struct Read {
  static constexpr std::string_view kName = "Read";
  norla_chain::SerializationError error;
  std::string message() const {
    if (const auto& io = error.io_error())
      return io->kind == norla_chain::IoErrorKind::UnexpectedEof ? norla_chain::IoError::unexpected_eof().message
                                                                  : io->message;
    return error.message();
  }
  std::string debug() const { return "Read(\"" + message() + "\")"; }
};
}  // namespace header_read_error
using HeaderReadError = platform::ErrorKinds<header_read_error::Read>;

}  // namespace zavi_engine
