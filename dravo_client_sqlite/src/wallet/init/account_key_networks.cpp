// Refuses a wallet database made for another network before any migration rewrites it.
#include <optional>
#include <string>

#include "dravo_keys/unified_keys.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"
#include "wallet/init/schema_helpers.hpp"

namespace dravo_client_sqlite::wallet::init {

namespace {

using dravo_protocol::NetworkType;
using dravo_protocol::WalletNetwork;

// These names appear only in the mismatch message below; decoding and comparison work on the enum
// value.
std::string_view network_name(NetworkType t) {
  switch (t) {
    case NetworkType::Main: return "mainnet";
    case NetworkType::Test: return "testnet";
    case NetworkType::Regtest: return "regtest";
  }
  // Reached only by a value outside the three enumerators; the string gives the error text
  // something to print.
  return "unknown";
}

// Item decoding does not depend on the network's upgrade heights, only on its type.
WalletNetwork network_of_type(NetworkType t) {
  switch (t) {
    case NetworkType::Main: return WalletNetwork::main();
    case NetworkType::Test: return WalletNetwork::test();
    // Leaves the switch for the final return, which also catches a value outside the enumerators
    // and builds a regtest network with empty upgrade parameters.
    case NetworkType::Regtest: break;
  }
  return WalletNetwork::regtest({});
}

// The network a key string was encoded for, once the whole key has decoded; the decoder's error on
// failure.
template <class Parse>
platform::Result<NetworkType, dravo_keys::UnifiedDecodingError> key_network(const WalletNetwork& wallet,
                                                                       std::string_view text, Parse parse) {
  using Kind = dravo_address::UnifiedDecodingError::Kind;
  // First attempt under the wallet's own network, which settles the common case with a single
  // decode.
  auto r = parse(wallet, text);
  if (r.ok()) return wallet.network_type();
  // A failure other than a mismatch means the text is not a usable key, so it goes back unchanged
  // and no second network is tried.
  if (r.error().kind != Kind::NetworkMismatch) return platform::err(std::move(r).error());
  // Encoded for another network: its items must still decode under that network.
  const NetworkType actual = r.error().actual;
  // For example, a testnet key in a mainnet wallet fails first with actual set to Test, is parsed
  // again as testnet, and yields Test if every item decodes. A damaged key with a foreign prefix
  // thus reports its decoding error and not a network mismatch.
  auto again = parse(network_of_type(actual), text);
  if (!again.ok()) return platform::err(std::move(again).error());
  return actual;
}

platform::Result<NetworkType, dravo_keys::UnifiedDecodingError> ufvk_network(const WalletNetwork& wallet,
                                                                        std::string_view text) {
  return key_network(wallet, text, [](const WalletNetwork& n, std::string_view t) {
    return dravo_keys::parse_ufvk_for_network(n, t);
  });
}

platform::Result<NetworkType, dravo_keys::UnifiedDecodingError> uivk_network(const WalletNetwork& wallet,
                                                                        std::string_view text) {
  return key_network(wallet, text, [](const WalletNetwork& n, std::string_view t) {
    return dravo_keys::parse_uivk_for_network(n, t);
  });
}

MigrationError mismatch(std::int64_t account, std::string_view key_kind, NetworkType key, const WalletNetwork& wallet) {
  return MigrationError::corrupted_data("Network type mismatch: account " + std::to_string(account) + " " +
                                        std::string(key_kind) + " is for " + std::string(network_name(key)) +
                                        " but attempting to initialize for " +
                                        std::string(network_name(wallet.network_type())) + ".");
}

// One account's stored keys. An empty optional is a NULL column, or the uivk column missing from
// the older table shape.
struct KeyRow {
  std::int64_t account;
  std::optional<std::string> ufvk;
  std::optional<std::string> uivk;
};

}  // namespace

MigrationResult check_account_key_networks(sql::Connection& conn, const WalletNetwork& network) {
  BRELM_TRY(has_ufvk, accounts_has_column(conn, "ufvk"));
  BRELM_TRY(has_uivk, accounts_has_column(conn, "uivk"));
  // With neither column there is no encoded key to compare, so the check passes.
  if (!has_ufvk && !has_uivk) return platform::Unit{};

  // All rows first: the checks decode keys, which is no work to do with a statement open.
  std::vector<KeyRow> rows;
  // The presence of uivk tells the two table shapes apart, and with it whether the account number
  // is in id or account. The column positions read in the callback depend on this choice.
  const std::string_view select =
      has_uivk ? "SELECT id, ufvk, uivk FROM accounts" : "SELECT account, ufvk FROM accounts";
  BRELM_TRY_VOID(conn.query_each(select, {}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
    KeyRow k;
    BRELM_TRY(account, row.get<std::int64_t>(0));
    k.account = account;
    if (has_uivk) {
      BRELM_TRY(ufvk, row.get<std::optional<std::string>>(1));
      BRELM_TRY(uivk, row.get<std::optional<std::string>>(2));
      k.ufvk = std::move(ufvk);
      k.uivk = std::move(uivk);
    } else {
      // This shape stored a UFVK for every account.
      BRELM_TRY(ufvk, row.get<std::string>(1));
      k.ufvk = std::move(ufvk);
    }
    rows.push_back(std::move(k));
    return platform::Unit{};
  }));

  // Stops at the first account that fails, so the error names one account even if several are
  // wrong.
  for (const KeyRow& k : rows) {
    std::optional<NetworkType> from_ufvk, from_uivk;
    if (k.ufvk) {
      auto n = ufvk_network(network, *k.ufvk);
      if (!n.ok())
        return platform::err(ufvk_parse_failure(k.account, n.error().message()));
      from_ufvk = n.value();
    }
    if (k.uivk) {
      auto n = uivk_network(network, *k.uivk);
      if (!n.ok())
        return platform::err(uivk_parse_failure(k.account, n.error().message()));
      from_uivk = n.value();
    }
    // Without either key the account's network cannot be established, which counts as corruption.
    if (!from_ufvk && !from_uivk)
      return platform::err(MigrationError::corrupted_data("account has neither a UFVK nor a UIVK"));
    // The UFVK decides when present. A UIVK beside it must still decode, but its network is
    // compared only when there is no UFVK.
    const NetworkType key_net = from_ufvk ? *from_ufvk : *from_uivk;
    if (key_net != network.network_type())
      return platform::err(mismatch(k.account, from_ufvk ? "UFVK" : "UIVK", key_net, network));
  }
  return platform::Unit{};
}

}  // namespace dravo_client_sqlite::wallet::init
