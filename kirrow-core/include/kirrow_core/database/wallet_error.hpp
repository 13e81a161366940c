#pragma once
// The wallet's error value: a kind, an optional message (a localised message id with its named
// arguments, or a literal text) and an optional source error.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kirrow_core {

// RpcCli: a failure of the `rpc` command's client; its message (an `err-rpc-cli-*` text) is the whole
// display, with no kind text before it.
enum class ErrorKind : std::uint8_t { Generic, Init, Chain, Sync, RpcCli };

// The display text of a kind from the catalogue: "Error", "Failed to initialize kirrow", ... (RpcCli has
// none of its own: its errors show their message alone).
std::string error_kind_text(ErrorKind kind);

// A source error kept for display: its text, and what it was (for callers that branch on it).
struct ErrorSource {
  // Locked: the key store holds no unlocked identity (callers answer it apart from other failures).
  enum class Type : std::uint8_t { Sqlite, Migration, Io, Pool, Other, Locked };
  Type type = Type::Other;
  std::string text;
  int sqlite_extended_code = 0;  // Sqlite only; 0 for the layer's own typed-read errors
  int io_errno = 0;              // Io only
};

using MessageArgs = std::vector<std::pair<std::string, std::string>>;

class WalletError {
 public:
  // A localised message of the wallet's message catalogue.
  static WalletError localised(ErrorKind kind, std::string_view message_id, MessageArgs args = {});
  static WalletError literal(ErrorKind kind, std::string message);
  static WalletError with_source(ErrorKind kind, ErrorSource source);

  ErrorKind kind() const { return kind_; }
  // Empty for a literal message or none.
  const std::string& message_id() const { return message_id_; }
  const MessageArgs& args() const { return args_; }
  // The arguments' value by name, or empty.
  std::string arg(std::string_view name) const;
  // The rendered message, or empty when there is none.
  const std::string& message() const { return message_; }
  const std::optional<ErrorSource>& source() const { return source_; }
  // The message when there is one, else the kind's text followed by ": " and the source's text.
  std::string text() const;

 private:
  ErrorKind kind_ = ErrorKind::Generic;
  std::string message_id_;
  MessageArgs args_;
  std::string message_;
  std::optional<ErrorSource> source_;
};

// A message of the wallet's catalogue with its arguments filled in.
std::string render_message(std::string_view message_id, const MessageArgs& args);

}  // namespace kirrow_core
