#pragma once
// A signed version 5 spend of one P2PKH output, for the suites that hand the node transactions of test keys.
#include <memory>
#include <string>
#include <vector>

#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/sighash.hpp"
#include "norla_chain_test_support/test_keys.hpp"
#include "norla_script/script.hpp"
#include "platform/bip32.hpp"
#include "platform/hex.hpp"

namespace norlad_test {

// A spend of `spent` (locked to `keys`' key `owner`) into one P2PKH output of `value` to key `owner + 100`,
// signed by key `signer`.
inline norla_chain::transaction::SharedTransaction signed_spend(const norla_chain_test_support::TestKeys& keys,
                                                                const norla_chain::transparent::OutPoint& prev,
                                                                const norla_chain::transparent::Output& spent,
                                                                std::uint64_t value, std::uint32_t owner,
                                                                std::uint32_t signer) {
  namespace tx = norla_chain::transaction;
  namespace tp = norla_chain::transparent;
  tx::TransactionData d;
  d.version = tx::TxVersion::v5();
  d.consensus_branch_id = norla_chain::parameters::BranchId::Nu7;
  d.transparent_bundle = tx::TransparentBundle{};
  tx::TxIn in;
  in.prevout.hash = prev.hash.bytes;
  in.prevout.index = prev.index;
  in.sequence = 0xFFFFFFFF;
  d.transparent_bundle->vin.push_back(in);
  d.transparent_bundle->vout.push_back({value, keys.p2pkh(owner + 100)});
  // Version 5 signature hashes do not cover unlocking scripts: sign first, then install the script.
  auto unsigned_tx = std::make_shared<const tx::Transaction>(tx::Transaction::from_data(d));
  auto outputs = std::make_shared<const std::vector<tp::Output>>(std::vector<tp::Output>{spent});
  auto prepared = norla_script::CachedScriptTransaction::create(unsigned_tx, norla_chain::parameters::NetworkUpgrade::Nu7,
                                                                outputs)
                      .value();
  tx::ParsedHashType t;
  t.raw = 1;
  const auto digest = tx::script_sighash_callback(prepared->signing(), 0, spent.lock_script.bytes, t).value();
  auto sig = platform::secp256k1_sign_der(keys.secret(signer), digest).value();
  sig.push_back(0x01);
  d.transparent_bundle->vin[0].script_sig = keys.p2pkh_unlock(sig, signer);
  return std::make_shared<const tx::Transaction>(tx::Transaction::from_data(std::move(d)));
}

inline std::string hex_of(const norla_chain::transaction::Transaction& t) {
  return platform::hex_encode(norla_chain::transaction::transaction_to_bytes(t).bytes());
}

}  // namespace norlad_test
