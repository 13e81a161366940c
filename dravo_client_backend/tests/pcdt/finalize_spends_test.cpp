// The transparent spend finaliser: a P2PKH input's script signature from the partial signature of the
// key its script names; inputs it cannot complete are refused, and completed ones are left alone.
#include <gtest/gtest.h>

#include "dravo_client_backend/data_api/wallet/pcdt/extract.hpp"
#include "platform/bip32.hpp"

namespace dravo_client_backend::data_api {
namespace finalize_spends_test {

using Bytes = std::vector<std::uint8_t>;

// Builds the P2PKH script: duplicate, hash, a push of 20 bytes, the key's hash, compare and check
// the signature. It names the key only by hash, so a candidate key has to be hashed to see whether
// it matches.
pcdt::PcdtTransparentInput p2pkh_input(const pcdt::Bytes33& key) {
  pcdt::PcdtTransparentInput in;
  in.value = 5'000;
  const auto h = platform::hash160(key);
  in.script_pubkey = {0x76, 0xA9, 0x14};
  in.script_pubkey.insert(in.script_pubkey.end(), h.begin(), h.end());
  in.script_pubkey.insert(in.script_pubkey.end(), {0x88, 0xAC});
  return in;
}

TEST(FinalizePcdtSpends, P2pkhScriptSigFromTheMatchingSignature) {
  pcdt::Bytes33 key{}, other{};
  key.fill(0x02);
  other.fill(0x03);
  pcdt::Pcdt p;
  auto in = p2pkh_input(key);
  const Bytes sig(71, 0x30);
  // Its length of 70 instead of 71 makes a wrong choice show in the very first byte of the result.
  in.partial_signatures[other] = Bytes(70, 0x31);  // a signature by a key the script does not name
  in.partial_signatures[key] = sig;
  p.transparent.inputs.push_back(in);
  auto r = finalize_pcdt_spends(p);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The script signature is two pushes, the signature and then the key. A push of up to 75 bytes
  // uses its length as the opcode, hence the bare 71 and 33, and 1 + 71 + 1 + 33 = 106 bytes in
  // total.
  Bytes expected{71};
  expected.insert(expected.end(), sig.begin(), sig.end());
  expected.push_back(33);
  expected.insert(expected.end(), key.begin(), key.end());
  EXPECT_EQ(r.value().transparent.inputs[0].script_sig, std::optional<Bytes>(expected));

  // Already complete: untouched.
  auto again = finalize_pcdt_spends(r.value());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value() == r.value());
}

TEST(FinalizePcdtSpends, InputsThatCannotBeCompleted) {
  pcdt::Bytes33 key{};
  key.fill(0x02);
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture anything and get the key as an
    // argument.
    void (*doctor)(pcdt::PcdtTransparentInput&, const pcdt::Bytes33&);
    const char* error;
  };
  // An empty signature under the right key is a different error from having no entry at all.
  const Case cases[] = {
      {"no signature", [](pcdt::PcdtTransparentInput&, const pcdt::Bytes33&) {}, "MissingSignature"},
      {"empty signature", [](pcdt::PcdtTransparentInput& in, const pcdt::Bytes33& k) { in.partial_signatures[k] = {}; },
       "InvalidPartialSignature"},
      {"P2SH script",
       [](pcdt::PcdtTransparentInput& in, const pcdt::Bytes33&) {
         in.script_pubkey = {0xA9, 0x14};
         // 2 bytes of opcodes and 20 of hash make 22; the closing 0x87 completes the 23-byte P2SH
         // script.
         in.script_pubkey.resize(22, 0x44);
         in.script_pubkey.push_back(0x87);
       },
       "UnsupportedScriptPubkey"},
  };
  for (const auto& c : cases) {
    pcdt::Pcdt p;
    // Each case alters a fresh, well-formed input, so the error comes from that one change.
    auto in = p2pkh_input(key);
    c.doctor(in, key);
    p.transparent.inputs.push_back(in);
    auto r = finalize_pcdt_spends(p);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

}  // namespace finalize_spends_test
}  // namespace dravo_client_backend::data_api
