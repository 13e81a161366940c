#pragma once
// The store handle: one connection and the wallet's network parameters. Store operations and the
// migration runner take it; the database component owns it.
#include <cstdint>
#include <utility>

#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite {

// Gap-window lengths of the external, internal and ephemeral transparent scopes.
struct TransparentGapLimits {
  std::uint32_t external = 10;
  std::uint32_t internal = 5;
  std::uint32_t ephemeral = 10;
  friend bool operator==(const TransparentGapLimits&, const TransparentGapLimits&) = default;
};

class WalletDb {
 public:
  WalletDb(sql::Connection conn, dravo_protocol::WalletNetwork network, TransparentGapLimits gap_limits = {})
      : conn_(std::move(conn)), network_(network), gap_limits_(gap_limits) {}
  sql::Connection& conn() { return conn_; }
  const dravo_protocol::WalletNetwork& network() const { return network_; }
  const TransparentGapLimits& gap_limits() const { return gap_limits_; }

 private:
  sql::Connection conn_;
  dravo_protocol::WalletNetwork network_;
  TransparentGapLimits gap_limits_;
};

}  // namespace dravo_client_sqlite
