#pragma once
// Small transparent transactions with real ids, for the transaction-row tests.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravo_primitives/serialize.hpp"
#include "migration_fixture.hpp"

namespace dravo_client_sqlite::testing {

// A V5 transaction spending `prevout_fill`'s output `prevout_index` (or a coinbase), paying `value`.
inline dravo_primitives::Transaction transparent_tx(std::uint8_t prevout_fill, std::uint32_t prevout_index,
                                                     std::uint64_t value, std::uint32_t expiry = 0,
                                                     bool coinbase = false) {
  dravo_primitives::TransactionData d;
  d.version = dravo_primitives::TxVersion::v5();
  d.consensus_branch_id = dravo_primitives::BranchId::Nu5;
  d.expiry_height = expiry;
  dravo_primitives::TransparentBundle tb;
  dravo_primitives::TxIn in;
  if (coinbase) {
    in.prevout.index = 0xFFFFFFFFu;
    in.script_sig.bytes = {0x01, prevout_fill};
  } else {
    in.prevout.txid.fill(prevout_fill);
    in.prevout.index = prevout_index;
  }
  tb.vin.push_back(in);
  dravo_primitives::TxOut out;
  out.value = value;
  // P2PKH to a key hash of the fill byte.
  std::vector<std::uint8_t> script(25, prevout_fill);
  script[0] = 0x76;
  script[1] = 0xa9;
  script[2] = 0x14;
  script[23] = 0x88;
  script[24] = 0xac;
  out.script_pubkey.bytes = std::move(script);
  tb.vout.push_back(out);
  d.transparent_bundle = tb;
  auto tx = dravo_primitives::compute_txid(std::move(d));
  EXPECT_TRUE(tx.ok());
  return std::move(tx).value();
}

}  // namespace dravo_client_sqlite::testing

namespace dravo_client_sqlite::testing {

// A block row at the height, so transactions may refer to it.
inline void insert_block(sql::Connection& conn, std::uint32_t height) {
  std::vector<std::uint8_t> hash(32, static_cast<std::uint8_t>(height));
  auto r = conn.execute("INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (:h, :hash, 0, x'00')",
                        {{":h", height}, {":hash", hash}});
  ASSERT_TRUE(r.ok()) << r.error().text();
}

}  // namespace dravo_client_sqlite::testing
