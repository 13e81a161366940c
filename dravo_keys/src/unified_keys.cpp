/*
 * Derives unified spending keys from a seed, reduces them to full and then incoming viewing keys,
 * and converts the viewing keys to and from their encoded containers. Encoding turns the fields of
 * a key into typed items, builds a container for a revision and encodes it for a network; parsing
 * runs the other way and checks the network before it reads any item. A transparent key must be
 * able to yield its external incoming key: assembly and parsing both test this, and ufvk_to_uivk
 * panics if it does not hold. Unknown items are carried along so that a parsed key can be encoded
 * again with them.
 */
#include "dravo_keys/unified_keys.hpp"
#include "dravo_keys/spending_key_assembly.hpp"

#include <algorithm>


namespace dravo_keys {

using dravo_address::FvkItem;
using dravo_address::NetworkType;
using dravo_address::IvkItem;
using dravo_address::Typecode;
using dravo_address::DataTypecode;
using dravo_address::MetadataTypecode;
using dravo_address::typecode_value;
using platform::err;
using TK = DataTypecode::Kind;
namespace dt = dravo_transparent;

platform::Result<velmont_crypto::ExtendedSpendingKey, UnifiedKeyDerivationError> velmont_spending_key_from_seed(
    std::span<const std::uint8_t> seed, std::uint32_t coin_type, std::uint32_t account) {
  namespace K = key_derivation_error;
  // Repeated here although usk_from_seed has the same check, because this function can also be
  // called directly.
  if (seed.size() < 32) return err(UnifiedKeyDerivationError(K::SeedTooShort{seed.size()}));
  // An empty result means that the seed gives no usable master key; it is reported as the same
  // Velmont error as a failed path step.
  const auto master = velmont_crypto::velmont_extsk_master(seed);
  if (!master) return err(UnifiedKeyDerivationError(K::Velmont{}));
  // The same three hardened steps as in the Tesmara derivation: 32, coin type, account.
  const std::uint32_t path[] = {drp32::hardened_child_index(32).value(), drp32::hardened_child_index(coin_type).value(),
                                drp32::hardened_child_index(account).value()};
  auto key = velmont_crypto::velmont_derive_path(*master, path);
  if (!key) return err(UnifiedKeyDerivationError(K::Velmont{}));
  return std::move(*key);
}

platform::Result<UnifiedSpendingKey, UnifiedKeyDerivationError> usk_from_seed(const WalletNetwork& network,
                                                                              std::span<const std::uint8_t> seed,
                                                                              std::uint32_t account) {
  namespace K = key_derivation_error;
  // Checked before any derivation, so a short seed gives SeedTooShort whatever the account index
  // is. A 31-byte seed fails and a 32-byte seed passes.
  if (seed.size() < 32) return err(UnifiedKeyDerivationError(K::SeedTooShort{seed.size()}));
  // Transparent first: it refuses account indexes of 2^31 and more before anything else is derived.
  auto transparent = dt::account_priv_key_from_seed(network, seed, account);
  if (!transparent.ok()) return err(UnifiedKeyDerivationError(K::Transparent{transparent.error()}));
  auto velmont = velmont_spending_key_from_seed(seed, network.coin_type(), account);
  if (!velmont.ok()) return err(velmont.error());
  // This function returns raw key bytes in wiped storage, and they are turned into a typed key
  // just below.
  auto tesmara_bytes = tesmara_spending_key_from_seed(seed, network.coin_type(), account);
  if (!tesmara_bytes.ok()) return err(UnifiedKeyDerivationError(K::Tesmara{tesmara_bytes.error()}));
  // The same bytes already passed from_bytes at the last step of the derivation; the test is here
  // because the result is still an optional that must not be dereferenced empty.
  auto sk = tesmara::SpendingKey::from_bytes(tesmara_bytes.value().expose());
  if (!sk) return err(UnifiedKeyDerivationError(K::Tesmara{}));
  return assemble_unified_spending_key(std::move(transparent).value(), std::move(velmont).value(), std::move(*sk));
}

platform::Result<UnifiedSpendingKey, UnifiedKeyDerivationError> assemble_unified_spending_key(
    dt::TransparentAccountPrivKey transparent, velmont_crypto::ExtendedSpendingKey velmont,
    tesmara::SpendingKey tesmara) {
  // The derived key is thrown away; only its success matters. It lets ufvk_to_uivk treat a later
  // failure as a broken invariant, so a UnifiedSpendingKey should be built through this function
  // and not field by field.
  auto ivk = dt::derive_transparent_external_ivk(dt::to_account_pubkey(transparent));
  if (!ivk.ok()) return err(UnifiedKeyDerivationError(key_derivation_error::Transparent{ivk.error()}));
  return UnifiedSpendingKey{std::move(velmont), std::move(tesmara), std::move(transparent)};
}

// Sets all three key parts and leaves expiry and unknown items at their defaults, since a spending
// key carries neither.
UnifiedFullViewingKey usk_to_ufvk(const UnifiedSpendingKey& usk) {
  UnifiedFullViewingKey k;
  k.velmont = velmont_crypto::velmont_full_viewing_key(usk.velmont);
  k.tesmara = tesmara::FullViewingKey::from_spending_key(usk.tesmara);
  k.transparent = dt::to_account_pubkey(usk.transparent);
  return k;
}

// One-way reduction: the parts present in the full viewing key decide which parts the result has.
// With no transparent key neither branch runs, and the field keeps its default.
UnifiedIncomingViewingKey ufvk_to_uivk(const UnifiedFullViewingKey& f) {
  UnifiedIncomingViewingKey k;
  if (const auto* p = std::get_if<dt::TransparentAccountPubKey>(&f.transparent)) {
    auto ivk = dt::derive_transparent_external_ivk(*p);
    // Cannot fail for keys from assemble_unified_spending_key or ufvk_from_items, which try the
    // same derivation first. Code that sets the transparent field itself takes over that duty.
    if (!ivk.ok()) platform::panic("Transparent IVK derivation was checked at construction.");
    k.transparent = ivk.value();
  } else if (const auto* m = std::get_if<dt::MultisigFullViewingKey>(&f.transparent)) {
    auto ivk = dt::multisig_derive_external_ivk(*m);
    if (!ivk.ok()) platform::panic("P2SH IVK derivation was checked at construction.");
    k.transparent = ivk.value();
  }
  // Only external keys are carried over, so the internal scope cannot be reached from the result.
  if (f.velmont) k.velmont = velmont_crypto::velmont_dfvk_to_external_ivk(*f.velmont);
  if (f.tesmara) k.tesmara = f.tesmara->scoped_ivk(tesmara::TesmaraKeyScope::External);
  k.expiry_height = f.expiry_height;
  k.expiry_time = f.expiry_time;
  // Unknown full-key bytes cannot be converted into an incoming form, so only their typecodes are
  // kept, as a record of what was left uninterpreted.
  for (const auto& [t, d] : f.unknown_data) k.uninterpreted_typecodes.push_back(t);
  return k;
}

namespace {

// Shared by the full and incoming encoders. The bytes are passed on as stored, so unknown items
// survive a parse followed by an encode.
template <class Item>
void add_unknown_data(std::vector<Item>& items, const Items& unknown_data) {
  for (const auto& [t, d] : unknown_data) items.push_back(Item::from_parts_unchecked(DataTypecode::unknown(t), d));
}

// An absent expiry adds no item at all, which keeps "no expiry" distinct from an expiry of 0.
template <class Item>
void add_metadata(std::vector<Item>& items, const Items& unknown_metadata, std::optional<std::uint32_t> height,
                  std::optional<std::uint64_t> time) {
  if (time) items.push_back(Item::expiry_time(*time));
  if (height) items.push_back(Item::expiry_height(*height));
  for (const auto& [t, d] : unknown_metadata)
    items.push_back(Item::from_parts_unchecked(MetadataTypecode::unknown(t), d));
}

template <class Key>
std::vector<std::uint8_t> p2pkh_bytes(const Key& k) {
  const auto b = k.to_bytes();
  // The parsers read 65 bytes for this item, so another size would be a programming error and not
  // bad input.
  if (b.size() != 65) platform::panic("key is 65 bytes");
  return {b.begin(), b.end()};
}

// Metadata and unknown data of a decoded container; true when the item was one of those.
template <class Key, class Item>
bool take_common(Key& key, const Item& item) {
  // Both item loops call this first. It handles metadata and unknown data typecodes, so their
  // switches see only known data typecodes and may dereference typecode().data().
  const auto d = item.data();
  const Typecode& t = item.typecode();
  if (const auto* m = t.metadata()) {
    switch (m->kind) {
      case MetadataTypecode::Kind::ExpiryHeight: key.expiry_height = item.as_expiry_height(); break;
      case MetadataTypecode::Kind::ExpiryTime: key.expiry_time = item.as_expiry_time(); break;
      // Kept with its number and bytes so that add_metadata can write it back unchanged.
      case MetadataTypecode::Kind::Unknown: key.unknown_metadata.emplace_back(m->number, std::vector(d.begin(), d.end())); break;
    }
    return true;
  }
  // Known data typecodes are left to the caller, because how they are read depends on the kind of
  // key.
  if (!t.is(DataTypecode::Kind::Unknown)) return false;
  key.unknown_data.emplace_back(typecode_value(t), std::vector(d.begin(), d.end()));
  return true;
}

// Names the typecode of the item that failed, so the caller can tell which part of the key was
// bad.
UnifiedDecodingError invalid_item(const Typecode& t) {
  return UnifiedDecodingError{UnifiedDecodingError::Kind::InvalidItem, {}, {}, {}, t};
}

template <class Container>
platform::Result<Container, UnifiedDecodingError> check_network(
    platform::Result<std::pair<NetworkType, Container>, UnifiedParseError> decoded, const WalletNetwork& network) {
  using DK = UnifiedDecodingError::Kind;
  // A parse failure wins over a network mismatch, since the network is known only once the text
  // has been decoded.
  if (!decoded.ok()) return err(UnifiedDecodingError{DK::Parse, decoded.error()});
  auto [net, c] = std::move(decoded).value();
  if (net != network.network_type()) return err(UnifiedDecodingError{DK::NetworkMismatch, {}, network.network_type(), net});
  // The explicit move is needed: a name from a structured binding is not moved implicitly on
  // return.
  return std::move(c);
}

}  // namespace

platform::Result<dravo_address::UfvkContainer, std::pair<UnifiedParseError, Revision>> ufvk_container_items(
    const UnifiedFullViewingKey& k, Revision revision) {
  // Absent parts add no item. Whether the resulting set is acceptable for the revision is decided
  // by container_from_items, whose error is returned together with that revision.
  std::vector<FvkItem> items;
  if (k.tesmara) items.push_back(FvkItem::tesmara(k.tesmara->to_bytes()));
  if (k.velmont) items.push_back(FvkItem::velmont(velmont_crypto::velmont_dfvk_to_bytes(*k.velmont)));
  add_unknown_data(items, k.unknown_data);
  // The transparent field holds one alternative at a time, so at most one of the P2PKH and P2SH
  // items is added.
  if (const auto* p = std::get_if<dt::TransparentAccountPubKey>(&k.transparent)) items.push_back(FvkItem::p2pkh(p2pkh_bytes(*p)));
  if (const auto* m = std::get_if<dt::MultisigFullViewingKey>(&k.transparent))
    items.push_back(FvkItem::p2sh(dt::multisig_fvk_to_bytes(*m)));
  add_metadata(items, k.unknown_metadata, k.expiry_height, k.expiry_time);
  auto c = dravo_address::container_from_items(revision, std::move(items));
  if (!c.ok()) return err(std::pair{c.error(), revision});
  return std::move(c).value();
}

platform::Result<dravo_address::UivkContainer, std::pair<UnifiedParseError, Revision>> uivk_container_items(
    const UnifiedIncomingViewingKey& k, Revision revision) {
  // Built in the same order as the full viewing key items, but from incoming keys: the Velmont
  // part is 64 bytes here, against the 128 that ufvk_from_items reads.
  std::vector<IvkItem> items;
  if (k.tesmara) items.push_back(IvkItem::tesmara(k.tesmara->to_bytes()));
  if (k.velmont) items.push_back(IvkItem::velmont(velmont_crypto::velmont_ivk_to_bytes64(*k.velmont)));
  add_unknown_data(items, k.unknown_data);
  if (const auto* p = std::get_if<dt::TransparentIncomingViewingKey>(&k.transparent))
    items.push_back(IvkItem::p2pkh(p2pkh_bytes(*p)));
  if (const auto* m = std::get_if<dt::MultisigIncomingViewingKey>(&k.transparent))
    items.push_back(IvkItem::p2sh(dt::multisig_ivk_to_bytes(*m)));
  add_metadata(items, k.unknown_metadata, k.expiry_height, k.expiry_time);
  auto c = dravo_address::container_from_items(revision, std::move(items));
  if (!c.ok()) return err(std::pair{c.error(), revision});
  return std::move(c).value();
}

platform::Result<std::string, UnifiedParseError> encode_ufvk_for_network(const UnifiedFullViewingKey& key,
                                                                         const WalletNetwork& network, Revision revision) {
  auto c = ufvk_container_items(key, revision);
  // Drops the revision from the error pair, as the caller passed it in.
  if (!c.ok()) return err(c.error().first);
  return dravo_address::encode_ufvk(c.value(), network.network_type());
}

platform::Result<std::string, UnifiedParseError> encode_uivk_for_network(const UnifiedIncomingViewingKey& key,
                                                                         const WalletNetwork& network, Revision revision) {
  auto c = uivk_container_items(key, revision);
  if (!c.ok()) return err(c.error().first);
  return dravo_address::encode_uivk(c.value(), network.network_type());
}

platform::Result<UnifiedFullViewingKey, UnifiedDecodingError> parse_ufvk_for_network(const WalletNetwork& network,
                                                                                     std::string_view text) {
  // Nothing in the container is interpreted until its network matches, so a key for another
  // network gives NetworkMismatch even if its items are bad too.
  auto c = check_network(dravo_address::decode_ufvk(text), network);
  if (!c.ok()) return err(c.error());
  return ufvk_from_items(c.value());
}

platform::Result<UnifiedFullViewingKey, UnifiedDecodingError> ufvk_from_items(
    const dravo_address::UfvkContainer& container) {
  // Starts empty and is filled item by item; the first bad item abandons the whole key. A
  // container without items would give an empty key and no error.
  UnifiedFullViewingKey k;
  for (const auto& item : container.items()) {
    if (take_common(k, item)) continue;
    const auto d = item.data();
    switch (item.typecode().data()->kind) {
      case TK::Tesmara: {
        // The fixed-size first<N>() calls need items of at least N bytes, as std::span does not
        // report a shorter one. The container must therefore hold items of the right length.
        auto f = tesmara::FullViewingKey::from_bytes(d.first<96>());
        if (!f) return err(invalid_item(item.typecode()));
        k.tesmara = *f;
        break;
      }
      case TK::Velmont: {
        auto f = velmont_crypto::velmont_dfvk_decode(d.first<128>());
        if (!f) return err(invalid_item(item.typecode()));
        k.velmont = *f;
        break;
      }
      case TK::P2pkh: {
        auto p = dt::account_pubkey_from_bytes(d.first<65>());
        // Besides decoding, the external incoming key is derived once as a test, so a key that
        // would make ufvk_to_uivk panic is refused here as an invalid item.
        if (!p.ok() || !dt::derive_transparent_external_ivk(p.value()).ok()) return err(invalid_item(item.typecode()));
        k.transparent = p.value();
        break;
      }
      case TK::P2sh: {
        // Takes the whole item, because unlike the other kinds it is not cut to a fixed size here.
        auto m = dt::multisig_fvk_from_bytes(d);
        // Same test as for P2PKH, for the multisig branch of ufvk_to_uivk.
        if (!m.ok() || !dt::multisig_derive_external_ivk(m.value()).ok()) return err(invalid_item(item.typecode()));
        k.transparent = m.value();
        break;
      }
      default: break;
    }
  }
  return k;
}

platform::Result<UnifiedIncomingViewingKey, UnifiedDecodingError> parse_uivk_for_network(const WalletNetwork& network,
                                                                                         std::string_view text) {
  auto c = check_network(dravo_address::decode_uivk(text), network);
  if (!c.ok()) return err(c.error());
  return uivk_from_items(c.value());
}

platform::Result<UnifiedIncomingViewingKey, UnifiedDecodingError> uivk_from_items(
    const dravo_address::UivkContainer& container) {
  // Mirrors ufvk_from_items, with 64-byte shielded items where the full key has 96 and 128.
  UnifiedIncomingViewingKey k;
  for (const auto& item : container.items()) {
    if (take_common(k, item)) continue;
    const auto d = item.data();
    switch (item.typecode().data()->kind) {
      case TK::Tesmara: {
        auto i = tesmara::IncomingViewingKey::from_bytes(d.first<64>());
        if (!i) return err(invalid_item(item.typecode()));
        k.tesmara = *i;
        break;
      }
      case TK::Velmont: {
        auto i = velmont_crypto::velmont_ivk_from_bytes(d.first<64>());
        if (!i) return err(invalid_item(item.typecode()));
        k.velmont = *i;
        break;
      }
      case TK::P2pkh: {
        auto p = dt::ivk_from_bytes(d.first<65>());
        // No trial derivation is needed as in ufvk_from_items, because the item already is the
        // incoming key.
        if (!p.ok()) return err(invalid_item(item.typecode()));
        k.transparent = p.value();
        break;
      }
      case TK::P2sh: {
        auto m = dt::multisig_ivk_from_bytes(d);
        if (!m.ok()) return err(invalid_item(item.typecode()));
        k.transparent = m.value();
        break;
      }
      default: break;
    }
  }
  return k;
}

// True when each key part and unknown data item of other is also in self. A key with Tesmara and
// Velmont contains one with the same Tesmara part alone, but not the reverse, and a key with no
// parts is contained in any key. Expiry and unknown metadata are not compared.
bool ufvk_contains(const UnifiedFullViewingKey& self, const UnifiedFullViewingKey& other) {
  if (other.tesmara && !(self.tesmara && *self.tesmara == *other.tesmara)) return false;
  if (other.velmont && !(self.velmont && *self.velmont == *other.velmont)) return false;
  if (!std::holds_alternative<std::monostate>(other.transparent)) {
    // Equal indexes mean that both variants hold the same alternative, which keeps the std::get
    // calls below from throwing.
    if (self.transparent.index() != other.transparent.index()) return false;
    if (const auto* p = std::get_if<dt::TransparentAccountPubKey>(&other.transparent)) {
      if (!(std::get<dt::TransparentAccountPubKey>(self.transparent) == *p)) return false;
    } else if (!(std::get<dt::MultisigFullViewingKey>(self.transparent) ==
                 std::get<dt::MultisigFullViewingKey>(other.transparent))) {
      return false;
    }
  }
  // Typecode and bytes must both match; the order of the items does not matter.
  for (const auto& item : other.unknown_data)
    if (std::find(self.unknown_data.begin(), self.unknown_data.end(), item) == self.unknown_data.end()) return false;
  return true;
}

}  // namespace dravo_keys
