/*
 * Translates request parameters into wallet values and gathers the funds and locks that sending
 * and shielding need. A shielding request has its source resolved to an account and addresses, and
 * those addresses can then be passed on to be totalled; a finished proposal can be totalled and
 * have its inputs locked. State lives in the database, reached through the connection passed in,
 * and lock_proposal_inputs is the function here that writes to it. Store failures are mostly
 * turned into RPC errors, but locking hands back the store's own error type.
 */
#include "components/database/ops/spend_checks.hpp"
#include "platform/hex.hpp"

#include <cstdio>
#include <limits>

#include "components/database/write_ops.hpp"

namespace kirrow_core::database::ops {

using dravo_client_sqlite::ShieldedPool;
using dravo_client_sqlite::WalletStoreError;

namespace {

// Stays at the maximum instead of wrapping to zero.
std::size_t saturating_inc(std::size_t n) { return n == std::numeric_limits<std::size_t>::max() ? n : n + 1; }

// A JSON string literal of the text: quotes, backslashes and control characters escaped.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative,
  // pass the test for control characters and be escaped wrongly. Here they are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Adds only if the sum stays within kMaxMoneyDribs, and leaves the total untouched otherwise.
// Comparing against the remaining room avoids overflow, and the first test keeps that subtraction
// from wrapping. With 5 dribs of room left, 5 is accepted and 6 refused.
bool add_dribs(std::uint64_t& total, std::uint64_t v) {
  if (total > kMaxMoneyDribs || v > kMaxMoneyDribs - total) return false;
  total += v;
  return true;
}

}  // namespace

platform::Result<dravo_protocol::MemoBytes, RpcError> parse_memo_parameter(std::string_view hex) {
  const RpcError too_long{kInvalidParameterCode, "Invalid parameter, memo is longer than the maximum allowed 512 bytes."};
  const RpcError not_hex{kInvalidParameterCode, "Invalid parameter, expected memo data in hexadecimal format."};
  // Two hex digits make a byte, so 1024 digits are the 512 byte limit. The length is tested before
  // decoding, so an overlong text that is not hex is reported as too long.
  if (hex.size() > 1024) return platform::err(too_long);
  auto bytes = platform::hex_decode(hex);
  if (!bytes) return platform::err(not_hex);
  auto memo = dravo_protocol::memo_bytes_from_slice(bytes.value());
  if (!memo) return platform::err(too_long);
  return *memo;
}

platform::Result<PrivacyPolicy, RpcError> parse_shield_privacy_policy(const std::optional<std::string>& policy,
                                                                     const ShieldingSource& source) {
  // The default follows the source. An account may bring in several addresses, which shielding
  // together links; a single address has no others to be linked with.
  if (!policy)
    return std::holds_alternative<AccountUuid>(source) ? PrivacyPolicy::AllowLinkingAccountAddresses
                                                       : PrivacyPolicy::AllowRevealedSenders;
  // The match is exact, including case, and an empty string is an invalid policy, not a missing
  // one.
  if (*policy == "AllowRevealedSenders") return PrivacyPolicy::AllowRevealedSenders;
  if (*policy == "AllowLinkingAccountAddresses") return PrivacyPolicy::AllowLinkingAccountAddresses;
  return platform::err(RpcError{
      kInvalidParameterCode,
      "Invalid privacy_policy " + quoted_text(*policy) +
          " for z_shieldcoinbase: only \"AllowRevealedSenders\" and \"AllowLinkingAccountAddresses\" are accepted, "
          "because coinbase shielding always reveals the source transparent address(es)."});
}

platform::Result<store::Account, RpcError> find_legacy_pool_account(
    DbConnection& c, const std::optional<drp32::SeedFingerprint>& legacy_pool_seed) {
  if (!legacy_pool_seed)
    return platform::err(RpcError{kWalletNotFoundCode, render_message("err-legacy-pool-disabled", {})});
  auto ids = get_account_ids(c);
  if (!ids) return platform::err(store_rpc_error(ids.error()));
  // Accounts are tried in the order of the id list and the first match wins. A failed read ends
  // the search at once, so it is not mistaken for an account that was not found.
  for (const auto& id : *ids) {
    auto account = get_account(c, id);
    if (!account) return platform::err(store_rpc_error(account.error()));
    // The id came from the list read just before, so a missing account means the wallet changed
    // between the two reads.
    if (!*account) return platform::err(RpcError{kDatabaseErrorCode, "Account vanished mid-call"});
    auto d = account_derivation(**account);
    // Both parts are needed: other accounts of the same seed share the fingerprint, and other
    // seeds can use the same index. Accounts without a derivation are passed over.
    if (d && d->seed_fingerprint == *legacy_pool_seed && d->account_index == LEGACY_ACCOUNT_INDEX)
      return std::move(**account);
  }
  return platform::err(RpcError{
      kWalletErrorCode, render_message("err-legacy-pool-not-found", {{"seed_fp", legacy_pool_seed->to_string()}})});
}

// The result starts with nothing spendable and each branch adds what the address allows. A unified
// address contributes only its shielded receivers: one with transparent and Tesmara receivers
// gives the Tesmara and Harvenel pools and no transparent funds.
SpendingSource spending_source_for_address(const store::WalletAddress& from) {
  SpendingSource s;
  if (const auto* t = std::get_if<store::TransparentAddress>(&from)) {
    s.transparent = std::vector<store::TransparentAddress>{*t};
  } else if (std::holds_alternative<velmont_crypto::PaymentAddress>(from)) {
    s.pools = {ShieldedPool::Velmont};
  } else if (const auto* ua = std::get_if<dravo_keys::UnifiedAddress>(&from)) {
    if (ua->velmont) s.pools.insert(ShieldedPool::Velmont);
    // The Harvenel pool is reached through the Tesmara receiver.
    if (ua->tesmara) s.pools.insert({ShieldedPool::Tesmara, ShieldedPool::Harvenel});
  }
  return s;
}

// The empty pool set limits spending to transparent funds, from whichever address they sit on.
SpendingSource spending_source_any_taddr() { return SpendingSource{SpendingSource::AnyTransparent{}, {}}; }

std::string transparent_address_debug(const store::TransparentAddress& a) {
  std::string out = a.kind == store::TransparentAddress::Kind::PublicKeyHash ? "PublicKeyHash(\"" : "ScriptHash(\"";
  return out + platform::hex_encode(a.hash) + "\")";
}

platform::Result<ResolvedShieldingSource, RpcError> resolve_shielding_source(DbConnection& c,
                                                                             const ShieldingSource& source) {
  // An account source yields all the receivers the store lists for it, change addresses included.
  // An account with none gives an empty address list, not an error.
  if (const auto* uuid = std::get_if<AccountUuid>(&source)) {
    auto account = get_account(c, *uuid);
    if (!account) return platform::err(store_rpc_error(account.error()));
    if (!*account) return platform::err(RpcError{kInvalidParameterCode, "Unknown account UUID: " + uuid_text(*uuid)});
    auto receivers = get_transparent_receivers(c, *uuid, /*include_change=*/true);
    if (!receivers) return platform::err(store_rpc_error(receivers.error()));
    ResolvedShieldingSource out{*uuid, {}};
    out.addresses.reserve(receivers->size());
    for (const auto& [address, meta] : *receivers) out.addresses.push_back(address);
    return out;
  }
  const auto& address = std::get<store::TransparentAddress>(source);
  // A single address is resolved the other way round, by asking which account owns it.
  auto owner = find_account_for_address(c, store::WalletAddress(address));
  if (!owner) return platform::err(RpcError{kDatabaseErrorCode, "Wallet backend error: " + owner.error().text()});
  // The Account case alone goes on past the switch, so owner->account is read only when there is
  // an owner.
  switch (owner->kind) {
    case store::AddressOwner::Kind::NoAccount:
      return platform::err(RpcError{kInvalidAddressCode, "Transparent address is not owned by any account in this wallet: " +
                                                             transparent_address_debug(address)});
    case store::AddressOwner::Kind::ReceiversInDifferentAccounts:
      return platform::err(
          RpcError{kDatabaseErrorCode, "Receivers of the provided Unified Address map to different wallet accounts."});
    case store::AddressOwner::Kind::Account:
      break;
  }
  ResolvedShieldingSource out;
  out.account = owner->account;
  out.addresses = {address};
  return out;
}

platform::Result<FundsTotal, RpcError> transparent_value_total(DbConnection& c,
                                                               const std::vector<store::TransparentAddress>& addresses,
                                                               std::uint32_t target_height) {
  // Coinbase outputs count from their first confirmation on: the query's minimum is zero.
  const ConfirmationsPolicy policy{1, 1, true};
  FundsTotal total;
  for (const auto& address : addresses) {
    auto outputs = get_spendable_transparent_outputs(c, address, target_height, policy,
                                                     store::CoinbaseFilter::CoinbaseOnly);
    if (!outputs) return platform::err(store_rpc_error(outputs.error()));
    for (const auto& o : *outputs) {
      // The two totals treat their limits differently: the count sticks at its maximum, while a
      // value out of range fails the call. An address listed twice is counted twice.
      total.count = saturating_inc(total.count);
      if (!add_dribs(total.value, o.value))
        return platform::err(
            RpcError{kWalletErrorCode, "Internal error: total transparent value overflowed Dribs bounds."});
    }
  }
  return total;
}

platform::Result<FundsTotal, RpcError> shielding_inputs_total(const dravo_client_backend::Proposal& proposal) {
  FundsTotal total;
  // Only transparent inputs are summed, across every step; shielded inputs are not part of this
  // total.
  for (const auto& step : proposal.steps())
    for (const auto& input : step.transparent_inputs) {
      total.count = saturating_inc(total.count);
      if (!add_dribs(total.value, input.value.value()))
        return platform::err(RpcError{kWalletErrorCode, "Internal error: shielding value sum overflowed Dribs bounds."});
    }
  return total;
}

platform::Result<platform::Unit, WalletStoreError> lock_proposal_inputs(DbConnection& c,
                                                                        const dravo_client_backend::Proposal& proposal,
                                                                        const std::array<std::uint8_t, 32>& owner,
                                                                        std::uint32_t expiry_delta) {
  // Inputs of all steps are gathered first and locked in one call, so a conflict in a later step
  // cannot leave an earlier step's inputs locked.
  std::vector<store::OutputRef> inputs;
  for (const auto& step : proposal.steps()) {
    if (step.shielded_inputs)
      for (const auto& note : *step.shielded_inputs) {
        // Velmont is the starting value, replaced when the note belongs to Tesmara or Harvenel. A
        // further shielded protocol would need its own line here, or its notes would be locked
        // under the wrong pool.
        dravo_protocol::PoolType pool = dravo_protocol::PoolType::Velmont;
        if (note.pool == dravo_client_backend::ShieldedProtocol::Tesmara) pool = dravo_protocol::PoolType::Tesmara;
        if (note.pool == dravo_client_backend::ShieldedProtocol::Harvenel) pool = dravo_protocol::PoolType::Harvenel;
        inputs.push_back(store::OutputRef{note.txid, note.output_index, pool});
      }
    for (const auto& t : step.transparent_inputs)
      inputs.push_back(store::OutputRef{t.outpoint.txid, t.outpoint.index, dravo_protocol::PoolType::Transparent});
  }
  const std::uint32_t target = proposal.minimum_target_height();
  // The room above the target is compared before adding. For target 4294967290 and delta 10 the
  // room is 5, so the expiry becomes 4294967295; a plain sum would wrap to 4, a height far below
  // the target.
  const std::uint32_t expiry =
      expiry_delta > std::numeric_limits<std::uint32_t>::max() - target ? std::numeric_limits<std::uint32_t>::max()
                                                                        : target + expiry_delta;
  // Success of this call is not yet success of the lock: the value may be an output reference
  // naming the conflicting input, which is tested separately below.
  auto locked = write_wallet_lock_notes(c, inputs, owner, expiry);
  if (!locked) return platform::err(std::move(locked).error());
  // An input another request holds is a refusal: none of this call's locks remain, and the request
  // must not go on to spend it.
  if (std::holds_alternative<store::OutputRef>(*locked)) return platform::err(WalletStoreError::ineligible_notes());
  return platform::Unit{};
}

platform::Result<std::vector<UnspentOutput>, RpcErrorWithData> collect_transparent_unspent(
    DbConnection& c, const std::set<store::TransparentAddress>& addresses, std::uint32_t target_height,
    const ConfirmationsPolicy& policy) {
  std::vector<UnspentOutput> out;
  // The set holds each address once and in sorted order, so no output is listed twice through a
  // repeated address and the order of the result is stable.
  for (const auto& address : addresses) {
    // Two queries are made per address because the coinbase flag of each entry is taken from the
    // filter that found it.
    for (auto filter : {store::CoinbaseFilter::NonCoinbaseOnly, store::CoinbaseFilter::CoinbaseOnly}) {
      auto outputs = get_spendable_transparent_outputs(c, address, target_height, policy, filter);
      // A failure discards what was gathered so far. The message is fixed text, and the store's
      // own wording goes into the data field.
      if (!outputs)
        return platform::err(RpcErrorWithData{
            RpcError{kDatabaseErrorCode, "WalletDb::get_spendable_transparent_outputs failed"}, outputs.error().text()});
      for (auto& o : *outputs) out.push_back(UnspentOutput{std::move(o), filter == store::CoinbaseFilter::CoinbaseOnly});
    }
  }
  return out;
}

}  // namespace kirrow_core::database::ops
