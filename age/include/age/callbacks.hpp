#pragma once
// How age operations ask the person at the keyboard: through a pinentry program when there is one,
// otherwise on the terminal with echo off.
#include <optional>
#include <string>
#include <string_view>

#include "age_core/io.hpp"
#include "platform/secret.hpp"

namespace age {


class Callbacks {
 public:
  virtual ~Callbacks() = default;
  virtual void display_message(std::string_view message) = 0;
  virtual std::optional<bool> confirm(std::string_view message, std::string_view yes,
                                      std::optional<std::string_view> no) = 0;
  virtual std::optional<std::string> request_public_string(std::string_view description) = 0;
  virtual std::optional<platform::SecretString> request_passphrase(std::string_view description) = 0;
};

// Messages dropped; every question declined.
class NonInteractiveCallbacks final : public Callbacks {
 public:
  void display_message(std::string_view) override {}
  std::optional<bool> confirm(std::string_view, std::string_view, std::optional<std::string_view>) override {
    return std::nullopt;
  }
  std::optional<std::string> request_public_string(std::string_view) override { return std::nullopt; }
  std::optional<platform::SecretString> request_passphrase(std::string_view) override { return std::nullopt; }
};

// A passphrase that came with a request (the RPC unlock): a fresh copy on every call.
class FixedPassphraseCallbacks final : public Callbacks {
 public:
  explicit FixedPassphraseCallbacks(platform::SecretString passphrase) : pass_(std::move(passphrase)) {}
  void display_message(std::string_view) override {}
  std::optional<bool> confirm(std::string_view, std::string_view, std::optional<std::string_view>) override {
    return std::nullopt;
  }
  std::optional<std::string> request_public_string(std::string_view) override { return std::nullopt; }
  std::optional<platform::SecretString> request_passphrase(std::string_view description) override {
    last_description = std::string(description);
    return pass_;
  }
  std::string last_description;

 private:
  platform::SecretString pass_;
};

struct PromptError {
  enum class Kind { Cancelled, Timeout, Io } kind = Kind::Cancelled;
  std::optional<age_core::IoError> io;
};

// PINENTRY_PROGRAM (a path, relative ones against the current directory, or a bare name looked up in
// PATH) or else "pinentry" in PATH. A set PINENTRY_PROGRAM that is not found means no pinentry (the
// default is not tried); one that is not valid UTF-8 counts as unset.
std::optional<std::string> find_pinentry_program();

// The secret, through the pinentry (description, prompt, 30-second timeout, input required) or the
// terminal at tty_path (description followed by ": ", echo off; empty means cancelled).
[[nodiscard]] platform::Result<platform::SecretString, PromptError> prompt_secret(std::string_view description,
                                                                        std::string_view prompt,
                                                                        const std::string& tty_path = "/dev/tty");

class TerminalCallbacks final : public Callbacks {
 public:
  explicit TerminalCallbacks(std::string tty_path = "/dev/tty") : tty_(std::move(tty_path)) {}
  void display_message(std::string_view message) override;
  std::optional<bool> confirm(std::string_view message, std::string_view yes,
                              std::optional<std::string_view> no) override;
  std::optional<std::string> request_public_string(std::string_view description) override;
  std::optional<platform::SecretString> request_passphrase(std::string_view description) override;
  // Why the last request_passphrase gave nothing (cancelled, timed out, or the prompt failed).
  const std::optional<PromptError>& last_prompt_error() const { return last_error_; }

 private:
  std::string tty_;
  std::optional<PromptError> last_error_;
};

}  // namespace age
