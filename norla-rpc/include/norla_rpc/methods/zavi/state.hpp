#pragma once
// getpbtcstate and getpbtcaddressbalance: public zAVI state of the Brelm production chain, from one read
// of the state at the validated best tip. The request is checked completely before anything is read;
// the state computes every answer member and this layer only presents it.
//
// The query and the view are the read-state service's zAVI request and answer as the methods see them;
// the node hands the bodies a reader that performs one such read.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norla_rpc/envelope.hpp"
#include "norla_rpc/methods/types/zavi_results.hpp"
#include "norla_rpc/methods/zavi_policy.hpp"
#include "norla_rpc/methods/zavi/parsers.hpp"
#include "norla_rpc/methods/zavi_requests.hpp"
#include "norla_state/zavi/genesis_context.hpp"
#include "norla_state/service/read.hpp"
#include "norla_state/zavi/state_read.hpp"

namespace norla_chain::parameters {
class Network;
}

namespace norla_rpc {

using ZaviScript34 = std::array<std::uint8_t, 34>;
using ZaviKey33 = std::array<std::uint8_t, 33>;

// The query is the state's own: the state answers it from one record at the tip.
using ZaviBitcoinOutpoint = norla_state::zavi::ZaviBitcoinOutpoint;
using ZaviCataloguePage = norla_state::zavi::ZaviCataloguePage;
using ZaviStateQuery = norla_state::zavi::ZaviStateQuery;

struct ZaviWithdrawalOrder {
  std::vector<std::uint8_t> script;
  std::string status;
  ZaviHash id{};
  ZaviHash request_id{};
  std::uint64_t anchor_sats = 0;
  std::uint64_t sats = 0;
  std::uint64_t max_fee_sats = 0;
  std::uint64_t service_sats = 0;
  ZaviHash lock_output_id{};
  std::uint64_t fee_sats = 0;
  ZaviHash salt{};
  std::array<std::uint8_t, 64> quote_sig{};
  ZaviBitcoinOutpoint input;
  ZaviOwner service_owner{};
  ZaviOwner refund_owner{};
  std::uint32_t expires_height = 0;
  std::uint32_t height = 0;
  ZaviScript34 change_script{};
  std::optional<ZaviHash> settlement;
  ZaviKey33 quote_key{};
};

// The withdrawal book: orders by id, orders by their Bitcoin input, the reserve outputs available and
// their scripts, and the keys online for each reserve script.
struct ZaviBook {
  std::map<ZaviHash, ZaviWithdrawalOrder> orders;
  std::map<ZaviBitcoinOutpoint, ZaviHash> by_anchor;
  std::map<ZaviBitcoinOutpoint, std::uint64_t> available;
  std::map<ZaviBitcoinOutpoint, ZaviScript34> working;
  std::map<ZaviScript34, std::array<ZaviKey33, 3>> online;
};

struct ZaviReserveOutput {
  std::uint64_t sats = 0;
  std::optional<ZaviScript34> script;
  bool assigned = false;
  friend bool operator==(const ZaviReserveOutput&, const ZaviReserveOutput&) = default;
};

const ZaviWithdrawalOrder* order_by_id(const ZaviBook& book, const ZaviHash& id);
const ZaviWithdrawalOrder* order_by_anchor(const ZaviBook& book, const ZaviBitcoinOutpoint& input);
std::optional<ZaviReserveOutput> reserve_output(const ZaviBook& book, const ZaviBitcoinOutpoint& outpoint);
const std::array<ZaviKey33, 3>* online_keys(const ZaviBook& book, const ZaviScript34& script);

struct ZaviBitcoinAncestor {
  ZaviHash hash{};
  ZaviHash chainwork{};
  std::uint32_t height = 0;
  std::uint32_t bits = 0;
};

struct ZaviPrivateAssignment {
  std::string address;
  ZaviScript34 script_pub_key{};
  std::array<std::uint8_t, 43> receiver{};
  std::uint32_t index = 0;
  std::uint32_t registered_height = 0;
  std::uint32_t available_height = 0;
  std::optional<std::uint32_t> first_bitcoin_height;
};

struct ZaviPrivateDeposits {
  ZaviHash policy_id{};
  std::uint32_t activation_height = 0;
  bool activation_by_deposit = false;
  std::vector<ZaviPrivateAssignment> assignments;
  std::optional<std::uint32_t> next_after;
};

struct ZaviSpvView {
  ZaviHash policy_id{};
  std::uint32_t activation_height = 0;
  bool frozen = false;
  std::uint32_t first_bitcoin_height = 0;
  std::uint32_t bitcoin_height = 0;
  std::uint32_t bitcoin_time = 0;
  ZaviHash bitcoin_blockhash{};
  ZaviHash bitcoin_chainwork{};
  std::optional<bool> bitcoin_header_known;
  std::optional<norla_state::zavi::MultisigDepositPolicy> multisig_deposits;
  std::optional<ZaviPrivateDeposits> private_deposits;
};

struct ZaviOutput {
  ZaviOwner owner{};
  std::uint64_t sats = 0;
};

struct ZaviStateView {
  ZaviBook withdrawals;
  std::uint64_t liabilities_sats = 0;
  std::vector<ZaviBitcoinAncestor> bitcoin_ancestors;
  std::uint64_t balance_units = 0;
  std::uint32_t tip_height = 0;
  norla_chain::block::Hash tip_hash;
  ZaviHash policy_id{};
  std::vector<std::pair<ZaviHash, ZaviOutput>> utxos;  // by output id, in the state's order
  std::optional<ZaviHash> next_after;
  std::optional<bool> bitcoin_outpoint_used;
  std::optional<ZaviSpvView> spv_v2;
  std::optional<PrivatePoolView> private_pool;
};

struct ZaviAddressBalanceView {
  std::uint64_t balance_units = 0;
  std::uint32_t tip_height = 0;
  norla_chain::block::Hash tip_hash;
  ZaviHash policy_id{};
};

// The view of the state's answer: the withdrawal book, outputs and Bitcoin tip taken from the record, the
// query's results as the state computed them.
ZaviStateView zavi_state_view(const norla_state::zavi::ZaviStateReading& reading);

// One read of the state; a refusal comes back as the read service's error.
using ZaviStateReader = std::function<norla_state::service::read::ReadResult<ZaviStateView>(ZaviStateQuery)>;
using ZaviAddressBalanceReader =
    std::function<norla_state::service::read::ReadResult<ZaviAddressBalanceView>(std::vector<ZaviOwner>)>;

// The compiled policies the summaries show beside the state: the private-pool policy and the reserve
// descriptor text of the multisig deposit summary.
struct ZaviSummaryPolicies {
  std::optional<PrivatePoolPolicy> private_pool;
  std::string reserve_descriptor;
};
// The production policies compiled into the node.
ZaviSummaryPolicies compiled_zavi_summary_policies();

// What the state checks need of one request: the query to send, and the withdrawal selector the answer
// is searched for.
struct ZaviStateCall {
  ZaviStateQuery query;
  std::optional<ZaviHash> withdrawal_id;
  std::optional<ZaviBitcoinOutpoint> withdrawal_anchor;
};

// Absent stays absent; a present outpoint needs a canonical txid that is not all zero (-8).
[[nodiscard]] platform::Result<std::optional<ZaviBitcoinOutpoint>, ErrorObject> parse_bitcoin_outpoint(
    const std::optional<GetZaviBitcoinOutpoint>& outpoint);

// The request checks, in their fixed order; the first broken rule decides the error.
[[nodiscard]] platform::Result<ZaviStateCall, ErrorObject> zavi_state_call(const GetZaviStateRequest& request,
                                                                          const norla_chain::parameters::Network& network);

// The answer built from the view for the checked call.
GetZaviStateResponse zavi_state_response(const ZaviStateCall& call, const ZaviStateView& view,
                                         const ZaviSummaryPolicies& policies,
                                         const norla_chain::parameters::Network& network);

[[nodiscard]] platform::Result<GetZaviStateResponse, ErrorObject> get_zavi_state(
    const ZaviStateReader& read, const norla_chain::parameters::Network& network,
    const ZaviSummaryPolicies& policies, const GetZaviStateRequest& request);

[[nodiscard]] platform::Result<GetZaviAddressBalanceResponse, ErrorObject> get_zavi_address_balance(
    const ZaviAddressBalanceReader& read, const norla_chain::parameters::Network& network,
    const GetZaviAddressBalanceRequest& request);

}  // namespace norla_rpc
