// Writes the seed corpus of the pcdt target: brelm_fuzz_pcdt_seeds <source dir>/fuzz/corpus
// (built on request: ninja brelm_fuzz_pcdt_seeds). Deterministic: seeded builder fixtures.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pcdt/pcdt.hpp"
#include "pcdt_test_support/fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Builds PCDT values in memory, serializes them and writes each as one file under the pcdt
// directory of the given corpus. The values start from two builder fixtures, then a nearly empty
// one that is filled in further and written again. Two last files are raw bytes that skip the
// serializer. An existing file of the same name is replaced.
void put(const fs::path& root, const std::string& name, const Bytes& bytes) {
  fs::create_directories(root / "pcdt");
  std::ofstream f(root / "pcdt" / name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: brelm_fuzz_pcdt_seeds <corpus dir>\n");
    return 2;
  }
  const fs::path root = argv[1];
  put(root, "builder_v1", pcdt::serialize(pcdt::test::v5_pcdt()).value());
  put(root, "builder_v2", pcdt::serialize(pcdt::test::v6_pcdt()).value());
  pcdt::Pcdt p;
  p.global = {6, pcdt::kV6VersionGroupId, 0x37A5165B, 0, 120, 1, pcdt::kShieldedModifiable, {{"app:key", {1, 2}}}};
  // Written before the inputs, outputs and action are added, because the same p is extended below
  // for memo_only_v2.
  put(root, "empty_v2", pcdt::serialize(p).value());
  pcdt::PcdtTransparentInput in;
  in.script_pubkey = {0x76, 0xA9, 0x14};
  in.partial_signatures[pcdt::Bytes33{2}] = {0x30};
  // 0x80000000 is index 0 with the hardened bit set, so the path holds one hardened step.
  in.key_derivations[pcdt::Bytes33{3}] = {{}, {0x80000000}};
  in.sha256_preimages[pcdt::Bytes32{}] = {7};
  p.transparent.inputs.push_back(in);
  p.transparent.outputs.push_back({5, {0x6A}, std::nullopt, {}, "addr", {}});
  pcdt::PcdtAction a;
  a.cv_net = pcdt::Bytes32{1};
  a.spend.nullifier = pcdt::Bytes32{2};
  a.spend.rk = pcdt::Bytes32{3};
  a.output.enc_ciphertext = {pcdt::PcdtNoteCiphertext::Kind::MemoOnly, {0xF6}};
  a.output.out_ciphertext.assign(80, 0);
  p.harvenel.actions.push_back(a);
  p.velmont.value_sum = -1;
  put(root, "memo_only_v2", pcdt::serialize(p).value());
  // Seven bytes, two fewer than the seed below, so the input ends early.
  put(root, "too_short", Bytes{'P', 'C', 'D', 'T', 1, 0, 0});
  put(root, "unknown_version", Bytes{'P', 'C', 'D', 'T', 3, 0, 0, 0, 0});
  return 0;
}
