/*
 * Runs scripts on a stack of byte strings and decides whether an unlocking script satisfies a
 * locking one. verify_script evaluates the unlocking script, then the locking script on the
 * resulting stack, and for P2SH the redeem script. Each evaluation gets a fresh Machine, so only
 * the main stack carries over between scripts, not the alternate stack, open conditionals or
 * operation count. Within it, run parses each opcode, step dispatches it and checks the stack
 * size, and the first error ends the script. If the locking or redeem script leaves no true item
 * on top, verify_script returns false, not an error.
 */
#include "dravo_script/interpreter.hpp"
#include "dravo_script/script.hpp"

#include <algorithm>

#include "hashes.hpp"
#include "platform/panic.hpp"
#include "platform/sha256.hpp"

namespace dravo_script {

namespace {

using IK = InterpreterError::Kind;
constexpr const char* kConversionFailure = "out of range integral type conversion attempted";

InterpreterError ie(IK k) { return InterpreterError{k, {}, {}, {}, {}}; }
InterpreterError stack_error(std::size_t elem, std::size_t size) {
  InterpreterError e = ie(IK::InvalidStackOperation);
  e.stack = std::make_pair(elem, size);
  return e;
}

// The values that comparisons push: true is the single byte 0x01 and false the empty string, not a
// zero byte.
const Bytes kTrue{0x01};
const Bytes kFalse{};

// One evaluation's machine; errors come back as InterpreterError values.
class Machine {
 public:
  Machine(Stack& stack, Flags flags, const SignatureChecker& checker, ByteView script)
      : st_(stack), flags_(flags), checker_(checker), script_(script),
        minimal_(flags.contains(Flags::MINIMALDATA)) {}

  std::optional<ScriptError> run() {
    ByteView rest = script_;
    // An opcode that fails to parse ends the script even inside a branch that is not taken,
    // because parsing comes before the conditional state is looked at.
    while (auto parsed = parse_opcode(rest)) {
      if (!parsed->ok()) {
        ScriptError e = ScriptError::make(ScriptError::Kind::Opcode);
        e.opcode_error = parsed->error();
        return e;
      }
      const Opcode& o = parsed->value();
      if (auto err = step(o)) {
        ScriptError e = ScriptError::make(ScriptError::Kind::Interpreter);
        e.opcode = o.byte;
        e.interpreter = std::move(*err);
        return e;
      }
    }
    if (!cond_.empty()) {
      ScriptError e = ScriptError::make(ScriptError::Kind::UnclosedConditional);
      e.open_conditionals = cond_.size();
      return e;
    }
    return std::nullopt;
  }

 private:
  using Err = std::optional<InterpreterError>;

  bool executing() const { return false_count_ == 0; }

  // The count is 8 bits wide; the limit is checked before it could wrap.
  Err count_op(std::size_t n = 1) {
    const std::size_t next = op_count_ + n;
    if (next > kMaxOpCount) return ie(IK::OpCount);
    op_count_ = static_cast<std::uint8_t>(next);
    return std::nullopt;
  }

  Err step(const Opcode& o) {
    Err e = dispatch(o);
    if (e) return e;
    // Both stacks share the limit of 1,000, tested after the opcode has run: OP_3DUP on 998 items
    // gives 1,001 and fails, while exactly 1,000 passes.
    if (st_.size() + alt_.size() > kMaxStackSize) return ie(IK::StackSize);
    return std::nullopt;
  }

  Err dispatch(const Opcode& o) {
    switch (o.cls) {
      case OpClass::SmallValue:
      case OpClass::LargeValue: return push(o);
      case OpClass::Reserved:
        // OP_RESERVED is the one reserved opcode that costs no operation; like the pushes it is
        // left out of the count.
        if (o.byte != op::OP_RESERVED)
          if (auto e = count_op()) return e;
        // OP_VERIF and OP_VERNOTIF fail even in a branch that is not taken; the other reserved
        // opcodes fail only when executed.
        if (o.byte == op::OP_VERIF || o.byte == op::OP_VERNOTIF || executing()) return ie(IK::BadOpcode);
        return std::nullopt;
      case OpClass::Control: {
        // Control opcodes run even while not executing, or the nesting of skipped branches would
        // be lost.
        if (auto e = count_op()) return e;
        return control(o.byte);
      }
      case OpClass::Operation:
        // Counted before the execution test, so operations in a branch not taken still use up the
        // limit of 201.
        if (auto e = count_op()) return e;
        if (!executing()) return std::nullopt;
        return operation(o.byte);
      case OpClass::Disabled: break;
    }
    return ie(IK::BadOpcode);
  }

  Err push(const Opcode& o) {
    if (!executing()) return std::nullopt;
    // With MINIMALDATA a push must use its shortest form: up to 75 bytes a direct push, up to 255
    // OP_PUSHDATA1, up to 65,535 OP_PUSHDATA2. A single byte 1 to 16 or 0x81 has its own opcode,
    // so 0x05 must come as OP_5 and not as a one-byte push. Pushes in a branch not taken are not
    // checked.
    if (minimal_) {
      const std::size_t n = o.data.size();
      if (o.cls == OpClass::LargeValue &&
          ((o.byte == op::OP_PUSHDATA1 && n <= 75) || (o.byte == op::OP_PUSHDATA2 && n <= 255) ||
           (o.byte == op::OP_PUSHDATA4 && n <= 65535) ||
           (o.byte < op::OP_PUSHDATA1 && n == 1 && ((o.data[0] >= 1 && o.data[0] <= 16) || o.data[0] == 0x81))))
        return ie(IK::MinimalData);
    }
    if (o.cls == OpClass::SmallValue) {
      // OP_0 pushes the empty string. OP_1 to OP_16 are consecutive opcodes, so 0x60 gives 0x60 -
      // 0x51 + 1 = 16.
      if (o.byte == op::OP_0) st_.emplace_back();
      else if (o.byte == op::OP_1NEGATE) st_.push_back(Bytes{0x81});
      else st_.push_back(Bytes{static_cast<std::uint8_t>(o.byte - op::OP_1 + 1)});
    } else {
      st_.emplace_back(o.data.begin(), o.data.end());
    }
    return std::nullopt;
  }

  // Keeps one entry of cond_ for each open OP_IF or OP_NOTIF and, in false_count_, how many of
  // them are false; code executes only when that count is 0. Every change to cond_ must adjust the
  // count with it. With a false outer OP_IF, an inner OP_IF pushes false (count 2), its OP_ELSE
  // flips that to true (count 1), and the outer false still blocks execution.
  Err control(std::uint8_t b) {
    switch (b) {
      case op::OP_IF:
      case op::OP_NOTIF: {
        bool value = false;
        // In a branch not taken the condition is neither read nor popped, since the code that
        // would have pushed it did not run.
        if (executing()) {
          if (st_.empty()) return stack_error(0, 0);
          value = cast_to_bool(st_.back());
          if (b == op::OP_NOTIF) value = !value;
          st_.pop_back();
        }
        cond_.push_back(value);
        if (!value) ++false_count_;
        return std::nullopt;
      }
      case op::OP_ELSE:
        if (cond_.empty()) return ie(IK::UnbalancedConditional);
        // A true entry is about to become false, so it adds one, and the reverse takes one away. A
        // second OP_ELSE for the same OP_IF is accepted and flips the branch again.
        false_count_ += cond_.back() ? 1 : -1;
        cond_.back() = !cond_.back();
        return std::nullopt;
      case op::OP_ENDIF:
        if (cond_.empty()) return ie(IK::UnbalancedConditional);
        if (!cond_.back()) --false_count_;
        cond_.pop_back();
        return std::nullopt;
    }
    return ie(IK::BadOpcode);
  }

  // Depth d (0 = top); caller has checked need(d + 1).
  Bytes& at(std::size_t d) { return st_[st_.size() - 1 - d]; }
  Err need(std::size_t n) const {
    if (st_.size() < n) return stack_error(n - 1, st_.size());
    return std::nullopt;
  }
  // Decodes the item at depth d without popping it, so callers can check all operands before they
  // change the stack. Encodings over max_size bytes are refused; under MINIMALDATA so are
  // non-minimal ones.
  Err num_at(std::size_t d, std::int64_t& out, std::size_t max_size = kDefaultNumSize) {
    auto r = decode_script_num(at(d), minimal_, max_size);
    if (!r.ok()) {
      InterpreterError e = ie(IK::Num);
      e.num = r.error();
      return e;
    }
    out = r.value();
    return std::nullopt;
  }
  void push_bool(bool v) { st_.push_back(v ? kTrue : kFalse); }
  void push_num(std::int64_t v) { st_.push_back(encode_script_num(v)); }
  Err nop_check() const {
    if (flags_.contains(Flags::DISCOURAGE_UPGRADABLE_NOPS)) return ie(IK::DiscourageUpgradableNOPs);
    return std::nullopt;
  }

  // OP_CHECKLOCKTIMEVERIFY: a NOP unless the flag asks for the check.
  Err check_lock_time_verify() {
    if (!flags_.contains(Flags::CHECKLOCKTIMEVERIFY)) return nop_check();
    if (auto e = need(1)) return e;
    std::int64_t lt = 0;
    // Five bytes, as four reach only 2^31 - 1 and a lock time can go up to 2^32 - 1.
    if (auto e = num_at(0, lt, 5)) return e;
    if (lt < 0) return ie(IK::NegativeLockTime);
    if (!checker_.check_lock_time(lt)) return ie(IK::UnsatisfiedLockTime);
    return std::nullopt;
  }

  Err pick_or_roll(std::uint8_t b) {
    using namespace op;
    if (st_.size() < 2) return stack_error(1, st_.size());
    std::int64_t n = 0;
    if (auto e = num_at(0, n)) return e;
    // The index is popped first, so n counts from the item below it: on a b c with n = 2, OP_PICK
    // gives a b c a and OP_ROLL gives b c a.
    st_.pop_back();
    if (n < 0) return ie(IK::InvalidStackOperation);
    if (static_cast<std::uint64_t>(n) >= st_.size()) return stack_error(static_cast<std::size_t>(n), st_.size());
    const auto it = st_.end() - 1 - n;
    if (b == OP_PICK) {
      st_.push_back(*it);
    } else {
      Bytes v = std::move(*it);
      st_.erase(it);
      st_.push_back(std::move(v));
    }
    return std::nullopt;
  }

  // The one-operand arithmetic operations.
  Err unary_arithmetic(std::uint8_t b) {
    using namespace op;
    if (auto e = need(1)) return e;
    std::int64_t x = 0;
    if (auto e = num_at(0, x)) return e;
    std::int64_t r = 0;
    switch (b) {
      case OP_1ADD: r = x + 1; break;
      case OP_1SUB: r = x - 1; break;
      case OP_NEGATE: r = -x; break;
      case OP_ABS: r = x < 0 ? -x : x; break;
      case OP_NOT: r = x == 0; break;
      default: r = x != 0; break;
    }
    at(0) = encode_script_num(r);
    return std::nullopt;
  }

  // The two-operand arithmetic and comparison operations.
  Err binary_arithmetic(std::uint8_t b) {
    using namespace op;
    if (auto e = need(2)) return e;
    std::int64_t a = 0, c = 0;
    // The lower item is the left operand: 5 3 OP_SUB gives 2. It is also decoded first, so its
    // error is the one reported when both are malformed.
    if (auto e = num_at(1, a)) return e;
    if (auto e = num_at(0, c)) return e;
    std::int64_t r = 0;
    switch (b) {
      // Operands of at most 4 bytes cannot overflow 64 bits here, but the result may need 5 bytes:
      // 2147483647 + 1 can be pushed, yet a later arithmetic opcode refuses it as an operand.
      case OP_ADD: r = a + c; break;
      case OP_SUB: r = a - c; break;
      case OP_BOOLAND: r = a != 0 && c != 0; break;
      case OP_BOOLOR: r = a != 0 || c != 0; break;
      case OP_NUMEQUAL: case OP_NUMEQUALVERIFY: r = a == c; break;
      case OP_NUMNOTEQUAL: r = a != c; break;
      case OP_LESSTHAN: r = a < c; break;
      case OP_GREATERTHAN: r = a > c; break;
      case OP_LESSTHANOREQUAL: r = a <= c; break;
      case OP_GREATERTHANOREQUAL: r = a >= c; break;
      case OP_MIN: r = std::min(a, c); break;
      default: r = std::max(a, c); break;
    }
    st_.resize(st_.size() - 2);
    if (b == OP_NUMEQUALVERIFY) return r ? Err{} : Err{ie(IK::Verify)};
    push_num(r);
    return std::nullopt;
  }

  // OP_RIPEMD160 ... OP_HASH256: the top item replaced by its digest.
  Err hash_top(std::uint8_t b) {
    using namespace op;
    if (auto e = need(1)) return e;
    // v refers to the stack item itself, so the digest is built in out and assigned last.
    // OP_HASH160 is RIPEMD160 of SHA-256 and OP_HASH256 is SHA-256 twice.
    Bytes& v = at(0);
    Bytes out;
    if (b == OP_RIPEMD160) { auto d = detail::ripemd160(v); out.assign(d.begin(), d.end()); }
    else if (b == OP_SHA1) { auto d = detail::sha1(v); out.assign(d.begin(), d.end()); }
    else if (b == OP_SHA256) { auto d = platform::sha256(v); out.assign(d.begin(), d.end()); }
    else if (b == OP_HASH160) { auto d = detail::ripemd160(platform::sha256(v)); out.assign(d.begin(), d.end()); }
    else { auto d = platform::sha256d(v); out.assign(d.begin(), d.end()); }
    v = std::move(out);
    return std::nullopt;
  }

  Err within() {
    if (auto e = need(3)) return e;
    std::int64_t x = 0, lo = 0, hi = 0;
    if (auto e = num_at(2, x)) return e;
    if (auto e = num_at(1, lo)) return e;
    if (auto e = num_at(0, hi)) return e;
    st_.resize(st_.size() - 3);
    // The lower bound is included and the upper is not: 5 is within 5 and 6 but not within 4 and
    // 5.
    push_bool(lo <= x && x < hi);
    return std::nullopt;
  }

  Err operation(std::uint8_t b) {
    using namespace op;
    switch (b) {
      case OP_NOP: return std::nullopt;
      case OP_NOP1:
      case 0xb2: case 0xb3: case 0xb4: case 0xb5: case 0xb6: case 0xb7: case 0xb8: case 0xb9:
        return nop_check();
      case OP_CHECKLOCKTIMEVERIFY:
        return check_lock_time_verify();
      case OP_VERIFY: {
        if (auto e = need(1)) return e;
        const bool v = cast_to_bool(at(0));
        st_.pop_back();
        if (!v) return ie(IK::Verify);
        return std::nullopt;
      }
      case OP_RETURN: return ie(IK::OpReturn);
      case OP_TOALTSTACK:
        if (auto e = need(1)) return e;
        alt_.push_back(std::move(st_.back()));
        st_.pop_back();
        return std::nullopt;
      case OP_FROMALTSTACK:
        if (alt_.empty()) return stack_error(0, 0);
        st_.push_back(std::move(alt_.back()));
        alt_.pop_back();
        return std::nullopt;
      case OP_2DROP:
        if (auto e = need(2)) return e;
        st_.resize(st_.size() - 2);
        return std::nullopt;
      case OP_2DUP: {
        if (auto e = need(2)) return e;
        // Copied before the first push, because that push shifts the depths and may move the
        // vector's storage.
        Bytes a = at(1), c = at(0);
        st_.push_back(std::move(a));
        st_.push_back(std::move(c));
        return std::nullopt;
      }
      case OP_3DUP: {
        if (auto e = need(3)) return e;
        Bytes a = at(2), c = at(1), d = at(0);
        st_.push_back(std::move(a));
        st_.push_back(std::move(c));
        st_.push_back(std::move(d));
        return std::nullopt;
      }
      case OP_2OVER: {
        if (auto e = need(4)) return e;
        Bytes a = at(3), c = at(2);
        st_.push_back(std::move(a));
        st_.push_back(std::move(c));
        return std::nullopt;
      }
      case OP_2ROT: {
        if (auto e = need(6)) return e;
        const auto it = st_.end() - 6;
        // x1 x2 x3 x4 x5 x6 becomes x3 x4 x5 x6 x1 x2: the third pair from the top moves to the
        // top.
        std::rotate(it, it + 2, st_.end());
        return std::nullopt;
      }
      case OP_2SWAP: {
        if (auto e = need(4)) return e;
        const auto it = st_.end() - 4;
        std::rotate(it, it + 2, st_.end());
        return std::nullopt;
      }
      case OP_IFDUP:
        if (auto e = need(1)) return e;
        if (cast_to_bool(at(0))) st_.push_back(at(0));
        return std::nullopt;
      case OP_DEPTH: push_num(static_cast<std::int64_t>(st_.size())); return std::nullopt;
      case OP_DROP:
        if (auto e = need(1)) return e;
        st_.pop_back();
        return std::nullopt;
      case OP_DUP:
        if (auto e = need(1)) return e;
        st_.push_back(at(0));
        return std::nullopt;
      case OP_NIP:
        if (auto e = need(2)) return e;
        st_.erase(st_.end() - 2);
        return std::nullopt;
      case OP_OVER:
        if (auto e = need(2)) return e;
        st_.push_back(at(1));
        return std::nullopt;
      case OP_PICK:
      case OP_ROLL:
        return pick_or_roll(b);
      case OP_ROT: {
        if (auto e = need(3)) return e;
        const auto it = st_.end() - 3;
        // a b c becomes b c a.
        std::rotate(it, it + 1, st_.end());
        return std::nullopt;
      }
      case OP_SWAP:
        if (auto e = need(2)) return e;
        std::swap(at(0), at(1));
        return std::nullopt;
      case OP_TUCK: {
        if (auto e = need(2)) return e;
        Bytes top = at(0);
        // a b becomes b a b.
        st_.insert(st_.end() - 2, std::move(top));
        return std::nullopt;
      }
      case OP_SIZE:
        if (auto e = need(1)) return e;
        push_num(static_cast<std::int64_t>(at(0).size()));
        return std::nullopt;
      case OP_EQUAL:
      case OP_EQUALVERIFY: {
        if (auto e = need(2)) return e;
        const bool eq = at(0) == at(1);
        st_.resize(st_.size() - 2);
        if (b == OP_EQUALVERIFY) return eq ? Err{} : Err{ie(IK::Verify)};
        push_bool(eq);
        return std::nullopt;
      }
      case OP_1ADD: case OP_1SUB: case OP_NEGATE: case OP_ABS: case OP_NOT: case OP_0NOTEQUAL:
        return unary_arithmetic(b);
      case OP_ADD: case OP_SUB: case OP_BOOLAND: case OP_BOOLOR: case OP_NUMEQUAL: case OP_NUMEQUALVERIFY:
      case OP_NUMNOTEQUAL: case OP_LESSTHAN: case OP_GREATERTHAN: case OP_LESSTHANOREQUAL:
      case OP_GREATERTHANOREQUAL: case OP_MIN: case OP_MAX:
        return binary_arithmetic(b);
      case OP_WITHIN:
        return within();
      case OP_RIPEMD160: case OP_SHA1: case OP_SHA256: case OP_HASH160: case OP_HASH256:
        return hash_top(b);
      case OP_CHECKSIG:
      case OP_CHECKSIGVERIFY: {
        if (auto e = need(2)) return e;
        bool ok = false;
        if (auto e = check_one(at(1), at(0), ok)) return e;
        st_.resize(st_.size() - 2);
        if (b == OP_CHECKSIGVERIFY) return ok ? Err{} : Err{ie(IK::Verify)};
        push_bool(ok);
        return std::nullopt;
      }
      case OP_CHECKMULTISIG:
      case OP_CHECKMULTISIGVERIFY: return multisig(b == OP_CHECKMULTISIGVERIFY);
    }
    return ie(IK::BadOpcode);
  }

  // The OP_CHECKSIG check of one (signature, key) pair.
  Err check_one(const Bytes& sig, const Bytes& key, bool& ok) {
    // The signature's encoding is judged before the key's, so when both are bad the signature
    // error is reported. An encoding error ends the script, unlike a signature that merely does
    // not match.
    auto d = decode_signature(sig, flags_.contains(Flags::LOW_S), flags_.contains(Flags::STRICTENC));
    if (!d.ok()) {
      InterpreterError e = ie(IK::SignatureEncoding);
      e.signature = d.error();
      return e;
    }
    if (flags_.contains(Flags::STRICTENC)) {
      const bool compressed = key.size() == 33 && (key[0] == 0x02 || key[0] == 0x03);
      const bool uncompressed = key.size() == 65 && key[0] == 0x04;
      if (!compressed && !uncompressed) return ie(IK::PubKeyType);
    }
    // An empty or unparsable signature has no decoded value; the result is then false without a
    // call to the checker.
    ok = d.value().has_value() && checker_.check_sig(*d.value(), key, script_);
    return std::nullopt;
  }

  // From the bottom up the stack holds a dummy item, m signatures, m, n keys and n. Once n is
  // popped, the keys are at depths 0 to n - 1, m at n, the signatures at n + 1 to n + m and the
  // dummy at n + m + 1. For 2 of 3 that is keys 0 to 2, m at 3, signatures 4 and 5, dummy at 6.
  Err multisig(bool verify) {
    if (auto e = need(1)) return e;
    std::int64_t n64 = 0;
    if (auto e = num_at(0, n64)) return e;
    if (n64 < 0 || n64 > 255) {
      InterpreterError e = ie(IK::PubKeyCount);
      e.conversion = kConversionFailure;
      return e;
    }
    if (n64 > static_cast<std::int64_t>(kMaxPubKeysPerMultisig)) return ie(IK::PubKeyCount);
    const auto n = static_cast<std::size_t>(n64);
    st_.pop_back();
    // The keys count on top of the opcode itself, so a 20-key check uses 21 of the 201 operations,
    // however many keys are tried.
    if (auto e = count_op(n)) return e;
    if (st_.size() <= n) return stack_error(n, st_.size());
    std::int64_t m64 = 0;
    if (auto e = num_at(n, m64)) return e;
    if (m64 < 0 || m64 > 255) {
      InterpreterError e = ie(IK::SigCount);
      e.conversion = kConversionFailure;
      return e;
    }
    if (m64 > n64) return ie(IK::SigCount);
    const auto m = static_cast<std::size_t>(m64);
    // The dummy is required too: with m = 2 and n = 3 at least 7 items must be left.
    if (st_.size() <= m + n + 1) return stack_error(m + n + 1, st_.size());

    bool success = true;
    std::size_t isig = 0, ikey = 0;
    // Each key is tried once, from the top down, and a match moves on to the next signature, so
    // signatures must be in the same order as their keys. The loop stops when fewer keys than
    // signatures remain, which also keeps ikey below n: in 2 of 3, two misses leave one key for
    // two signatures. Keys and signatures not reached are not checked for encoding. With m = 0 it
    // does not run and success stays true.
    while (success && isig < m) {
      bool ok = false;
      if (auto e = check_one(at(n + 1 + isig), at(ikey), ok)) return e;
      if (ok) ++isig;
      ++ikey;
      if (m - isig > n - ikey) success = false;
    }
    // Removes keys, m and signatures in one go, leaving the dummy on top for the NULLDUMMY test.
    st_.resize(st_.size() - (n + 1 + m));
    if (flags_.contains(Flags::NULLDUMMY) && !at(0).empty()) return ie(IK::SigNullDummy);
    st_.pop_back();
    if (verify) return success ? Err{} : Err{ie(IK::Verify)};
    push_bool(success);
    return std::nullopt;
  }

  // The caller's stack, changed in place; script_ is a view, so both must outlive the Machine.
  Stack& st_;
  Stack alt_;
  std::vector<bool> cond_;
  std::ptrdiff_t false_count_ = 0;  // entries of cond_ that are false
  std::uint8_t op_count_ = 0;
  Flags flags_;
  const SignatureChecker& checker_;
  ByteView script_;
  bool minimal_;
};

ScriptError size_error(std::size_t n) {
  ScriptError e = ScriptError::make(ScriptError::Kind::ScriptSize);
  e.size = n;
  return e;
}

using VR = platform::Result<bool, VerifyError>;
VR fail(ScriptError e, ScriptComponent c) { return VR(platform::err(VerifyError{std::move(e), c})); }

}  // namespace

std::string InterpreterError::message() const {
  switch (kind) {
    case Kind::OpReturn: return "OP_RETURN encountered";
    case Kind::OpCount: return "operation count exceeded maxmimum of 201";
    case Kind::StackSize: return "stack depth exceeded maxmimum of 1000 entries";
    case Kind::SigCount:
      return std::string("signature count wasn’t in the range 1..=20") + (conversion ? ": " + *conversion : "");
    case Kind::PubKeyCount:
      return std::string("public key count wasn’t in the range 1..=20") + (conversion ? ": " + *conversion : "");
    case Kind::Verify: return "verify operation failed";
    case Kind::BadOpcode: return "bad opcode encountered";
    case Kind::InvalidStackOperation:
      return stack ? "tried to retrieve element " + std::to_string(stack->first) + " from a stack with " +
                         std::to_string(stack->second) + " elements"
                   : "invalid stack operation encountered";
    case Kind::UnbalancedConditional: return "unbalanced conditional encountered";
    case Kind::NegativeLockTime: return "negative lock time encountered";
    case Kind::UnsatisfiedLockTime: return "unsatisfied locktime condition";
    case Kind::SignatureEncoding:
      return "signature encoding error: " + (signature ? signature->message() : std::string());
    case Kind::MinimalData: return "non-minimal data encountered when minimal data required";
    case Kind::SigNullDummy: return "signature null dummy error";
    case Kind::PubKeyType: return "public key type error";
    case Kind::DiscourageUpgradableNOPs: return "discouraged upgradable NOP encountered";
    case Kind::Num: return "script number error: " + (num ? num->message() : std::string());
  }
  return {};
}

std::string ScriptError::message() const {
  switch (kind) {
    case Kind::ScriptSize:
      return size ? "Script size (" + std::to_string(*size) + " bytes) exceeded maxmimum (10000 bytes)"
                  : "Script size exceeded maxmimum (10000 bytes)";
    case Kind::Opcode: return "during parsing: " + opcode_error.message();
    case Kind::SigPushOnly: return "non-push opcode encountered in script sig when push-only required";
    case Kind::Interpreter: return "during interpretation: " + interpreter.message();
    case Kind::ExternalError: return "external error: " + external;
    case Kind::UnclosedConditional:
      if (open_conditionals == 1) return "1 conditional opcode wasn’t closed before the end of the script";
      return std::to_string(open_conditionals) + " conditional opcodes weren’t closed before the end of the script";
    case Kind::MissingRedeemScript: return "the script is P2SH, but there was no redeem script left on the stack";
    case Kind::CleanStack: return "clean stack requirement not met";
  }
  return {};
}

const char* component_name(ScriptComponent c) {
  switch (c) {
    case ScriptComponent::Sig: return "Sig";
    case ScriptComponent::PubKey: return "PubKey";
    case ScriptComponent::Redeem: return "Redeem";
  }
  return "";
}

// Puts no limit on the script's size; verify_script checks that before each call. The Machine
// works on this function's own stack parameter, which is returned only on success.
platform::Result<Stack, ScriptError> eval_script(ByteView script, Stack stack, Flags flags,
                                                 const SignatureChecker& checker) {
  if (auto e = Machine(stack, flags, checker, script).run()) return platform::err(std::move(*e));
  return stack;
}

VR verify_script(ByteView script_sig, ByteView script_pubkey, Flags flags, const SignatureChecker& checker) {
  if (flags.contains(Flags::SIGPUSHONLY) && !is_push_only(script_sig))
    return fail(ScriptError::make(ScriptError::Kind::SigPushOnly), ScriptComponent::Sig);

  if (script_sig.size() > kMaxScriptSize) return fail(size_error(script_sig.size()), ScriptComponent::Sig);
  auto after_sig = eval_script(script_sig, {}, flags, checker);
  if (!after_sig.ok()) return fail(std::move(after_sig).error(), ScriptComponent::Sig);
  Stack stack = std::move(after_sig.value());

  Stack copy;
  const bool p2sh = flags.contains(Flags::P2SH) && is_pay_to_script_hash(script_pubkey);
  // Kept because evaluating the locking script uses up the stack, and the redeem script is its top
  // item.
  if (p2sh) copy = stack;

  if (script_pubkey.size() > kMaxScriptSize) return fail(size_error(script_pubkey.size()), ScriptComponent::PubKey);
  auto after_pubkey = eval_script(script_pubkey, std::move(stack), flags, checker);
  if (!after_pubkey.ok()) return fail(std::move(after_pubkey).error(), ScriptComponent::PubKey);
  stack = std::move(after_pubkey.value());
  if (stack.empty() || !cast_to_bool(stack.back())) return VR(false);

  Stack* final_stack = &stack;
  if (p2sh) {
    // For P2SH the unlocking script must be push-only whether or not SIGPUSHONLY is set.
    if (!is_push_only(script_sig)) return fail(ScriptError::make(ScriptError::Kind::SigPushOnly), ScriptComponent::Sig);
    if (copy.empty()) return fail(ScriptError::make(ScriptError::Kind::MissingRedeemScript), ScriptComponent::Redeem);
    // The locking script has only compared this item's hash; now it is run as a script, on the
    // items that lay below it.
    const Bytes redeem = std::move(copy.back());
    copy.pop_back();
    if (redeem.size() > kMaxScriptSize) return fail(size_error(redeem.size()), ScriptComponent::Redeem);
    auto after_redeem = eval_script(redeem, std::move(copy), flags, checker);
    if (!after_redeem.ok()) return fail(std::move(after_redeem).error(), ScriptComponent::Redeem);
    copy = std::move(after_redeem.value());
    if (copy.empty() || !cast_to_bool(copy.back())) return VR(false);
    final_stack = &copy;
  }
  if (flags.contains(Flags::CLEANSTACK)) {
    // The clean-stack rule is only defined on top of P2SH evaluation.
    if (!flags.contains(Flags::P2SH)) platform::panic("assertion failed: flags.contains(interpreter::Flags::P2SH)");
    // Only the true value may remain; its truth was tested above, so a count of one is enough.
    if (final_stack->size() != 1)
      return fail(ScriptError::make(ScriptError::Kind::CleanStack), ScriptComponent::Redeem);
  }
  return VR(true);
}

}  // namespace dravo_script
