/*
 * Converts unified addresses and fvk and ivk containers to Bech32m strings and back. Encoding
 * writes each item as typecode, length and data, appends 16 bytes derived from the human-readable
 * prefix (HRP), runs F4Tangle over the whole buffer and Bech32m-encodes the result. Decoding
 * undoes these steps in reverse order, then parses the items one by one. Both directions depend on
 * validate_container_items, which checks order, duplicates and total length before it builds a
 * container, so the encoder can treat a violation as a panic. The same templates serve the three
 * container kinds, and the prefix tables tie each HRP to a network and revision.
 */
#include "dravo_address/unified.hpp"

#include <algorithm>

#include "dravo_encoding/compact_size.hpp"
#include "f4tangle/f4tangle.hpp"
#include "platform/bech32.hpp"

namespace dravo_address {

using platform::err;
using K = UnifiedParseError::Kind;
using DK = DataTypecode::Kind;
using MK = MetadataTypecode::Kind;

// Fills the fields of a container directly, without checks of its own. validate_container_items
// calls it as its last step, so the items stored here have already passed the order, duplicate and
// length rules.
struct ContainerAccess {
  template <ContainerKind C>
  static Container<C> make(Revision r, std::vector<Item<C>> items) {
    Container<C> c;
    c.revision_ = r;
    c.items_ = std::move(items);
    return c;
  }
};

namespace {

// The padding is added after the items, so the limits on item bytes are F4Tangle's limits less 16:
// 38 - 16 = 22 at the bottom and 4,194,368 - 16 = 4,194,352 at the top.
constexpr std::size_t kPadding = 16;
constexpr std::size_t kMinRaw = f4tangle::kMinLength - kPadding;  // 22
constexpr std::size_t kMaxRaw = f4tangle::kMaxLength - kPadding;  // 4,194,352

// Builds the digits from the lowest nibble up, inserting each at the front. The loop body runs
// once even for zero, and a single digit is padded to two: 0 gives "00", 5 gives "05", 0xE5 gives
// "E5" and 0x100 gives "100".
std::string hex_upper(std::uint64_t v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), kHex[v & 15]);
    v >>= 4;
  } while (v);
  if (s.size() < 2) s.insert(s.begin(), '0');
  return s;
}

// Formats bytes in decimal for error text: the bytes 1 and 255 give "[1, 255]", and an empty span
// gives "[]".
std::string byte_list(std::span<const std::uint8_t> data) {
  std::string s = "[";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(data[i]);
  }
  s += "]";
  return s;
}

// One HRP with the network and revision it stands for. t_prefix marks the revision 2 address
// prefixes used when a container holds a transparent item.
struct HrpRow {
  std::string_view hrp;
  NetworkType network;
  Revision revision;
  bool t_prefix;
};

// Revision 2 has two rows per network here, one for each value of t_prefix, while revision 0 has
// one. A new HRP must fit in the 16 bytes that padding() fills.
constexpr HrpRow kAddressRows[] = {
    {"u", NetworkType::Main, Revision::R0, false},          {"brelm", NetworkType::Test, Revision::R0, false},
    {"uregtest", NetworkType::Regtest, Revision::R0, false}, {"zu", NetworkType::Main, Revision::R2, false},
    {"zbrelm", NetworkType::Test, Revision::R2, false},     {"zuregtest", NetworkType::Regtest, Revision::R2, false},
    {"tu", NetworkType::Main, Revision::R2, true},          {"tbrelm", NetworkType::Test, Revision::R2, true},
    {"turegtest", NetworkType::Regtest, Revision::R2, true},
};
// Viewing key tables have no t_prefix rows, so container_hrp needs its second search for revision
// 2 keys that hold transparent items.
constexpr HrpRow kFvkRows[] = {
    {"uview", NetworkType::Main, Revision::R0, false},        {"brelmview", NetworkType::Test, Revision::R0, false},
    {"uviewregtest", NetworkType::Regtest, Revision::R0, false}, {"uvf", NetworkType::Main, Revision::R2, false},
    {"brelmvf", NetworkType::Test, Revision::R2, false},      {"uvfregtest", NetworkType::Regtest, Revision::R2, false},
};
constexpr HrpRow kIvkRows[] = {
    {"uivk", NetworkType::Main, Revision::R0, false},        {"brelmivk", NetworkType::Test, Revision::R0, false},
    {"uivkregtest", NetworkType::Regtest, Revision::R0, false}, {"uvi", NetworkType::Main, Revision::R2, false},
    {"brelmvi", NetworkType::Test, Revision::R2, false},     {"uviregtest", NetworkType::Regtest, Revision::R2, false},
};

std::span<const HrpRow> rows(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Address: return kAddressRows;
    case ContainerKind::Fvk: return kFvkRows;
    case ContainerKind::Ivk: return kIvkRows;
  }
  // Reached only if kind holds a value outside the three enumerators.
  return kAddressRows;
}

const char* kind_word(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Address: return "address";
    case ContainerKind::Fvk: return "fvk";
    case ContainerKind::Ivk: return "ivk";
  }
  return "address";
}

// Predicts the byte count that write_container_items will produce, without the padding. The two
// must stay in step, because validation checks this number and the encoder trusts it. An address
// item with typecode 0 and 20 data bytes counts 1 + 1 + 20 = 22.
template <ContainerKind C>
std::uint64_t raw_length(const std::vector<Item<C>>& items) {
  std::uint64_t n = 0;
  for (const auto& i : items)
    n += dravo_encoding::compact_size_len(typecode_value(i.typecode())) + dravo_encoding::compact_size_len(i.data().size()) +
         i.data().size();
  return n;
}

// Copies the HRP to the front of a zero-filled 16-byte array. The copy has no bounds check, so the
// HRP must be at most 16 characters; the longest in the tables, "uviewregtest", has 12.
std::array<std::uint8_t, kPadding> padding(std::string_view hrp) {
  std::array<std::uint8_t, kPadding> p{};
  std::copy(hrp.begin(), hrp.end(), p.begin());
  return p;
}

// Applies the metadata rules that depend on the revision. Typecodes from 0xE0 up must be
// understood by the reader, so an unrecognized one fails the parse, while unrecognized ones from
// 0xC0 to 0xDF are kept as they are.
template <ContainerKind C>
platform::Result<Item<C>, UnifiedParseError> metadata_item_from_parts(Revision revision, const Typecode& t,
                                                                      std::span<const std::uint8_t> data) {
  const std::uint32_t n = typecode_value(t);
  if (t.is(MK::ExpiryHeight) || t.is(MK::ExpiryTime)) {
    // Revision 0 does not define the expiry items, so there they count as not understood, whatever
    // their length.
    if (revision == Revision::R0) return err(UnifiedParseError{.kind = K::NotUnderstood, .value = n});
    const std::size_t want = t.is(MK::ExpiryHeight) ? 4 : 8;
    if (data.size() != want)
      return err(UnifiedParseError{.kind = K::InvalidMetadataLength, .value = n, .expected = want, .actual = data.size()});
    return Item<C>::from_parts_unchecked(t, {data.begin(), data.end()});
  }
  if (n >= 0xE0) return err(UnifiedParseError{.kind = K::NotUnderstood, .value = n});
  return Item<C>::from_parts_unchecked(t, {data.begin(), data.end()});
}

// Checks one item on its own and copies its data. Order, duplicates and combinations of items are
// left to validate_container_items. The typecode is classified first, since that decides which
// length rule applies.
template <ContainerKind C>
platform::Result<Item<C>, UnifiedParseError> parse_item(Revision revision, std::uint64_t number,
                                                        std::span<const std::uint8_t> data) {
  auto t = classify_typecode(number);
  if (!t.ok()) return err(t.error());
  const Typecode tc = t.value();
  if (tc.is_metadata()) return metadata_item_from_parts<C>(revision, tc, data);
  // Unknown data items are kept with any length, so they survive decoding and encoding again
  // unchanged.
  if (tc.is(DK::Unknown)) return Item<C>::from_parts_unchecked(tc, {data.begin(), data.end()});
  // A P2sh item in a viewing key is a variable-length wallet policy, so it has to be handled
  // before the fixed-length check below, where known_item_length would give 0 for it.
  if (C != ContainerKind::Address && tc.is(DK::P2sh)) {
    // In revision 0 viewing keys typecode 1 has no meaning, so it is carried as an unknown item.
    // If it kept the P2sh typecode, validate_container_items would reject the container with
    // NotDefinedInRevision. Item::unknown cannot be used here because it panics for typecodes up
    // to 3.
    if (revision == Revision::R0)
      return Item<C>::from_parts_unchecked(DataTypecode::unknown(1), {data.begin(), data.end()});
    // An ivk policy must use the single-path notation and an fvk policy the multipath one. The
    // parsed form is discarded; the item keeps the raw bytes.
    auto policy = parse_wallet_policy_container(data, C == ContainerKind::Ivk);
    if (!policy.ok()) return err(UnifiedParseError{.kind = K::InvalidP2shItem, .policy = policy.error()});
    return Item<C>::from_parts_unchecked(tc, {data.begin(), data.end()});
  }
  if (data.size() != known_item_length(C, tc.data()->kind)) {
    std::string detail = C == ContainerKind::Address ? std::string("could not convert slice to array") : byte_list(data);
    return err(UnifiedParseError::invalid_encoding("Invalid " + std::string(kind_word(C)) + " for typecode " +
                                                   std::to_string(number) + ": " + detail));
  }
  return Item<C>::from_parts_unchecked(tc, {data.begin(), data.end()});
}

// Serializes a container that has already been validated. The HRP is chosen first, because the
// padding is made from it and so it becomes part of the tangled payload.
template <ContainerKind C>
platform::Result<std::string, UnifiedParseError> encode(const Container<C>& c, NetworkType network) {
  // One transparent item is enough to switch a revision 2 address to its transparent prefix, for
  // example from "zu" to "tu" on the main network.
  bool transparent = false;
  for (const auto& i : c.items()) transparent |= i.typecode().is_transparent();
  const std::string_view hrp = container_hrp(C, c.revision(), network, transparent);
  std::vector<std::uint8_t> raw = write_container_items(c);
  const auto pad = padding(hrp);
  raw.insert(raw.end(), pad.begin(), pad.end());
  // Counts the final string before doing the costly work: HRP, one separator, the payload in 5-bit
  // characters rounded up, and six checksum characters. For HRP "u" and 38 padded bytes, (304 + 4)
  // / 5 = 61, so the total is 1 + 1 + 61 + 6 = 69.
  const std::size_t chars = hrp.size() + 1 + (raw.size() * 8 + 4) / 5 + 6;
  if (chars > kMaxUnifiedStringLength)
    return err(UnifiedParseError{.kind = K::InvalidEncodedLength, .value = raw.size()});
  auto tangled = f4tangle::tangle_forward(raw);
  // Validation keeps the item bytes between kMinRaw and kMaxRaw, so with 16 bytes added the buffer
  // fits F4Tangle's range. Failure here means a container was built without validation.
  if (!tangled.ok()) platform::panic("container construction bounds the padded encoding to F4Tangle's range");
  return platform::bech32_encode_long(hrp, tangled.value(), platform::Bech32Variant::Bech32m);
}

// Reverses encode and returns the network found in the prefix along with the container. The HRP
// must belong to the table for C, so an fvk string passed to the address decoder fails with
// UnknownPrefix.
template <ContainerKind C>
platform::Result<std::pair<NetworkType, Container<C>>, UnifiedParseError> decode(std::string_view text) {
  // Overlong input is turned away before any Bech32m work is spent on it.
  if (text.size() > kMaxUnifiedStringLength) return err(UnifiedParseError::of(K::NotUnified));
  auto decoded = platform::bech32_decode_long(text, platform::Bech32Variant::Bech32m);
  if (!decoded.ok()) return err(UnifiedParseError::of(K::NotUnified));
  const std::string& hrp = decoded.value().hrp;
  const HrpRow* row = nullptr;
  for (const auto& r : rows(C))
    if (r.hrp == hrp) row = &r;
  if (!row) return err(UnifiedParseError{.kind = K::UnknownPrefix, .text = hrp});

  // Only the data member is moved out. hrp still refers into decoded, so decoded must stay alive
  // and its hrp member untouched.
  std::vector<std::uint8_t> bytes = std::move(decoded.value().data);
  // The inverse has to run before the padding or any item can be read, since the encoder tangled
  // items and padding together. Its length check also supports the subtraction of kPadding from
  // the end below.
  if (!f4tangle::tangle_inverse_in_place(bytes).ok())
    return err(UnifiedParseError::invalid_encoding("F4Tangle decoding failed: " + f4tangle::InvalidLength{}.message()));
  // The last 16 bytes must equal the padding rebuilt from the prefix. Swapping the HRP and
  // recomputing the Bech32m checksum therefore still fails here, as the payload carries the
  // original prefix.
  const auto pad = padding(row->hrp);
  if (!std::equal(pad.begin(), pad.end(), bytes.end() - kPadding))
    return err(UnifiedParseError::invalid_encoding("Invalid padding bytes"));
  const std::span<const std::uint8_t> raw(bytes.data(), bytes.size() - kPadding);

  std::vector<Item<C>> items;
  std::size_t pos = 0;
  // Each read moves pos past the number it consumed, so after the two reads pos is at the item's
  // data. The loop ends only when the items fill raw exactly; leftover bytes are taken as the
  // start of another item.
  while (pos < raw.size()) {
    auto tc = dravo_encoding::read_compact_size(raw, pos);
    if (!tc.ok())
      return err(UnifiedParseError::invalid_encoding("Failed to deserialize CompactSize-encoded typecode " +
                                                     tc.error().message()));
    auto len = dravo_encoding::read_compact_size(raw, pos);
    if (!len.ok())
      return err(UnifiedParseError::invalid_encoding("Failed to deserialize CompactSize-encoded length " +
                                                     len.error().message()));
    const std::uint64_t n = len.value();
    // Comparing with the bytes that remain, rather than testing pos + n, keeps a huge length from
    // wrapping round the addition. It also makes the subspan below valid.
    if (n > raw.size() - pos)
      return err(UnifiedParseError::invalid_encoding("Truncated: unable to read " + std::to_string(n) +
                                                     " bytes of item data"));
    auto item = parse_item<C>(row->revision, tc.value(), raw.subspan(pos, n));
    if (!item.ok()) return err(item.error());
    items.push_back(std::move(item).value());
    pos += n;
  }
  // Items are validated in the order they were read, without sorting, so a string whose items are
  // out of order is rejected rather than repaired.
  auto container = validate_container_items<C>(row->revision, std::move(items));
  if (!container.ok()) return err(container.error());
  if constexpr (C == ContainerKind::Address) {
    // This rule needs the prefix, which validate_container_items never sees, so it is checked
    // here. On the main network a revision 2 address with a transparent item must use "tu", not
    // "zu".
    if (row->revision == Revision::R2 && !row->t_prefix)
      for (const auto& i : container.value().items())
        if (i.typecode().is_transparent()) return err(UnifiedParseError::of(K::TransparentReceiverInR2Address));
  }
  return std::pair<NetworkType, Container<C>>{row->network, std::move(container).value()};
}

}  // namespace

// ---- Typecode, revision, errors ----

std::string DataTypecode::debug() const {
  switch (kind) {
    case Kind::P2pkh: return "P2pkh";
    case Kind::P2sh: return "P2sh";
    case Kind::Velmont: return "Velmont";
    case Kind::Tesmara: return "Tesmara";
    case Kind::Unknown: return "Unknown(" + std::to_string(number) + ")";
  }
  return "";
}

std::string MetadataTypecode::debug() const {
  switch (kind) {
    case Kind::ExpiryHeight: return "ExpiryHeight";
    case Kind::ExpiryTime: return "ExpiryTime";
    case Kind::Unknown: return "Unknown(" + std::to_string(number) + ")";
  }
  return "";
}

// Wraps the inner name in its class, so typecode 1 shows as "Data(P2sh)" when known and
// "Data(Unknown(1))" when it was carried as unknown.
std::string Typecode::debug() const {
  return metadata_case_ ? "Metadata(" + metadata_.debug() + ")" : "Data(" + data_.debug() + ")";
}

std::string_view revision_name(Revision r) { return r == Revision::R0 ? "R0" : "R2"; }

std::string WalletPolicyError::message() const {
  switch (kind) {
    case Kind::Malformed: return "malformed wallet policy container encoding";
    case Kind::TemplateEncoding: return "descriptor template is not US-ASCII";
    case Kind::PlaceholderCount:
      return "template has " + std::to_string(placeholders) + " key placeholders but " + std::to_string(keys) +
             " key entries";
    case Kind::Multipath: return "a key placeholder does not use the required multipath notation";
  }
  return "";
}

std::string WalletPolicyError::debug() const {
  switch (kind) {
    case Kind::Malformed: return "Malformed";
    case Kind::TemplateEncoding: return "TemplateEncoding";
    case Kind::PlaceholderCount:
      return "PlaceholderCount { placeholders: " + std::to_string(placeholders) + ", keys: " + std::to_string(keys) +
             " }";
    case Kind::Multipath: return "Multipath";
  }
  return "";
}

// Which fields are meaningful depends on kind: value holds a typecode for the metadata and
// revision errors but a padded byte count for InvalidEncodedLength, and text holds a prefix or a
// detail string. Code that creates an error must fill the fields its case reads here and in
// debug().
std::string UnifiedParseError::message() const {
  switch (kind) {
    case K::BothP2phkAndP2sh: return "UA contains both P2PKH and P2SH items";
    case K::DuplicateTypecode: return "Duplicate typecode " + std::to_string(typecode_value(typecode));
    case K::InvalidTypecodeValue: return "Typecode value out of range " + std::to_string(value);
    case K::InvalidEncoding: return "Invalid encoding: " + text;
    case K::InvalidTypecodeOrder: return "Items are out of order.";
    case K::OnlyTransparent: return "UA only contains transparent items";
    case K::NotUnified: return "Address is not Bech32m encoded";
    case K::UnknownPrefix: return "Unrecognized Bech32m human-readable prefix: " + text;
    case K::NotUnderstood: return "MUST-understand metadata typecode 0x" + hex_upper(value) + " not recognized";
    case K::TransparentReceiverInR2Address:
      return "Transparent receivers are not permitted in Revision 2 Unified Addresses";
    case K::NoDataItems: return "Unified container has no data items";
    case K::InvalidMetadataLength:
      return "Metadata typecode 0x" + hex_upper(value) + " has invalid length: expected " + std::to_string(expected) +
             ", got " + std::to_string(actual);
    case K::InvalidP2shItem: return "Invalid P2SH viewing key item: " + policy.message();
    case K::NotDefinedInRevision:
      return "Typecode 0x" + hex_upper(value) + " is not defined in unified container revision " +
             std::string(revision_name(revision));
    case K::InvalidEncodedLength:
      return "Padded unified encoding of " + std::to_string(value) +
             " bytes is outside the range 38..=4194368 that F4Tangle accepts";
  }
  return "";
}

// Prints typecodes in decimal where message() uses hex: a NotUnderstood error for 0xE5 gives
// "NotUnderstood(229)" here and "0xE5" in the message.
std::string UnifiedParseError::debug() const {
  auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
  switch (kind) {
    case K::BothP2phkAndP2sh: return "BothP2phkAndP2sh";
    case K::DuplicateTypecode: return "DuplicateTypecode(" + typecode.debug() + ")";
    case K::InvalidTypecodeValue: return "InvalidTypecodeValue(" + std::to_string(value) + ")";
    case K::InvalidEncoding: return "InvalidEncoding(" + quoted(text) + ")";
    case K::InvalidTypecodeOrder: return "InvalidTypecodeOrder";
    case K::OnlyTransparent: return "OnlyTransparent";
    case K::NotUnified: return "NotUnified";
    case K::UnknownPrefix: return "UnknownPrefix(" + quoted(text) + ")";
    case K::NotUnderstood: return "NotUnderstood(" + std::to_string(value) + ")";
    case K::TransparentReceiverInR2Address: return "TransparentReceiverInR2Address";
    case K::NoDataItems: return "NoDataItems";
    case K::InvalidMetadataLength:
      return "InvalidMetadataLength { typecode: " + std::to_string(value) + ", expected: " + std::to_string(expected) +
             ", actual: " + std::to_string(actual) + " }";
    case K::InvalidP2shItem: return "InvalidP2shItem(" + policy.debug() + ")";
    case K::NotDefinedInRevision:
      return "NotDefinedInRevision { typecode: " + std::to_string(value) +
             ", revision: " + std::string(revision_name(revision)) + " }";
    case K::InvalidEncodedLength: return "InvalidEncodedLength(" + std::to_string(value) + ")";
  }
  return "";
}

// Covers parse errors by passing them through, and adds two failures that concern the caller's
// expected network and the content of an item.
std::string UnifiedDecodingError::message() const {
  switch (kind) {
    case Kind::Parse: return parse.message();
    case Kind::NetworkMismatch:
      return "Unified encoding is for network " + std::string(dravo_protocol::network_type_name(actual)) + " but " +
             std::string(dravo_protocol::network_type_name(expected)) + " was expected";
    case Kind::InvalidItem:
      return "Unified encoding contains invalid data for typecode " + std::to_string(typecode_value(typecode));
  }
  return "";
}

std::string UnifiedDecodingError::debug() const {
  switch (kind) {
    case Kind::Parse: return "Parse(" + parse.debug() + ")";
    case Kind::NetworkMismatch:
      return "NetworkMismatch { expected: " + std::string(dravo_protocol::network_type_name(expected)) +
             ", actual: " + std::string(dravo_protocol::network_type_name(actual)) + " }";
    case Kind::InvalidItem: return "InvalidItem(" + typecode.debug() + ")";
  }
  return "";
}

// ---- Items ----

std::size_t known_item_length(ContainerKind kind, DataTypecode::Kind t) {
  switch (kind) {
    case ContainerKind::Address:
      return t == DK::P2pkh || t == DK::P2sh ? 20 : t == DK::Velmont || t == DK::Tesmara ? 43 : 0;
    case ContainerKind::Fvk: return t == DK::P2pkh ? 65 : t == DK::Velmont ? 128 : t == DK::Tesmara ? 96 : 0;
    case ContainerKind::Ivk: return t == DK::P2pkh ? 65 : t == DK::Velmont || t == DK::Tesmara ? 64 : 0;
  }
  return 0;
}

// Requires a data typecode, since it reads t.data() directly. The length is checked only where one
// is fixed, so a viewing key P2sh item passes without its policy being examined. A mismatch is
// treated as a programming error and panics.
template <ContainerKind C>
Item<C> Item<C>::known(Typecode t, std::span<const std::uint8_t> data) {
  const std::size_t want = known_item_length(C, t.data()->kind);
  if (want != 0 && data.size() != want) platform::panic("item data length does not match its typecode");
  return from_parts_unchecked(t, {data.begin(), data.end()});
}

// Refuses the known data typecodes 0 to 3 and the metadata range 0xC0 to 0xFC, so an item cannot
// be labelled unknown when classify_typecode would read its number differently. The upper limit is
// left to validate_container_items.
template <ContainerKind C>
Item<C> Item<C>::unknown(std::uint32_t typecode, std::vector<std::uint8_t> data) {
  if (typecode <= 0x03 || (typecode >= 0xC0 && typecode <= 0xFC))
    platform::panic("unknown data items take a typecode outside the known and metadata numbers");
  return from_parts_unchecked(DataTypecode::unknown(typecode), std::move(data));
}

template <ContainerKind C>
Item<C> Item<C>::expiry_height(std::uint32_t height) {
  std::vector<std::uint8_t> d(4);
  // Stores the lowest byte first whatever the host's byte order: height 0x01020304 becomes 04 03
  // 02 01. as_expiry_height reverses this.
  for (int i = 0; i < 4; ++i) d[i] = static_cast<std::uint8_t>(height >> (8 * i));
  return from_parts_unchecked(Typecode::expiry_height(), std::move(d));
}

template <ContainerKind C>
Item<C> Item<C>::expiry_time(std::uint64_t time) {
  std::vector<std::uint8_t> d(8);
  for (int i = 0; i < 8; ++i) d[i] = static_cast<std::uint8_t>(time >> (8 * i));
  return from_parts_unchecked(Typecode::expiry_time(), std::move(d));
}

template <ContainerKind C>
Item<C> Item<C>::unknown_metadata(std::uint32_t typecode, std::vector<std::uint8_t> data) {
  if (typecode == 0xE0 || typecode == 0xE1 || typecode < 0xC0 || typecode == 0xFD || typecode == 0xFE ||
      typecode == 0xFF)
    platform::panic("unknown metadata items take an unassigned metadata typecode");
  return from_parts_unchecked(MetadataTypecode::unknown(typecode), std::move(data));
}

template <ContainerKind C>
std::optional<std::uint32_t> Item<C>::as_expiry_height() const {
  // The length is tested as well as the typecode, because items can be built through
  // from_parts_unchecked and the loop reads four bytes.
  if (!typecode_.is(MK::ExpiryHeight) || data_.size() != 4) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{data_[i]} << (8 * i);
  return v;
}

template <ContainerKind C>
std::optional<std::uint64_t> Item<C>::as_expiry_time() const {
  if (!typecode_.is(MK::ExpiryTime) || data_.size() != 8) return std::nullopt;
  std::uint64_t v = 0;
  // Each byte is widened to 64 bits before the shift; shifting a plain int by up to 56 bits would
  // be undefined.
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{data_[i]} << (8 * i);
  return v;
}

// Maps a number from the wire to its typecode. The range check comes before the narrowing cast, so
// a large value cannot wrap onto a small known typecode. Numbers from 0xC0 to 0xFC without a name
// become unknown metadata, and the rest, including 0xFD and above, become unknown data: 0xC5 is
// metadata, 0xFD is data.
platform::Result<Typecode, UnifiedParseError> classify_typecode(std::uint64_t n) {
  if (n > kMaxTypecode) return err(UnifiedParseError{.kind = K::InvalidTypecodeValue, .value = n});
  const auto v = static_cast<std::uint32_t>(n);
  switch (v) {
    case 0x00: return Typecode::p2pkh();
    case 0x01: return Typecode::p2sh();
    case 0x02: return Typecode::velmont();
    case 0x03: return Typecode::tesmara();
    case 0xE0: return Typecode::expiry_height();
    case 0xE1: return Typecode::expiry_time();
    default: break;
  }
  if (v >= 0xC0 && v <= 0xFC) return Typecode(MetadataTypecode::unknown(v));
  return Typecode(DataTypecode::unknown(v));
}

platform::Result<ReceiverItem, UnifiedParseError> parse_receiver_item(Revision r, std::uint64_t t,
                                                                      std::span<const std::uint8_t> d) {
  return parse_item<ContainerKind::Address>(r, t, d);
}
platform::Result<FvkItem, UnifiedParseError> parse_fvk_item(Revision r, std::uint64_t t,
                                                            std::span<const std::uint8_t> d) {
  return parse_item<ContainerKind::Fvk>(r, t, d);
}
platform::Result<IvkItem, UnifiedParseError> parse_ivk_item(Revision r, std::uint64_t t,
                                                            std::span<const std::uint8_t> d) {
  return parse_item<ContainerKind::Ivk>(r, t, d);
}

// Checks a wallet policy laid out as template length, template, key count and 65 bytes per key.
// The template must be ASCII and must mention each key once, as '@' followed by its index and the
// path notation that single_path selects. Key bytes are not inspected, only counted.
platform::Status<WalletPolicyError> parse_wallet_policy_container(std::span<const std::uint8_t> data,
                                                                  bool single_path) {
  using PK = WalletPolicyError::Kind;
  std::size_t pos = 0;
  auto tlen = dravo_encoding::read_compact_size(data, pos);
  if (!tlen.ok() || tlen.value() > data.size() - pos) return err(WalletPolicyError{PK::Malformed});
  const auto tmpl = data.subspan(pos, tlen.value());
  pos += tlen.value();
  auto count = dravo_encoding::read_compact_size(data, pos);
  // The keys must take up the rest of the data, so trailing bytes are rejected: a count of 2 needs
  // 130 bytes after it.
  if (!count.ok() || data.size() - pos != 65 * count.value()) return err(WalletPolicyError{PK::Malformed});
  const std::uint64_t n = count.value();
  for (std::uint8_t c : tmpl)
    if (c >= 0x80) return err(WalletPolicyError{PK::TemplateEncoding});

  std::vector<bool> used(n, false);
  std::uint64_t p = 0;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] != '@') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::uint64_t index = 0;
    bool overflow = false;
    while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9') {
      const std::uint64_t digit = tmpl[j] - '0';
      // Tests before multiplying, as unsigned arithmetic would wrap silently and could land on a
      // valid index. The loop still consumes the remaining digits, and the flag rejects the
      // placeholder afterwards.
      if (index > (UINT64_MAX - digit) / 10) overflow = true;
      index = index * 10 + digit;
      ++j;
    }
    if (j == i + 1 || overflow) return err(WalletPolicyError{PK::Malformed});
    ++p;
    if (index >= n || used[index]) return err(WalletPolicyError{PK::PlaceholderCount, p, n});
    used[index] = true;
    const auto rest = std::string_view(reinterpret_cast<const char*>(tmpl.data()) + j, tmpl.size() - j);
    const bool ok = single_path ? rest.starts_with("/*") && !rest.starts_with("/**") : rest.starts_with("/**");
    if (!ok) return err(WalletPolicyError{PK::Multipath});
    i = j;
  }
  // Every index seen was below n and unused, so p equal to n proves that each key is referenced
  // exactly once. A smaller p means some key has no placeholder.
  if (p != n) return err(WalletPolicyError{PK::PlaceholderCount, p, n});
  return {};
}

// Orders by typecode number, then by data bytes. The second step gives items with equal typecodes
// a definite order, although validation later rejects such a pair as duplicates.
template <ContainerKind C>
std::strong_ordering compare_items(const Item<C>& a, const Item<C>& b) {
  if (auto c = typecode_value(a.typecode()) <=> typecode_value(b.typecode()); c != 0) return c;
  const auto da = a.data(), db = b.data();
  return std::lexicographical_compare_three_way(da.begin(), da.end(), db.begin(), db.end());
}

// Enforces the rules for a whole container and returns the first violation found. It takes
// ownership of the items and requires them in strictly ascending typecode order, which
// container_from_items arranges by sorting and decode demands of its input.
template <ContainerKind C>
platform::Result<Container<C>, UnifiedParseError> validate_container_items(Revision revision,
                                                                           std::vector<Item<C>> items) {
  if (items.empty()) return err(UnifiedParseError::of(K::NoDataItems));
  bool data_seen = false, only_transparent = true;
  for (std::size_t idx = 0; idx < items.size(); ++idx) {
    const Typecode& t = items[idx].typecode();
    const std::uint32_t n = typecode_value(t);
    if ((t.is(DK::Unknown) || t.is(MK::Unknown)) && n > kMaxTypecode)
      return err(UnifiedParseError{.kind = K::InvalidTypecodeValue, .value = n});
    // Repeats the parser's rule because items made through the Item builders never pass through
    // parse_item.
    if (t.is(MK::Unknown) && n >= 0xE0) return err(UnifiedParseError{.kind = K::NotUnderstood, .value = n});
    if (revision == Revision::R0) {
      if (t.is_metadata() && !t.is(MK::Unknown))
        return err(UnifiedParseError{.kind = K::NotDefinedInRevision, .value = n, .revision = Revision::R0});
      if (C != ContainerKind::Address && t.is(DK::P2sh))
        return err(UnifiedParseError{.kind = K::NotDefinedInRevision, .value = n, .revision = Revision::R0});
    }
    // Comparing neighbours is enough: strict ascent across each pair excludes duplicates anywhere
    // in the list. Typecodes 0 and 1 can only be adjacent, so the P2pkh and P2sh conflict shows up
    // here too.
    if (idx > 0) {
      const std::uint32_t prev = typecode_value(items[idx - 1].typecode());
      if (n < prev) return err(UnifiedParseError::of(K::InvalidTypecodeOrder));
      if (n == prev) return err(UnifiedParseError{.kind = K::DuplicateTypecode, .typecode = t});
      if (t.is(DK::P2sh) && items[idx - 1].typecode().is(DK::P2pkh))
        return err(UnifiedParseError::of(K::BothP2phkAndP2sh));
    }
    if (!t.is_metadata()) {
      data_seen = true;
      if (!t.is_transparent()) only_transparent = false;
    }
  }
  // A container holding nothing but metadata is refused just like an empty one.
  if (!data_seen) return err(UnifiedParseError::of(K::NoDataItems));
  // Revision 0 needs at least one data item that is not transparent; revision 2 drops that demand.
  if (revision == Revision::R0 && only_transparent) return err(UnifiedParseError::of(K::OnlyTransparent));
  const std::uint64_t raw = raw_length(items);
  // The error reports the size with padding, to match the range in its message. A lone 20-byte
  // P2pkh item in a revision 2 address gives 22 and just passes, while a lone unknown item with 19
  // bytes gives 21 and is reported as 37.
  if (raw < kMinRaw || raw > kMaxRaw) return err(UnifiedParseError{.kind = K::InvalidEncodedLength, .value = raw + 16});
  return ContainerAccess::make<C>(revision, std::move(items));
}

// For callers that hold items in arbitrary order. Sorting removes order errors, so duplicates and
// forbidden combinations are what validation can still reject about the sequence.
template <ContainerKind C>
platform::Result<Container<C>, UnifiedParseError> container_from_items(Revision revision, std::vector<Item<C>> items) {
  std::sort(items.begin(), items.end(), [](const Item<C>& a, const Item<C>& b) { return compare_items(a, b) < 0; });
  return validate_container_items<C>(revision, std::move(items));
}

// Writes the items in their stored order and leaves out the padding, which encode appends.
template <ContainerKind C>
std::vector<std::uint8_t> write_container_items(const Container<C>& container) {
  std::vector<std::uint8_t> out;
  out.reserve(raw_length(container.items()));
  for (const auto& i : container.items()) {
    // Validation bounds typecodes and the total length, so both CompactSizes are writable.
    if (!dravo_encoding::write_compact_size(out, typecode_value(i.typecode())).ok() ||
        !dravo_encoding::write_compact_size(out, i.data().size()).ok())
      platform::panic("validated containers have writable typecodes and lengths");
    out.insert(out.end(), i.data().begin(), i.data().end());
  }
  return out;
}

// Picks the prefix for encoding. Revision 0 ignores with_transparent, as it has one prefix per
// network. A main network revision 2 container with a transparent item gets "tu" as an address but
// "uvf" as an fvk, found by the second search, which ignores the flag.
std::string_view container_hrp(ContainerKind kind, Revision revision, NetworkType network, bool with_transparent) {
  for (const auto& r : rows(kind))
    if (r.network == network && r.revision == revision && (revision == Revision::R0 || r.t_prefix == with_transparent))
      return r.hrp;
  if (kind != ContainerKind::Address)
    for (const auto& r : rows(kind))
      if (r.network == network && r.revision == revision) return r.hrp;
  platform::panic("every kind, revision and network has an HRP");
}

platform::Result<std::string, UnifiedParseError> encode_unified_address_string(const UnifiedAddressContainer& c,
                                                                               NetworkType network) {
  return encode(c, network);
}
platform::Result<std::string, UnifiedParseError> encode_ufvk(const UfvkContainer& c, NetworkType network) {
  return encode(c, network);
}
platform::Result<std::string, UnifiedParseError> encode_uivk(const UivkContainer& c, NetworkType network) {
  return encode(c, network);
}

// Returns the network from the prefix without judging it; the caller has to compare it with the
// one it expects.
platform::Result<std::pair<NetworkType, UnifiedAddressContainer>, UnifiedParseError> decode_unified_container(
    std::string_view text) {
  return decode<ContainerKind::Address>(text);
}
platform::Result<std::pair<NetworkType, UfvkContainer>, UnifiedParseError> decode_ufvk(std::string_view text) {
  return decode<ContainerKind::Fvk>(text);
}
platform::Result<std::pair<NetworkType, UivkContainer>, UnifiedParseError> decode_uivk(std::string_view text) {
  return decode<ContainerKind::Ivk>(text);
}

// The template bodies live in this source file, so other translation units can link only against
// the instantiations listed here. A new container kind needs another line below, and a new public
// template needs an entry in the macro.
#define DRAVO_ADDRESS_INSTANTIATE(C)                                                                           \
  template class Item<C>;                                                                                      \
  template std::strong_ordering compare_items<C>(const Item<C>&, const Item<C>&);                              \
  template platform::Result<Container<C>, UnifiedParseError> validate_container_items<C>(Revision,             \
                                                                                         std::vector<Item<C>>); \
  template platform::Result<Container<C>, UnifiedParseError> container_from_items<C>(Revision,                 \
                                                                                     std::vector<Item<C>>);     \
  template std::vector<std::uint8_t> write_container_items<C>(const Container<C>&);

DRAVO_ADDRESS_INSTANTIATE(ContainerKind::Address)
DRAVO_ADDRESS_INSTANTIATE(ContainerKind::Fvk)
DRAVO_ADDRESS_INSTANTIATE(ContainerKind::Ivk)

}  // namespace dravo_address
