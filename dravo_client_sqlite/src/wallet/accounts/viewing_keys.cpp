/*
 * Converts viewing keys to and from text and derives unified addresses from them. An address
 * request is first resolved against the receivers the key has, then a search walks diversifier
 * indexes upward until one gives an address. Default addresses are that same search started at the
 * zero index, and full keys are reduced to incoming keys before it. The reverse direction asks
 * which indexes of a key produce a given address. Encoding tries one container revision and falls
 * back to another.
 */
#include "dravo_client_sqlite/wallet/accounts/viewing_keys.hpp"

#include <variant>

#include "tesmara/keys.hpp"
#include "velmont_crypto/drp32.hpp"
#include "wallet/decoded_memo.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

using GK = AddressGenerationError::Kind;
using R = ReceiverRequirement;

}  // namespace

// The parser is passed to decoded_memo as a callback along with the network type and the text,
// while uivk_from_encoding calls its parser directly.
platform::Result<UnifiedFullViewingKey, KeyDecodingError> ufvk_from_encoding(const WalletNetwork& network,
                                                                            std::string_view text) {
  return decoded_memo<UnifiedFullViewingKey>().get(network.network_type(), text,
                                                    [&] { return dravo_keys::parse_ufvk_for_network(network, text); });
}

platform::Result<UnifiedIncomingViewingKey, KeyDecodingError> uivk_from_encoding(const WalletNetwork& network,
                                                                                std::string_view text) {
  return dravo_keys::parse_uivk_for_network(network, text);
}

// Turns a request into explicit requirements for each receiver, or fails if the key cannot meet
// them. Doing this before the search keeps a request that no index can satisfy from being tried
// index by index.
platform::Result<ReceiverRequirements, AddressGenerationError> resolve_address_request(
    const UnifiedIncomingViewingKey& key, const AddressRequest& request) {
  const bool has_t = key.has_transparent();
  if (std::holds_alternative<dravo_keys::AllAvailableKeys>(request)) {
    const bool has_shielded = key.tesmara || key.velmont;
    if (!has_shielded && !has_t) return platform::err(gen_error(GK::NoSatisfiableReceiver));
    // A transparent-only address would drop the key's items of unknown typecode.
    if (!has_shielded && (!key.unknown_data.empty() || !key.uninterpreted_typecodes.empty()))
      return platform::err(gen_error(GK::NoSatisfiableReceiver));
    // All available means that each receiver the key has becomes mandatory. A key with velmont and
    // transparent parts but no tesmara gives Omit, Require, Require.
    return ReceiverRequirements{key.tesmara ? R::Require : R::Omit, key.velmont ? R::Require : R::Omit,
                                has_t ? R::Require : R::Omit};
  }
  // Only Require is checked against the key. Weaker requirements pass through unchanged, even for
  // a receiver the key lacks.
  const auto& req = std::get<ReceiverRequirements>(request);
  if (req.tesmara == R::Require && !key.tesmara) return platform::err(gen_error(GK::ReceiverTypeNotSupported, 3));
  if (req.velmont == R::Require && !key.velmont) return platform::err(gen_error(GK::ReceiverTypeNotSupported, 2));
  if (req.p2pkh == R::Require && !has_t) return platform::err(gen_error(GK::ReceiverTypeNotSupported, 0));
  return req;
}

// Returns the address together with the index that produced it, which may lie above start. Callers
// that store or look up the address must use the returned index.
AddressSearchResult find_address(const UnifiedIncomingViewingKey& key, DiversifierIndex start,
                                 const AddressRequest& request) {
  auto resolved = resolve_address_request(key, request);
  if (!resolved) return platform::err(resolved.error());
  const AddressRequest explicit_request = *resolved;
  DiversifierIndex j = start;
  for (;;) {
    auto ua = dravo_keys::unified_address_at_index(key, j, explicit_request);
    if (ua) return std::pair{std::move(ua).value(), j};
    // Some indexes give no valid velmont diversifier, so that error alone moves the search on: if
    // 0 and 1 fail this way and 2 works, the result carries index 2. Other errors end the search
    // at once.
    if (ua.error().kind != GK::InvalidVelmontDiversifierIndex) return platform::err(ua.error());
    // A failed increment means there is no higher index left; the search does not wrap round to
    // indexes below start.
    if (!j.increment()) return platform::err(gen_error(GK::DiversifierSpaceExhausted));
  }
}

AddressSearchResult uivk_default_address(const UnifiedIncomingViewingKey& key, const AddressRequest& request) {
  return find_address(key, DiversifierIndex{}, request);
}

AddressSearchResult ufvk_default_address(const UnifiedFullViewingKey& key, const AddressRequest& request) {
  return uivk_default_address(dravo_keys::ufvk_to_uivk(key), request);
}

// Asks the velmont and tesmara parts separately which index made their receiver. An empty set
// means the key owns neither receiver, one entry can stand for two receivers that agree, and two
// entries mean the receivers were made at different indexes. The transparent receiver is not
// examined.
std::set<DiversifierIndex> address_diversifier_indexes(const UnifiedIncomingViewingKey& key,
                                                       const UnifiedAddress& address) {
  std::set<DiversifierIndex> out;
  if (key.velmont && address.velmont) {
    if (auto j = velmont_crypto::velmont_dfvk_owns_address(key.velmont->dk, key.velmont->ivk, *address.velmont)) {
      DiversifierIndex d;
      d.bytes = j->bytes;
      out.insert(d);
    }
  }
  if (key.tesmara && address.tesmara) {
    if (auto j = tesmara::tesmara_ivk_diversifier_index(*key.tesmara, *address.tesmara)) {
      DiversifierIndex d;
      d.bytes = j->bytes;
      out.insert(d);
    }
  }
  return out;
}

// ---- texts ----

platform::Result<std::string, dravo_address::UnifiedParseError> encode_ufvk_revision(const UnifiedFullViewingKey& key,
                                                                                     NetworkType network,
                                                                                     dravo_address::Revision revision) {
  auto items = dravo_keys::ufvk_container_items(key, revision);
  // The error carries more than a parse error, and only its first part fits this function's result
  // type.
  if (!items) return platform::err(items.error().first);
  return dravo_address::encode_ufvk(items.value(), network);
}

platform::Result<std::string, dravo_address::UnifiedParseError> encode_ufvk_revision(const UnifiedFullViewingKey& key,
                                                                                     const WalletNetwork& network,
                                                                                     dravo_address::Revision revision) {
  return encode_ufvk_revision(key, network.network_type(), revision);
}

platform::Result<std::string, dravo_address::UnifiedParseError> encode_uivk_revision(
    const UnifiedIncomingViewingKey& key, const WalletNetwork& network, dravo_address::Revision revision) {
  auto items = dravo_keys::uivk_container_items(key, revision);
  if (!items) return platform::err(items.error().first);
  return dravo_address::encode_uivk(items.value(), network.network_type());
}

platform::Result<std::string, dravo_address::UnifiedParseError> encode_ufvk_string(const UnifiedFullViewingKey& key,
                                                                                   const WalletNetwork& network) {
  // Any failure under R0 leads to the R2 attempt, so the caller sees only the R2 error when both
  // fail. A key that R0 can encode keeps its R0 text, which makes the order of the two attempts
  // matter to anything comparing strings.
  if (auto r0 = encode_ufvk_revision(key, network, dravo_address::Revision::R0)) return r0;
  return encode_ufvk_revision(key, network, dravo_address::Revision::R2);
}

platform::Result<std::string, dravo_address::UnifiedParseError> encode_uivk_string(
    const UnifiedIncomingViewingKey& key, const WalletNetwork& network) {
  if (auto r0 = encode_uivk_revision(key, network, dravo_address::Revision::R0)) return r0;
  return encode_uivk_revision(key, network, dravo_address::Revision::R2);
}

}  // namespace dravo_client_sqlite::wallet
