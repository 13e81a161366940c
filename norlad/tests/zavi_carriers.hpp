#pragma once
// zAVI carrier transactions for the suites that hand the production network's zAVI rules real records: a
// Bitcoin header batch holding Bitcoin block 1 (which extends the production state's header chain), a
// deposit proof publication, and a Harvenel-funded utxo transfer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norla_chain/transaction/transaction.hpp"
#include "platform/hex.hpp"

namespace zavi_carriers {

namespace tx = norla_chain::transaction;
using Bytes = std::vector<std::uint8_t>;

// Bitcoin block 1, the first header after the genesis block the production state's chain starts from.
inline constexpr const char* kBitcoinBlock1 =
    "010000006fe28c0ab6f1b372c1a6a246ae63f74f931e8365e15a089c68d6190000000000982051fd1e4ba744bbbe680e1fee14677ba1a3"
    "c3540bf7b1cdb606e857233e0e61bc6649ffff001d01e36299";

inline void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline Bytes op_return(const Bytes& data) {
  Bytes s = {0x6a};
  if (data.size() <= 75) {
    s.push_back(static_cast<std::uint8_t>(data.size()));
  } else if (data.size() < 256) {
    s.insert(s.end(), {0x4c, static_cast<std::uint8_t>(data.size())});
  } else {
    s.insert(s.end(), {0x4d, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)});
  }
  s.insert(s.end(), data.begin(), data.end());
  return s;
}

// A batch of one header; `tamper` flips a bit of its nonce, so its proof of work fails.
inline Bytes header_batch(bool tamper = false) {
  Bytes b = {'Z', 'A', 'V', 'I', 0x02, 0x00, 1};
  Bytes h = platform::hex_decode(kBitcoinBlock1).value();
  if (tamper) h[79] ^= 0x01;
  b.insert(b.end(), h.begin(), h.end());
  return b;
}

// A P2WPKH spend paying a P2WSH output 1, witness-free serialization.
inline Bytes deposit_transaction() {
  Bytes deposit;
  put32(deposit, 2);
  deposit.push_back(1);
  deposit.insert(deposit.end(), 32, 0x41);
  put32(deposit, 0);
  deposit.push_back(0);
  put32(deposit, 0xFFFF'FFFD);
  deposit.push_back(2);
  put64(deposit, 7'000);
  deposit.insert(deposit.end(), {22, 0x00, 0x14});
  deposit.insert(deposit.end(), 20, 0x7E);
  put64(deposit, 50'000);
  deposit.insert(deposit.end(), {34, 0x00, 0x20});
  deposit.insert(deposit.end(), 32, 0x5C);
  put32(deposit, 0);
  return deposit;
}

// A deposit message of that spend that reads but proves nothing: its block is in no header chain.
inline Bytes deposit_message() {
  const Bytes deposit = deposit_transaction();
  Bytes m = {'Z', 'A', 'V', 'I', 0x08, 2};
  Bytes receiver(43, 0x01);
  receiver[42] = 0x00;  // a canonical field element
  m.insert(m.end(), receiver.begin(), receiver.end());
  put32(m, 1);
  put64(m, 50'000);
  put32(m, 1000);
  m.insert(m.end(), 32, 0xB0);  // block hash
  put32(m, 1);                  // index
  put32(m, 2);                  // count
  m.insert(m.end(), 32, 0xC1);  // deposit branch
  m.insert(m.end(), 32, 0xC2);  // coinbase branch
  Bytes coinbase;
  put32(coinbase, 1);
  coinbase.push_back(1);
  coinbase.insert(coinbase.end(), 32, 0x00);
  put32(coinbase, 0xFFFF'FFFF);
  coinbase.insert(coinbase.end(), {4, 0x02, 0xE8, 0x03, 0x00});
  put32(coinbase, 0xFFFF'FFFF);
  coinbase.push_back(1);
  put64(coinbase, 625'000'000);
  coinbase.insert(coinbase.end(), {22, 0x00, 0x14});
  coinbase.insert(coinbase.end(), 20, 0x33);
  put32(coinbase, 0);
  put32(m, static_cast<std::uint32_t>(deposit.size()));
  m.insert(m.end(), deposit.begin(), deposit.end());
  put32(m, static_cast<std::uint32_t>(coinbase.size()));
  m.insert(m.end(), coinbase.begin(), coinbase.end());
  return m;
}

// A transfer of utxo 07..07 to one owner, expiring at 100.
inline Bytes transfer_payload() {
  Bytes b = {'Z', 'A', 'V', 'I', 0x01, 1, 1};
  b.insert(b.end(), 32, 0x07);
  b.insert(b.end(), 33, 0x02);
  b.insert(b.end(), 64, 0x03);
  b.push_back(1);
  b.insert(b.end(), 20, 0x0A);
  put64(b, 5);
  put32(b, 100);
  return b;
}

// A version 6 transaction of the production upgrade with one zero-value output carrying `payload`; with
// a fee, funded from a Harvenel bundle.
inline tx::SharedTransaction carrier(const Bytes& payload, std::uint32_t expiry,
                                     std::optional<std::int64_t> harvenel_fee = std::nullopt) {
  tx::TransactionData d;
  d.version = tx::TxVersion::v6();
  d.consensus_branch_id = norla_chain::parameters::BranchId::Nu7;
  d.expiry_height = expiry;
  tx::TransparentBundle t;
  t.vout.push_back(tx::TxOut{0, op_return(payload)});
  d.transparent_bundle = t;
  if (harvenel_fee)
    d.harvenel_bundle = tx::ActionBundle::from_parts({tx::Action{}}, tx::Flags{true, true, false}, *harvenel_fee, {}, {},
                                                     {}, tx::ActionPool::Harvenel, 3);
  return std::make_shared<const tx::Transaction>(tx::Transaction::from_data(std::move(d)));
}

}  // namespace zavi_carriers
