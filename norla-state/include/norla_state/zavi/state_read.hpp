#pragma once
// The zAVI state read at the best tip: the query options a caller sends, and the answer built from one
// state record (balances, an output page, Bitcoin lookups and ancestors), so every member of an answer
// belongs to the same tip.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brelm_zavi/zavi_state.hpp"
#include "norla_chain/block/hash.hpp"
#include "norla_state/zavi/block_state.hpp"
#include "norla_state/zavi/private_deposits_view.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace norla_state::zavi {

using ZaviOwner = std::array<std::uint8_t, 20>;  // HASH160 of the owner's public key
using ZaviBitcoinOutpoint = brelm_zavi::BitcoinOutpoint;

// Which page of the private deposit catalogue: the first, or the one after a Bitcoin address index.
struct ZaviCataloguePage {
  std::optional<std::uint32_t> after;
  friend bool operator==(const ZaviCataloguePage&, const ZaviCataloguePage&) = default;
};

// The options of one state query, checked by the caller before it is sent.
struct ZaviStateQuery {
  bool bitcoin_ancestors = false;
  std::optional<ZaviCataloguePage> private_deposits_page;
  std::vector<ZaviOwner> owners;
  std::optional<Hash32> after;  // output page: ids above this one
  std::uint16_t limit = 64;
  std::optional<ZaviBitcoinOutpoint> bitcoin_outpoint;
  std::optional<Hash32> bitcoin_header_hash;
  std::optional<norla_chain::block::Hash> at_blockhash;
  friend bool operator==(const ZaviStateQuery&, const ZaviStateQuery&) = default;
};

// Lists of recent items (Bitcoin ancestors) never exceed this many entries, whatever was asked.
inline constexpr std::size_t kMaxRecentItems = 32;

struct ZaviTipRef {
  std::uint32_t height = 0;
  norla_chain::block::Hash hash;
};

struct ZaviOutputEntry {
  Hash32 id{};
  ZaviOwner owner{};
  std::uint64_t units = 0;
  friend bool operator==(const ZaviOutputEntry&, const ZaviOutputEntry&) = default;
};

// The private pool's aggregate state: the note commitment tree (root and size), the units it holds, and
// the deposit-right tree (root and size). Nothing in it names a wallet.
struct ZaviPrivatePoolView {
  Hash32 tree_root{};
  std::uint64_t private_units = 0;
  std::uint64_t commitment_count = 0;
  Hash32 deposit_right_root{};
  std::uint64_t deposit_right_count = 0;
  friend bool operator==(const ZaviPrivatePoolView&, const ZaviPrivatePoolView&) = default;
};

// The pool view of one state record; an empty pool tree shows the empty Tesmara root of depth 32.
ZaviPrivatePoolView zavi_private_pool_view(const brelm_zavi::ZaviState& state);

// The answer: the whole state record, the tip it was read at, and what the query asked of it.
struct ZaviStateReading {
  SharedZaviState state;
  ZaviTipRef tip;
  Hash32 policy_id{};
  std::uint64_t balance_units = 0;           // of the query's owners
  std::vector<ZaviOutputEntry> outputs;      // owned by the query's owners, in id order, at most `limit`
  std::optional<Hash32> next_after;          // set when more outputs follow the page
  std::optional<bool> bitcoin_outpoint_used;
  std::optional<bool> bitcoin_header_known;
  std::vector<brelm_zavi::HeaderPoint> bitcoin_ancestors;  // from the best Bitcoin header back
  // The private deposit summary, with the requested catalogue page; absent without a deposit right.
  std::optional<PrivateDeposits> private_deposits;
  // Always given with a state record: every answer carries the pool summary.
  std::optional<ZaviPrivatePoolView> private_pool;
};

// The units held by the owners (each owner counted once); saturates rather than wraps.
std::uint64_t zavi_balance_units(const brelm_zavi::ZaviState& state, std::span<const ZaviOwner> owners);

namespace zavi_state_read_error {
struct Unavailable {
  static constexpr std::string_view kName = "Unavailable";
  std::string message() const { return "BTC state is not available at the tip"; }
};
// The ancestor walk needed the header at this Bitcoin height; the text is the height in decimal.
struct MissingAncestor {
  static constexpr std::string_view kName = "MissingAncestor";
  std::uint32_t height = 0;
  std::string message() const { return std::to_string(height); }
  std::string debug() const { return "MissingAncestor { height: " + std::to_string(height) + " }"; }
};
// The private deposits could not be listed.
struct Deposits {
  static constexpr std::string_view kName = "Deposits";
  brelm_zavi::BtcSpvError error;
  std::string message() const { return error.message(); }
};
}  // namespace zavi_state_read_error

using ZaviStateReadError = platform::ErrorKinds<zavi_state_read_error::Unavailable,
                                                zavi_state_read_error::MissingAncestor, zavi_state_read_error::Deposits>;

// Builds the answer for `query` from the state at `tip`. The ancestor walk is an entry range (best header,
// count): a header the chain cannot resolve ends the read with the Bitcoin height it was needed at, in
// decimal. The deposit summary follows the built-in genesis context unless one is given.
[[nodiscard]] platform::Result<ZaviStateReading, ZaviStateReadError> read_zavi_state(const SharedZaviState& state,
                                                                                   const ZaviTipRef& tip,
                                                                                   const ZaviStateQuery& query);
[[nodiscard]] platform::Result<ZaviStateReading, ZaviStateReadError> read_zavi_state(const SharedZaviState& state,
                                                                                   const ZaviTipRef& tip,
                                                                                   const ZaviStateQuery& query,
                                                                            const ZaviGenesisContext& context);

}  // namespace norla_state::zavi
