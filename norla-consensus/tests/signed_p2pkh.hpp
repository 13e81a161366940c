/*
 * Builds version 5 transactions with one transparent input that carries a real ECDSA signature, so
 * that full script checks can run on them. A small number n picks a fixed secret, and the public
 * key, lock script and signature all derive from it. A caller locks the output with
 * p2pkh_of_key(key_of(n)) and passes the same n to signed_spend, or the key hash in the lock
 * script will not match.
 */
#pragma once
// Transactions that spend P2PKH outputs with real secp256k1 signatures.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "fake_services.hpp"
#include "norla_chain/transaction/sighash.hpp"
#include "norla_script/script.hpp"
#include "platform/bip32.hpp"

namespace consensus_test {

// Only the low 16 bits of n count: 1005 ends in 0x03 0xed, and 65541 gives the same secret as 5.
// The fixed 0x42 in front keeps the value above zero and below the curve order, so it is a valid
// secp256k1 key for every n.
inline std::array<std::uint8_t, 32> test_secret(std::uint32_t n) {
  std::array<std::uint8_t, 32> s{};
  s[0] = 0x42;
  s[30] = static_cast<std::uint8_t>(n >> 8);
  s[31] = static_cast<std::uint8_t>(n);
  return s;
}

inline std::vector<std::uint8_t> key_of(std::uint32_t n) {
  const auto k = platform::secp256k1_public_key(test_secret(n)).value();
  return std::vector<std::uint8_t>(k.begin(), k.end());
}

inline std::vector<std::uint8_t> p2pkh_of_key(const std::vector<std::uint8_t>& key) {
  const auto h = platform::hash160(key);
  std::vector<std::uint8_t> s;
  for (std::uint8_t b : {0x76, 0xa9, 0x14}) s.push_back(b);
  for (auto b : h) s.push_back(b);
  s.push_back(0x88);
  s.push_back(0xac);
  return s;
}

// A version 5 transaction spending `spent` (locked to key n) into one output of `out`, signed by key n.
// `wrong_key` signs with another key instead.
inline std::shared_ptr<const Transaction> signed_spend(std::uint32_t n, const norla_chain::transaction::Hash& prev,
                                                       const norla_chain::transparent::Output& spent, std::uint64_t out,
                                                       bool wrong_key = false) {
  TransactionData d;
  d.version = norla_chain::transaction::TxVersion::v5();
  d.consensus_branch_id = norla_chain::parameters::BranchId::Nu6_3;
  d.transparent_bundle = norla_chain::transaction::TransparentBundle{};
  norla_chain::transaction::TxIn in;
  in.prevout.hash = prev.bytes;
  in.sequence = 0xFFFFFFFF;
  d.transparent_bundle->vin.push_back(in);
  d.transparent_bundle->vout.push_back({out, p2pkh_script(3)});
  // Version 5 signature hashes do not cover unlock scripts: sign first, then install the script.
  auto unsigned_tx = std::make_shared<const Transaction>(Transaction::from_data(d));
  // One entry for the one input: the list must follow the order of the inputs.
  auto outputs = std::make_shared<const std::vector<norla_chain::transparent::Output>>(
      std::vector<norla_chain::transparent::Output>{spent});
  auto prepared = norla_script::CachedScriptTransaction::create(unsigned_tx, norla_chain::parameters::NetworkUpgrade::Nu6_3,
                                                                outputs)
                      .value();
  norla_chain::transaction::ParsedHashType t;
  // SIGHASH_ALL. The same byte is appended to the signature below, and a verifier reads it there
  // to compute the same digest.
  t.raw = 1;
  const auto digest =
      norla_chain::transaction::script_sighash_callback(prepared->signing(), 0, spent.lock_script.bytes, t).value();
  // With `wrong_key` the script still pushes key n, so the key hash matches and the signature is
  // what fails.
  auto sig = platform::secp256k1_sign_der(test_secret(wrong_key ? n + 1000 : n), digest).value();
  sig.push_back(0x01);
  const auto key = key_of(n);
  // A bare length byte is a push only up to 75 bytes; a DER signature with its type byte takes at
  // most 73.
  std::vector<std::uint8_t> script{static_cast<std::uint8_t>(sig.size())};
  for (auto b : sig) script.push_back(b);
  script.push_back(static_cast<std::uint8_t>(key.size()));
  for (auto b : key) script.push_back(b);
  d.transparent_bundle->vin[0].script_sig = script;
  return std::make_shared<const Transaction>(Transaction::from_data(std::move(d)));
}

}  // namespace consensus_test
