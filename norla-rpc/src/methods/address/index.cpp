/*
 * Serves the address index requests for balance, transaction ids and unspent outputs. Each one
 * checks its arguments first, turns the address texts into a set, makes a single read call and
 * converts the answer to the RPC form. Bad input and failed reads come back as errors, while an
 * answer of the wrong type or out of chain order panics, since that means the node's own state is
 * inconsistent. The two list requests ask for one entry more than their limit where they need to
 * tell a full result from one that is too long.
 */
#include "norla_rpc/methods/address/index.hpp"

#include <algorithm>
#include <limits>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transparent/address.hpp"
#include "norla_rpc/methods/errors.hpp"
#include "norla_rpc/methods/zavi/parsers.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace norla_rpc {

namespace {

using norla_chain::block::Height;
using norla_state::ReadRequest;
using norla_state::ReadResponse;
using norla_state::request::HeightRange;
using TransparentAddress = norla_chain::transparent::TransparentAddress;

ErrorObject too_many_addresses() {
  return rpc_error(-8, "too many addresses: the limit is " + std::to_string(kAddressListLimit));
}

// With a limit of 1000 the state is asked for 1001 entries, so receiving 1001 proves that the
// limit was passed. The largest size_t is returned unchanged because adding one would wrap it to
// 0.
std::size_t saturating_next(std::size_t limit) {
  return limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
}

}  // namespace

// Must not return: get_address_balance dereferences its null pointer right after this call if it
// does.
void unexpected_state_response(const norla_state::ReadResponse& answer) {
  platform::panic("internal error: entered unreachable code: Unexpected response from state service: " +
                  answer.debug());
}

// The first address that fails to parse, or is a TEX address, rejects the whole list. Callers
// compare the list length with kAddressListLimit beforehand, so an oversized list is refused
// before any text is parsed, and repeated addresses count towards the limit.
platform::Result<norla_state::request::AddressSet, ErrorObject> validated_address_set(
    const std::vector<std::string>& texts) {
  norla_state::request::AddressSet set;
  for (const std::string& text : texts) {
    auto parsed = norla_chain::transparent::transparent_address_from_str(text);
    if (!parsed.ok()) return platform::err(rpc_error(-5, parsed.error().message()));
    if (parsed.value().kind == TransparentAddress::Kind::Tex)
      return platform::err(rpc_error(-5,
                                     "TEX addresses are not supported by the address index, use the transparent P2PKH "
                                     "address they were derived from"));
    set.insert(parsed.value());
  }
  return set;
}

// Gives a range with start <= end <= tip. A missing start means 0, and a missing or zero end means
// the tip. With the tip at 100, start 150 and end 120 both clamp to 100 and give 100 to 100, while
// start 50 and end 40 is an error.
platform::Result<HeightRange, ErrorObject> address_height_range(std::optional<std::uint32_t> start,
                                                                std::optional<std::uint32_t> end, Height tip) {
  const std::uint32_t from = start ? std::min(*start, tip.value) : 0;
  std::uint32_t to = tip.value;
  if (end && *end != 0) {
    const std::uint32_t clamped = std::min(*end, tip.value);
    // Comparing the unclamped end gives the same verdict as the clamped one, since from is never
    // above the tip.
    if (*end < from)
      return platform::err(ErrorObject{error_code::kInvalidParams,
                                       "start " + std::to_string(from) + " must be less than or equal to end " +
                                           std::to_string(clamped),
                                       std::nullopt});
    to = clamped;
  }
  return HeightRange{Height(from), Height(to)};
}

platform::Result<AddressBalance, ErrorObject> get_address_balance(const ReadStateCall& read,
                                                                  const GetAddressBalanceRequest& request) {
  if (request.addresses.size() > kAddressListLimit) return platform::err(too_many_addresses());
  auto set = validated_address_set(request.addresses);
  if (!set.ok()) return platform::err(std::move(set).error());
  auto answer = misc_error(read(ReadRequest::AddressBalance{std::move(set).value()}));
  if (!answer.ok()) return platform::err(std::move(answer).error());
  const auto* balance = answer.value().get_if<ReadResponse::AddressBalance>();
  if (balance == nullptr) unexpected_state_response(answer.value());
  return AddressBalance{static_cast<std::uint64_t>(balance->balance.value()), balance->received};
}

platform::Result<std::vector<std::string>, ErrorObject> get_address_tx_ids(const ReadStateCall& read,
                                                                           std::optional<Height> tip,
                                                                           const GetAddressTxIdsRequest& request,
                                                                           std::size_t result_limit) {
  // Without a tip there is nothing to clamp the heights to, so this comes before the range is
  // worked out.
  if (!tip) return platform::err(rpc_error(-1, "No blocks in state"));
  auto range = address_height_range(request.start, request.end, *tip);
  if (!range.ok()) return platform::err(std::move(range).error());
  if (request.addresses.size() > kAddressListLimit) return platform::err(too_many_addresses());
  auto set = validated_address_set(request.addresses);
  if (!set.ok()) return platform::err(std::move(set).error());
  auto answer = misc_error(read(ReadRequest::TransactionIdsByAddresses{std::move(set).value(), range.value(),
                                                                      saturating_next(result_limit)}));
  if (!answer.ok()) return platform::err(std::move(answer).error());
  const auto* ids = answer.value().get_if<ReadResponse::AddressesTransactionIds>();
  if (ids == nullptr) platform::panic("internal error: entered unreachable code: unmatched response to a TransactionsByAddresses request");
  // A result that is too long is refused rather than cut short, so the caller never mistakes a
  // partial list for a full one.
  if (ids->ids.size() > result_limit)
    return platform::err(
        rpc_error(-8, "more than " + std::to_string(result_limit) + " transactions match; narrow the height range"));
  std::vector<std::string> out;
  out.reserve(ids->ids.size());
  // Locations must rise strictly, by height and then by index. After (5, 2), both (5, 3) and (6,
  // 0) pass, but a second (5, 2) or a (4, 9) panics.
  norla_chain::transaction::TransactionLocation previous{};
  bool first = true;
  for (const auto& [location, hash] : ids->ids) {
    // A first entry at (0, 0) is accepted: it is in order, whatever the index holds for genesis.
    const bool after = location.height != previous.height ? location.height > previous.height
                                                          : location.index > previous.index;
    if (!after && !first)
      platform::panic("Transactions were not in chain order: (" + std::to_string(location.height) + ", " +
                      std::to_string(location.index) + ") " + platform::hex_encode_reversed(hash.bytes) +
                      " was after: (" + std::to_string(previous.height) + ", " + std::to_string(previous.index) + ")");
    first = false;
    previous = location;
    // The hash is written in reversed byte order as hex, whereas get_address_utxos hands over the
    // txid bytes as stored.
    out.push_back(platform::hex_encode_reversed(hash.bytes));
  }
  return out;
}

platform::Result<GetAddressUtxosResponse, ErrorObject> get_address_utxos(const ReadStateCall& read,
                                                                        const norla_chain::parameters::Network& network,
                                                                        const GetAddressUtxosRequest& request,
                                                                        std::size_t result_limit) {
  if (request.addresses.size() > kAddressListLimit) return platform::err(too_many_addresses());
  auto set = validated_address_set(request.addresses);
  if (!set.ok()) return platform::err(std::move(set).error());
  if (request.max_entries > result_limit)
    return platform::err(rpc_error(-8, "maxEntries must be at most " + std::to_string(result_limit)));
  // Clamped before the cast, so that a start height beyond the valid range cannot be narrowed to a
  // small one and match outputs it should not.
  const std::uint32_t start = request.start_height > Height::MAX_VALUE
                                  ? Height::MAX_VALUE
                                  : static_cast<std::uint32_t>(request.start_height);
  // Zero means no page size was given. With a limit of 1000 it asks for 1001 entries and so can
  // run into the error below, while an explicit 1000 asks for exactly 1000 and accepts a cut-off
  // page.
  const std::size_t max_entries = request.max_entries != 0 ? request.max_entries : saturating_next(result_limit);
  // The range is open towards the top, so unlike get_address_tx_ids this request needs no tip from
  // its caller.
  auto answer = misc_error(read(ReadRequest::UtxosByAddresses{
      std::move(set).value(), HeightRange{Height(start), Height::MAX}, max_entries}));
  if (!answer.ok()) return platform::err(std::move(answer).error());
  const auto* utxos = answer.value().get_if<ReadResponse::AddressUtxos>();
  if (utxos == nullptr) platform::panic("internal error: entered unreachable code: unmatched response to a UtxosByAddresses request");
  // The network sent with the answer takes precedence over the caller's when turning scripts into
  // addresses.
  const auto& net = utxos->network ? *utxos->network : network;

  GetAddressUtxosResponse out;
  out.utxos.reserve(std::min(utxos->utxos.size(), result_limit + 1));
  norla_chain::value_balance::OutputLocation previous{};
  for (const auto& [location, output] : utxos->utxos) {
    auto address = norla_chain::transparent::transparent_address_from_lock_script(output, net);
    if (!address) platform::panic("address indexes only contain outputs with addresses");
    // Outputs carry only their location; the transaction id comes from a separate map keyed by
    // height and transaction index. An output without an entry there panics.
    const auto id = utxos->tx_ids.find(norla_chain::transaction::TransactionLocation{location.height, location.tx_index});
    if (id == utxos->tx_ids.end()) platform::panic("address indexes are consistent");
    // The empty test lets the first output through, as previous still holds its default and a
    // first location equal to it would not compare greater.
    if (!(location > previous) && !out.utxos.empty())
      platform::panic("UTXOs were not in chain order: (" + std::to_string(location.height) + ", " +
                      std::to_string(location.tx_index) + ", " + std::to_string(location.output_index) +
                      ") was after: (" + std::to_string(previous.height) + ", " + std::to_string(previous.tx_index) +
                      ", " + std::to_string(previous.output_index) + ")");
    previous = location;
    AddressUtxo entry;
    entry.address = address->to_string();
    entry.txid = id->second.bytes;
    entry.output_index = location.output_index;
    entry.script = output.lock_script.bytes;
    entry.satoshis = static_cast<std::uint64_t>(output.value.value());
    entry.height = location.height;
    out.utxos.push_back(std::move(entry));
  }
  if (out.utxos.size() > result_limit)
    return platform::err(rpc_error(-8, "more than " + std::to_string(result_limit) +
                                           " unspent outputs match; page with startHeight and maxEntries"));
  if (request.chain_info) {
    // Reached only when chain info was asked for: a state without a last block then fails the
    // request, and is otherwise ignored.
    if (!utxos->last_height_and_hash) return platform::err(rpc_error(-1, "No blocks in state"));
    out.chain_info = std::make_pair(utxos->last_height_and_hash->hash.bytes, utxos->last_height_and_hash->height.value);
  }
  return out;
}

}  // namespace norla_rpc
