/*
 * Turns address strings into the wallet's address values and back, with a parsed address (kind,
 * network, payload) as the step between. Decoding parses the text, then
 * convert_address_for_network checks the network and builds the value, handing unified containers
 * to unified_address_from_container. Encoding runs the other way through single_receiver_address
 * or unified_address_container before the string is made. The functions share no state; bad input
 * comes back as an error or an empty optional, while a panic marks a case the code holds to be
 * impossible.
 */
#include "dravo_keys/address.hpp"

#include <algorithm>

namespace dravo_keys {

using dravo_address::ParsedAddress;
using dravo_address::ParsedAddressKind;
using dravo_address::ReceiverItem;
using dravo_address::Typecode;
using dravo_address::DataTypecode;
using dravo_address::MetadataTypecode;
using dravo_address::typecode_value;
using platform::err;

// The unknown lists are compared as vectors, so two addresses with the same unknown items in a
// different order are unequal.
bool operator==(const UnifiedAddress& a, const UnifiedAddress& b) {
  auto same_tesmara = [&] {
    // Presence is compared first: once it agrees, a Tesmara receiver in a means there is one in b,
    // so both can be dereferenced below.
    if (a.tesmara.has_value() != b.tesmara.has_value()) return false;
    return !a.tesmara || tesmara::tesmara_address_eq(*a.tesmara, *b.tesmara);
  };
  return same_tesmara() && a.velmont == b.velmont && a.transparent == b.transparent &&
         a.unknown_receivers == b.unknown_receivers && a.unknown_metadata == b.unknown_metadata &&
         a.expiry_height == b.expiry_height && a.expiry_time == b.expiry_time;
}

std::string AddressConversionError::message() const {
  switch (kind) {
    case Kind::IncorrectNetwork:
      return "Address is for " + std::string(dravo_protocol::network_type_name(actual)) + " but we expected " +
             std::string(dravo_protocol::network_type_name(expected));
    case Kind::Unsupported: return "Dravo " + text + " addresses are not supported";
    case Kind::Target: return text;
  }
  return text;
}

std::string NotRepresentable::debug() const {
  return "NotRepresentable { revision: " + std::string(dravo_address::revision_name(revision)) +
         ", cause: " + cause.debug() + " }";
}

// Fields that hold one value keep the last matching item, and P2PKH and P2SH write the same field;
// the unknown lists grow in container order. An invalid shielded receiver fails the whole address
// instead of being left out.
platform::Result<UnifiedAddress, UnifiedReceiverError> unified_address_from_container(
    const dravo_address::UnifiedAddressContainer& container) {
  UnifiedAddress ua;
  for (const auto& item : container.items()) {
    const auto d = item.data();
    // Metadata has to be dealt with first: the continue below keeps these items away from the
    // second switch, which dereferences the data typecode without a check.
    if (const auto* m = item.typecode().metadata()) {
      switch (m->kind) {
        case MetadataTypecode::Kind::ExpiryHeight: ua.expiry_height = item.as_expiry_height(); break;
        case MetadataTypecode::Kind::ExpiryTime: ua.expiry_time = item.as_expiry_time(); break;
        case MetadataTypecode::Kind::Unknown: ua.unknown_metadata.emplace_back(m->number, std::vector(d.begin(), d.end())); break;
      }
      continue;
    }
    switch (item.typecode().data()->kind) {
      case DataTypecode::Kind::Tesmara: {
        // Taking the first 43 bytes needs an item at least that long, so its length must be
        // settled before this point. Bytes of the right length can still be refused as an address.
        auto a = tesmara::TesmaraAddress::from_raw_bytes(d.first<43>());
        if (!a) return err(UnifiedReceiverError(unified_receiver_error::InvalidTesmara{}));
        ua.tesmara = *a;
        break;
      }
      case DataTypecode::Kind::Velmont: {
        auto a = velmont_crypto::velmont_payment_address_from_bytes(d.first<43>());
        if (!a) return err(UnifiedReceiverError(unified_receiver_error::InvalidVelmont{}));
        ua.velmont = *a;
        break;
      }
      case DataTypecode::Kind::P2pkh:
      case DataTypecode::Kind::P2sh: {
        // The whole item is copied into a 20-byte array, so the item must be exactly 20 bytes
        // long.
        std::array<std::uint8_t, 20> h;
        std::copy(d.begin(), d.end(), h.begin());
        ua.transparent = item.typecode().is(DataTypecode::Kind::P2pkh) ? TransparentAddress::public_key_hash(h)
                                                                       : TransparentAddress::script_hash(h);
        break;
      }
      // Unknown receivers are kept with their typecode and bytes, so that encoding the address
      // again can put them back.
      case DataTypecode::Kind::Unknown:
        ua.unknown_receivers.emplace_back(typecode_value(item.typecode()), std::vector(d.begin(), d.end()));
        break;
    }
  }
  return ua;
}

// Collects the fields as items and leaves it to container_from_items to decide whether the
// revision can hold them. A refusal is returned with the revision and its cause, which lets
// unified_address_container try another revision.
platform::Result<dravo_address::UnifiedAddressContainer, NotRepresentable> unified_address_container_for_revision(
    const UnifiedAddress& a, Revision revision) {
  std::vector<ReceiverItem> items;
  if (a.tesmara) items.push_back(ReceiverItem::tesmara(a.tesmara->to_raw_bytes()));
  if (a.velmont) items.push_back(ReceiverItem::velmont(velmont_crypto::velmont_payment_address_to_bytes(*a.velmont)));
  if (a.transparent)
    items.push_back(a.transparent->kind == TransparentAddress::Kind::PublicKeyHash ? ReceiverItem::p2pkh(a.transparent->hash)
                                                                                  : ReceiverItem::p2sh(a.transparent->hash));
  if (a.expiry_time) items.push_back(ReceiverItem::expiry_time(*a.expiry_time));
  if (a.expiry_height) items.push_back(ReceiverItem::expiry_height(*a.expiry_height));
  // Unknown items are built without a check here. Data and metadata typecodes stay apart so that
  // each item keeps its class in the container.
  for (const auto& [t, d] : a.unknown_receivers)
    items.push_back(ReceiverItem::from_parts_unchecked(DataTypecode::unknown(t), d));
  for (const auto& [t, d] : a.unknown_metadata)
    items.push_back(ReceiverItem::from_parts_unchecked(MetadataTypecode::unknown(t), d));
  auto c = dravo_address::container_from_items(revision, std::move(items));
  if (!c.ok()) return err(NotRepresentable{revision, c.error()});
  return std::move(c).value();
}

// A refusal by R0 is expected and its cause is dropped. A refusal by R2 panics, so the caller gets
// no error to handle.
ParsedAddress unified_address_container(const UnifiedAddress& a, NetworkType network) {
  auto r0 = unified_address_container_for_revision(a, Revision::R0);
  if (r0.ok()) return ParsedAddress::from_unified(network, std::move(r0).value());
  auto r2 = unified_address_container_for_revision(a, Revision::R2);
  if (!r2.ok()) platform::panic("Revision 2 can encode every UnifiedAddress");
  return ParsedAddress::from_unified(network, std::move(r2).value());
}

// Expiry and unknown metadata are not receivers and are left out. For example, Tesmara, a script
// hash and an unknown receiver of typecode 250 give 3, 1, 250.
std::vector<std::uint32_t> unified_address_receiver_types(const UnifiedAddress& a) {
  std::vector<std::uint32_t> out;
  if (a.tesmara) out.push_back(3);
  if (a.velmont) out.push_back(2);
  if (a.transparent) out.push_back(a.transparent->kind == TransparentAddress::Kind::PublicKeyHash ? 0 : 1);
  for (const auto& [t, d] : a.unknown_receivers) out.push_back(t);
  return out;
}

// The revision matters just for Tesmara, which is wrapped in a unified container with one item;
// the Velmont and transparent branches ignore it.
ParsedAddress single_receiver_address(const Receiver& receiver, NetworkType network, Revision revision) {
  if (const auto* t = std::get_if<tesmara::TesmaraAddress>(&receiver)) {
    auto c = dravo_address::container_from_items(revision, std::vector{ReceiverItem::tesmara(t->to_raw_bytes())});
    if (!c.ok()) platform::panic("Every revision permits a unified address with a single Tesmara receiver.");
    return ParsedAddress::from_unified(network, std::move(c).value());
  }
  if (const auto* v = std::get_if<velmont_crypto::PaymentAddress>(&receiver))
    return ParsedAddress::velmont(network, velmont_crypto::velmont_payment_address_to_bytes(*v));
  const auto& ta = std::get<TransparentAddress>(receiver);
  // Transparent addresses of a Regtest wallet are labelled Test. convert_address_for_network
  // accepts that label back for Regtest, so the two rules must change together.
  const NetworkType n = network == NetworkType::Regtest ? NetworkType::Test : network;
  return ta.kind == TransparentAddress::Kind::PublicKeyHash ? ParsedAddress::p2pkh(n, ta.hash)
                                                            : ParsedAddress::p2sh(n, ta.hash);
}

// The network is checked before the kind, so a Mulvec address for the wrong network is reported as
// IncorrectNetwork, not as Unsupported.
platform::Result<WalletAddress, AddressConversionError> convert_address_for_network(ParsedAddress a, NetworkType wanted) {
  using CK = AddressConversionError::Kind;
  const bool shared = a.kind == ParsedAddressKind::Mulvec || a.kind == ParsedAddressKind::P2pkh ||
                      a.kind == ParsedAddressKind::P2sh;
  // The exception runs one way and covers just the shared kinds. A P2PKH address marked Test
  // passes for a Regtest wallet; a Velmont, unified or TEX address marked Test does not, nor does
  // a Regtest address for a Test wallet.
  const bool matches = a.network == wanted || (shared && a.network == NetworkType::Test && wanted == NetworkType::Regtest);
  if (!matches) return err(AddressConversionError{CK::IncorrectNetwork, wanted, a.network, {}});
  // Copies the whole payload, which must therefore be exactly 20 bytes for the P2PKH, P2SH and TEX
  // kinds.
  auto arr20 = [&] {
    std::array<std::uint8_t, 20> h;
    std::copy(a.payload.begin(), a.payload.end(), h.begin());
    return h;
  };
  switch (a.kind) {
    case ParsedAddressKind::Mulvec: return err(AddressConversionError{CK::Unsupported, wanted, a.network, "Mulvec"});
    case ParsedAddressKind::Velmont: {
      // The fixed-size span takes 43 bytes from the pointer without looking at the payload's size,
      // so a Velmont payload must hold at least 43 bytes.
      auto pa = velmont_crypto::velmont_payment_address_from_bytes(std::span<const std::uint8_t, 43>(a.payload.data(), 43));
      if (!pa) return err(AddressConversionError{CK::Target, wanted, a.network, "Invalid Velmont payment address"});
      return WalletAddress{*pa};
    }
    case ParsedAddressKind::Unified: {
      // The container is dereferenced unchecked: an address of the Unified kind must carry one.
      auto ua = unified_address_from_container(*a.unified);
      if (!ua.ok()) return err(AddressConversionError{CK::Target, wanted, a.network, ua.error().message()});
      return WalletAddress{std::move(ua).value()};
    }
    case ParsedAddressKind::P2pkh: return WalletAddress{TransparentAddress::public_key_hash(arr20())};
    case ParsedAddressKind::P2sh: return WalletAddress{TransparentAddress::script_hash(arr20())};
    case ParsedAddressKind::Tex: return WalletAddress{TexAddress{arr20()}};
  }
  // Each case above returns, so this is reached just for a kind value outside the enumeration.
  platform::panic("every parsed address kind converts");
}

// A parse failure and a conversion failure both become an empty optional. A caller that needs the
// reason, such as a wrong network, has to call convert_address_for_network itself.
std::optional<WalletAddress> decode_address_for_network(const WalletNetwork& network, std::string_view text) {
  auto p = dravo_address::parse_encoded_address(text);
  if (!p.ok()) return std::nullopt;
  auto w = convert_address_for_network(std::move(p).value(), network.network_type());
  if (!w.ok()) return std::nullopt;
  return std::move(w).value();
}

// Transparent addresses go through single_receiver_address to get its Regtest-to-Test mapping; the
// R0 passed there has no effect on them. The last line takes what is left to be a TEX address, so
// a new alternative in WalletAddress needs its own branch before it.
std::string encode_address_for_network(const WalletAddress& address, const WalletNetwork& network) {
  const NetworkType n = network.network_type();
  if (const auto* v = std::get_if<velmont_crypto::PaymentAddress>(&address))
    return dravo_address::encode_parsed_address(
        ParsedAddress::velmont(n, velmont_crypto::velmont_payment_address_to_bytes(*v)));
  if (const auto* t = std::get_if<TransparentAddress>(&address))
    return dravo_address::encode_parsed_address(single_receiver_address(*t, n, Revision::R0));
  if (const auto* u = std::get_if<UnifiedAddress>(&address))
    return dravo_address::encode_parsed_address(unified_address_container(*u, n));
  return dravo_address::encode_parsed_address(ParsedAddress::tex(n, std::get<TexAddress>(address).hash));
}

std::string encode_address_string(const UnifiedAddress& address, const WalletNetwork& network) {
  return dravo_address::encode_parsed_address(unified_address_container(address, network.network_type()));
}

// All or nothing: the first text that fails ends the call, and the addresses decoded before it are
// dropped. Order and duplicates are kept, and an empty list gives an empty result.
platform::Result<std::vector<WalletAddress>, AddressListError> parse_address_list(const std::vector<std::string>& texts,
                                                                                  const WalletNetwork& network) {
  std::vector<WalletAddress> out;
  for (const auto& t : texts) {
    auto a = decode_address_for_network(network, t);
    if (!a) return err(AddressListError{-8, "Not a valid Dravo address", t});
    out.push_back(std::move(*a));
  }
  return out;
}

}  // namespace dravo_keys
