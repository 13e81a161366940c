#pragma once
// Unified containers: an ordered set of typed items (receivers, full viewing keys or incoming viewing
// keys) carried as one Bech32m string over the F4Tangle image of the items and an HRP padding.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "platform/result.hpp"

namespace dravo_address {

using dravo_protocol::NetworkType;

inline constexpr std::uint32_t kMaxTypecode = 0x2000000;

// The typecode of a data item: a receiver or key of a known pool, or an unknown one with its number.
struct DataTypecode {
  enum class Kind : std::uint8_t { P2pkh, P2sh, Velmont, Tesmara, Unknown };
  Kind kind = Kind::P2pkh;
  std::uint32_t number = 0x00;  // set for every kind: the fixed number of a known one

  static DataTypecode unknown(std::uint32_t n) { return {Kind::Unknown, n}; }
  // "P2pkh", "Unknown(5)", ...
  std::string debug() const;
  friend bool operator==(const DataTypecode&, const DataTypecode&) = default;
};

// The typecode of a metadata item.
struct MetadataTypecode {
  enum class Kind : std::uint8_t { ExpiryHeight, ExpiryTime, Unknown };
  Kind kind = Kind::ExpiryHeight;
  std::uint32_t number = 0xE0;

  static MetadataTypecode unknown(std::uint32_t n) { return {Kind::Unknown, n}; }
  // "ExpiryHeight", "Unknown(192)", ...
  std::string debug() const;
  friend bool operator==(const MetadataTypecode&, const MetadataTypecode&) = default;
};

// Typecode: Data(DataTypecode) or Metadata(MetadataTypecode).
class Typecode {
 public:
  Typecode() = default;
  Typecode(DataTypecode data) : metadata_case_(false), data_(data) {}  // NOLINT: a data typecode is a typecode
  Typecode(MetadataTypecode metadata) : metadata_case_(true), metadata_(metadata) {}  // NOLINT: likewise

  static Typecode p2pkh() { return DataTypecode{DataTypecode::Kind::P2pkh, 0x00}; }
  static Typecode p2sh() { return DataTypecode{DataTypecode::Kind::P2sh, 0x01}; }
  static Typecode velmont() { return DataTypecode{DataTypecode::Kind::Velmont, 0x02}; }
  static Typecode tesmara() { return DataTypecode{DataTypecode::Kind::Tesmara, 0x03}; }
  static Typecode expiry_height() { return MetadataTypecode{MetadataTypecode::Kind::ExpiryHeight, 0xE0}; }
  static Typecode expiry_time() { return MetadataTypecode{MetadataTypecode::Kind::ExpiryTime, 0xE1}; }

  bool is_metadata() const { return metadata_case_; }
  // The inner typecode of its case, or null in the other case.
  const DataTypecode* data() const { return metadata_case_ ? nullptr : &data_; }
  const MetadataTypecode* metadata() const { return metadata_case_ ? &metadata_ : nullptr; }
  bool is(DataTypecode::Kind k) const { return !metadata_case_ && data_.kind == k; }
  bool is(MetadataTypecode::Kind k) const { return metadata_case_ && metadata_.kind == k; }
  bool is_transparent() const { return is(DataTypecode::Kind::P2pkh) || is(DataTypecode::Kind::P2sh); }
  // "Data(P2pkh)", "Data(Unknown(5))", "Metadata(ExpiryTime)", ...
  std::string debug() const;
  friend bool operator==(const Typecode& a, const Typecode& b) {
    return a.metadata_case_ == b.metadata_case_ && (a.metadata_case_ ? a.metadata_ == b.metadata_ : a.data_ == b.data_);
  }

 private:
  friend std::uint32_t typecode_value(const Typecode& t);
  bool metadata_case_ = false;
  DataTypecode data_{};
  MetadataTypecode metadata_{};
};

inline std::uint32_t typecode_value(const Typecode& t) { return t.metadata_case_ ? t.metadata_.number : t.data_.number; }

enum class Revision : std::uint8_t { R0 = 0, R2 = 1 };
// "R0" / "R2".
std::string_view revision_name(Revision r);

// Syntax errors of a wallet-policy container (the data of a P2SH viewing-key item).
struct WalletPolicyError {
  enum class Kind : std::uint8_t { Malformed, TemplateEncoding, PlaceholderCount, Multipath };
  Kind kind = Kind::Malformed;
  std::uint64_t placeholders = 0, keys = 0;  // PlaceholderCount
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const WalletPolicyError&, const WalletPolicyError&) = default;
};

// Errors of container decoding and construction. Messages are what users see.
struct UnifiedParseError {
  enum class Kind : std::uint8_t {
    BothP2phkAndP2sh,
    DuplicateTypecode,
    InvalidTypecodeValue,
    InvalidEncoding,
    InvalidTypecodeOrder,
    OnlyTransparent,
    NotUnified,
    UnknownPrefix,
    NotUnderstood,
    TransparentReceiverInR2Address,
    NoDataItems,
    InvalidMetadataLength,
    InvalidP2shItem,
    NotDefinedInRevision,
    InvalidEncodedLength,
  };
  Kind kind = Kind::NotUnified;
  Typecode typecode{};            // DuplicateTypecode
  std::uint64_t value = 0;        // InvalidTypecodeValue, NotUnderstood, InvalidMetadataLength/NotDefinedInRevision
                                  // (typecode number), InvalidEncodedLength (padded length)
  std::string text{};             // InvalidEncoding, UnknownPrefix
  std::uint64_t expected = 0, actual = 0;  // InvalidMetadataLength
  WalletPolicyError policy{};     // InvalidP2shItem
  Revision revision = Revision::R0;  // NotDefinedInRevision

  static UnifiedParseError of(Kind k) { return UnifiedParseError{.kind = k}; }
  static UnifiedParseError invalid_encoding(std::string text) {
    return UnifiedParseError{.kind = Kind::InvalidEncoding, .text = std::move(text)};
  }
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const UnifiedParseError&, const UnifiedParseError&) = default;
};

struct ContainerAccess;

// Which container an item belongs to; fixes the item lengths and the HRP table.
enum class ContainerKind : std::uint8_t { Address, Fvk, Ivk };

// One item: a typecode and the bytes that follow it (and its length) in the raw encoding. Known data
// items hold exactly their kind's length; metadata items hold the bytes their writer produces.
template <ContainerKind K>
class Item {
 public:
  static constexpr ContainerKind kKind = K;

  // Known data items of fixed length; the length is the caller's contract (panics otherwise).
  static Item p2pkh(std::span<const std::uint8_t> data) { return known(Typecode::p2pkh(), data); }
  static Item velmont(std::span<const std::uint8_t> data) { return known(Typecode::velmont(), data); }
  static Item tesmara(std::span<const std::uint8_t> data) { return known(Typecode::tesmara(), data); }
  // P2SH: a 20-byte script hash for addresses, a wallet-policy container for viewing keys.
  static Item p2sh(std::span<const std::uint8_t> data) { return known(Typecode::p2sh(), data); }
  // A data item of an unknown typecode (panics for the numbers of known or metadata typecodes).
  static Item unknown(std::uint32_t typecode, std::vector<std::uint8_t> data);
  static Item expiry_height(std::uint32_t height);
  static Item expiry_time(std::uint64_t time);
  // An unknown metadata item (any number other than 0xE0 and 0xE1 in the metadata range; numbers of
  // 0xE0 and above are refused when a container is built).
  static Item unknown_metadata(std::uint32_t typecode, std::vector<std::uint8_t> data);

  const Typecode& typecode() const { return typecode_; }
  std::span<const std::uint8_t> data() const { return data_; }
  bool is_metadata() const { return typecode_.is_metadata(); }
  std::optional<std::uint32_t> as_expiry_height() const;
  std::optional<std::uint64_t> as_expiry_time() const;
  friend bool operator==(const Item&, const Item&) = default;

  // Only the readers and constructors above make items; this one trusts its arguments.
  static Item from_parts_unchecked(Typecode t, std::vector<std::uint8_t> data) {
    Item i;
    i.typecode_ = t;
    i.data_ = std::move(data);
    return i;
  }

 private:
  static Item known(Typecode t, std::span<const std::uint8_t> data);
  Typecode typecode_;
  std::vector<std::uint8_t> data_;
};

using ReceiverItem = Item<ContainerKind::Address>;
using FvkItem = Item<ContainerKind::Fvk>;
using IvkItem = Item<ContainerKind::Ivk>;

// Fixed data lengths of the known data typecodes per kind (0 = any length / not fixed).
std::size_t known_item_length(ContainerKind kind, DataTypecode::Kind typecode);

// A container: items in ascending typecode order and a revision; always satisfies the validation rules.
template <ContainerKind K>
class Container {
 public:
  using ItemType = Item<K>;
  const std::vector<ItemType>& items() const { return items_; }
  Revision revision() const { return revision_; }
  friend bool operator==(const Container&, const Container&) = default;

 private:
  friend struct ContainerAccess;
  std::vector<ItemType> items_;
  Revision revision_ = Revision::R0;
};

using UnifiedAddressContainer = Container<ContainerKind::Address>;
using UfvkContainer = Container<ContainerKind::Fvk>;
using UivkContainer = Container<ContainerKind::Ivk>;

// ---- Item readers (typecode number and data of one record) ----
[[nodiscard]] platform::Result<ReceiverItem, UnifiedParseError> parse_receiver_item(Revision revision,
                                                                                    std::uint64_t typecode,
                                                                                    std::span<const std::uint8_t> data);
[[nodiscard]] platform::Result<FvkItem, UnifiedParseError> parse_fvk_item(Revision revision, std::uint64_t typecode,
                                                                          std::span<const std::uint8_t> data);
[[nodiscard]] platform::Result<IvkItem, UnifiedParseError> parse_ivk_item(Revision revision, std::uint64_t typecode,
                                                                          std::span<const std::uint8_t> data);
// Classifies a number read from a container (InvalidTypecodeValue above 0x2000000).
[[nodiscard]] platform::Result<Typecode, UnifiedParseError> classify_typecode(std::uint64_t number);

// Syntax of a wallet-policy container; `single_path` selects the "/*" form (incoming viewing keys)
// instead of "/**" (full viewing keys).
[[nodiscard]] platform::Status<WalletPolicyError> parse_wallet_policy_container(std::span<const std::uint8_t> data,
                                                                                bool single_path);

// Container order: typecode number, then data bytes (shorter first on a common prefix).
template <ContainerKind K>
std::strong_ordering compare_items(const Item<K>& a, const Item<K>& b);

// Items already in order -> container (the decoders' path; no sorting).
template <ContainerKind K>
[[nodiscard]] platform::Result<Container<K>, UnifiedParseError> validate_container_items(Revision revision,
                                                                                         std::vector<Item<K>> items);
// Items in any order -> sorted, validated container.
template <ContainerKind K>
[[nodiscard]] platform::Result<Container<K>, UnifiedParseError> container_from_items(Revision revision,
                                                                                     std::vector<Item<K>> items);

// The raw encoding: typecode, length and data of each item in order.
template <ContainerKind K>
std::vector<std::uint8_t> write_container_items(const Container<K>& container);

// ---- String form ----
// The HRP of a container of this kind, revision and network (for addresses of revision R2 the t-prefix
// family when `with_transparent`).
std::string_view container_hrp(ContainerKind kind, Revision revision, NetworkType network, bool with_transparent);

// Encoders. A container whose string would pass the 4,194,368-character limit fails with
// InvalidEncodedLength (never for a container that came from a decoder under the same HRP).
[[nodiscard]] platform::Result<std::string, UnifiedParseError> encode_unified_address_string(
    const UnifiedAddressContainer& container, NetworkType network);
[[nodiscard]] platform::Result<std::string, UnifiedParseError> encode_ufvk(const UfvkContainer& container,
                                                                           NetworkType network);
[[nodiscard]] platform::Result<std::string, UnifiedParseError> encode_uivk(const UivkContainer& container,
                                                                           NetworkType network);

[[nodiscard]] platform::Result<std::pair<NetworkType, UnifiedAddressContainer>, UnifiedParseError>
decode_unified_container(std::string_view text);
[[nodiscard]] platform::Result<std::pair<NetworkType, UfvkContainer>, UnifiedParseError> decode_ufvk(
    std::string_view text);
[[nodiscard]] platform::Result<std::pair<NetworkType, UivkContainer>, UnifiedParseError> decode_uivk(
    std::string_view text);

// The error of the unified viewing-key decoders: the container's own error, a network other than the
// wallet's, or an item that is no valid key.
struct UnifiedDecodingError {
  enum class Kind : std::uint8_t { Parse, NetworkMismatch, InvalidItem };
  Kind kind = Kind::Parse;
  UnifiedParseError parse{};                                            // Parse
  NetworkType expected = NetworkType::Main, actual = NetworkType::Main;  // NetworkMismatch
  Typecode typecode{};                                                  // InvalidItem
  // The inner text, "Unified encoding is for network {actual} but {expected} was expected", or
  // "Unified encoding contains invalid data for typecode {n}".
  std::string message() const;
  // "Parse(NotUnified)", "NetworkMismatch { expected: Main, actual: Test }", "InvalidItem(Data(Tesmara))".
  std::string debug() const;
};

// The longest string any container may have.
inline constexpr std::size_t kMaxUnifiedStringLength = 4194368;

}  // namespace dravo_address
