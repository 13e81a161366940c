/*
 * Measures two costs of the script library: verifying one P2PKH input, including its ECDSA check,
 * and counting the signature operations of a 10,000-byte script. Scripts, keys and signature are
 * built before the timed loops, so only verify_script and sig_op_count are measured. Signer and
 * checker both take their message from digest(), so no transaction is needed.
 */
#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include "dravo_script/interpreter.hpp"
#include "dravo_script/pattern.hpp"
#include "dravo_script/script.hpp"
#include "platform/bip32.hpp"
#include "platform/sha256.hpp"

namespace {

using namespace dravo_script;

std::array<std::uint8_t, 32> digest() {
  // sizeof counts the terminating NUL, so 14 bytes are hashed; signing and checking both come
  // through here and agree.
  static const std::uint8_t msg[] = "bench sighash";
  return platform::sha256(std::span(msg, sizeof msg));
}

// The node's shape of check: normalise to low s and verify against a fixed digest.
class BenchChecker final : public SignatureChecker {
 public:
  BenchChecker() : ctx_(secp256k1_context_create(SECP256K1_CONTEXT_NONE)), digest_(digest()) {}
  ~BenchChecker() override { secp256k1_context_destroy(ctx_); }
  bool check_sig(const DecodedSignature& sig, ByteView key, ByteView) const override {
    secp256k1_pubkey pk;
    if (!secp256k1_ec_pubkey_parse(ctx_, &pk, key.data(), key.size())) return false;
    secp256k1_ecdsa_signature s;
    if (!secp256k1_ecdsa_signature_parse_compact(ctx_, &s, sig.compact.data())) return false;
    // libsecp256k1 verifies only low-s signatures, so without this step a valid high-s signature
    // would fail.
    secp256k1_ecdsa_signature_normalize(ctx_, &s, &s);
    return secp256k1_ecdsa_verify(ctx_, &s, digest_.data(), &pk) == 1;
  }
  bool check_lock_time(std::int64_t) const override { return true; }

 private:
  secp256k1_context* ctx_;
  std::array<std::uint8_t, 32> digest_;
};

void BM_VerifyP2pkhInput(benchmark::State& state) {
  std::array<std::uint8_t, 32> secret{};
  secret[31] = 9;
  const auto pk = platform::secp256k1_public_key(secret).value();
  Bytes sig = platform::secp256k1_sign_der(secret, digest()).value();
  // The hash type byte follows the DER signature; 0x01 is ALL.
  sig.push_back(0x01);
  Bytes script_sig;
  // Signature first, key second: the key must be on top for OP_DUP and OP_HASH160.
  serialize_opcode(*push_value_from_slice(sig), script_sig);
  serialize_opcode(*push_value_from_slice(pk), script_sig);
  const auto h = platform::hash160(pk);
  Bytes lock = {op::OP_DUP, op::OP_HASH160, 20};
  lock.insert(lock.end(), h.begin(), h.end());
  lock.push_back(op::OP_EQUALVERIFY);
  lock.push_back(op::OP_CHECKSIG);
  BenchChecker checker;
  const Flags flags{Flags::P2SH | Flags::CHECKLOCKTIMEVERIFY};
  for (auto _ : state) {
    auto r = verify_script(script_sig, lock, flags, checker);
    if (!r.ok() || !r.value()) state.SkipWithError("P2PKH did not verify");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_VerifyP2pkhInput);

// A 10,000-byte script mixing pushes and signature opcodes, counted both ways.
Bytes sigop_script() {
  Bytes s;
  // Each pass adds 38 bytes; 263 passes give 9,994, and the resize fills the last 6 with one-byte
  // opcodes, so no push is cut short. The accurate count is 263 * 4 + 6 = 1058, the other 263 * 21
  // + 6 = 5529.
  while (s.size() + 40 <= kMaxScriptSize) {
    s.push_back(0x21);
    s.insert(s.end(), 33, 0x02);
    s.push_back(op::OP_CHECKSIG);
    s.push_back(0x53);
    s.push_back(op::OP_CHECKMULTISIG);
    s.push_back(op::OP_DUP);
  }
  s.resize(kMaxScriptSize, op::OP_CHECKSIGVERIFY);
  return s;
}

void BM_SigOpCount10k(benchmark::State& state) {
  const Bytes s = sigop_script();
  const bool accurate = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(sig_op_count(s, accurate));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_SigOpCount10k)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
