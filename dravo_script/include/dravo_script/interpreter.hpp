#pragma once
// The stack machine of transparent scripts and `verify_script`, which decides whether an unlocking
// script satisfies a locking script. Pure computation: signature hashes and lock times come from
// the caller's SignatureChecker.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dravo_script/opcode.hpp"
#include "dravo_script/signature.hpp"

namespace dravo_script {

struct Flags {
  std::uint32_t bits = 0;
  static constexpr std::uint32_t P2SH = 0x001, STRICTENC = 0x002, LOW_S = 0x008, NULLDUMMY = 0x010,
                                 SIGPUSHONLY = 0x020, MINIMALDATA = 0x040, DISCOURAGE_UPGRADABLE_NOPS = 0x080,
                                 CLEANSTACK = 0x100, CHECKLOCKTIMEVERIFY = 0x200;
  constexpr bool contains(std::uint32_t f) const { return (bits & f) == f; }
};

using Stack = std::vector<Bytes>;

struct InterpreterError {
  enum class Kind : std::uint8_t {
    OpReturn, OpCount, StackSize, SigCount, PubKeyCount, Verify, BadOpcode, InvalidStackOperation,
    UnbalancedConditional, NegativeLockTime, UnsatisfiedLockTime, SignatureEncoding, MinimalData, SigNullDummy,
    PubKeyType, DiscourageUpgradableNOPs, Num
  };
  Kind kind = Kind::BadOpcode;
  std::optional<std::string> conversion;                     // SigCount, PubKeyCount
  std::optional<std::pair<std::size_t, std::size_t>> stack;  // InvalidStackOperation: element, stack size
  std::optional<SignatureError> signature;                   // SignatureEncoding
  std::optional<ScriptNumError> num;                         // Num
  std::string message() const;
  friend bool operator==(const InterpreterError&, const InterpreterError&) = default;
};

struct ScriptError {
  enum class Kind : std::uint8_t {
    ScriptSize, Opcode, SigPushOnly, Interpreter, ExternalError, UnclosedConditional, MissingRedeemScript, CleanStack
  };
  Kind kind = Kind::Interpreter;
  std::optional<std::size_t> size;  // ScriptSize
  OpcodeError opcode_error;         // Opcode
  std::uint8_t opcode = 0;          // Interpreter: the opcode being executed
  InterpreterError interpreter;     // Interpreter
  std::string external;             // ExternalError
  std::size_t open_conditionals = 0;  // UnclosedConditional
  static ScriptError make(Kind k) {
    ScriptError e;
    e.kind = k;
    return e;
  }
  std::string message() const;
  friend bool operator==(const ScriptError&, const ScriptError&) = default;
};

enum class ScriptComponent : std::uint8_t { Sig, PubKey, Redeem };
const char* component_name(ScriptComponent c);  // "Sig", "PubKey", "Redeem"

struct VerifyError {
  ScriptError error;
  ScriptComponent component = ScriptComponent::Sig;
};

// What the interpreter asks of the spending transaction.
class SignatureChecker {
 public:
  virtual ~SignatureChecker() = default;
  // `script_code` is the whole script being evaluated.
  virtual bool check_sig(const DecodedSignature& sig, ByteView public_key, ByteView script_code) const = 0;
  virtual bool check_lock_time(std::int64_t lock_time) const = 0;
};

// Answers false to everything: for scripts that must not depend on a transaction.
class NullSignatureChecker final : public SignatureChecker {
 public:
  bool check_sig(const DecodedSignature&, ByteView, ByteView) const override { return false; }
  bool check_lock_time(std::int64_t) const override { return false; }
};

// Evaluates `script` on `stack`; the resulting stack, or the error that ended the evaluation.
[[nodiscard]] platform::Result<Stack, ScriptError> eval_script(ByteView script, Stack stack, Flags flags,
                                                               const SignatureChecker& checker);

[[nodiscard]] platform::Result<bool, VerifyError> verify_script(ByteView script_sig, ByteView script_pubkey,
                                                                Flags flags, const SignatureChecker& checker);

}  // namespace dravo_script
