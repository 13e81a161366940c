/*
 * Turns parsed TOML nodes into the network parameter structs: activation heights, funding streams
 * with their recipients, lockbox disbursements and checkpoints. Small helpers check one value's
 * type and range, and the record readers build on them, taking either a table with named keys or
 * an array with values by position. No state is kept between calls. The first problem met ends the
 * read and its ConfigError is handed up through the enclosing readers, so a caller gets either a
 * complete struct or one message.
 */
#include "norla_network/parameters_toml.hpp"

#include <algorithm>
#include <array>

namespace norla_chain::parameters {
namespace {

ConfigError cfg(std::string text) { return ConfigError{std::move(text)}; }

// How the reader names an unexpected value.
std::string describe(const toml::node& n) {
  // Each as_ call yields null for a value of another type, so the first non-null one names the
  // value. A float goes through std::to_string and shows six decimals: 1.5 becomes "floating point
  // `1.500000`".
  if (auto s = n.as_string()) return "string \"" + s->get() + "\"";
  if (auto i = n.as_integer()) return "integer `" + std::to_string(i->get()) + "`";
  if (auto b = n.as_boolean()) return std::string("boolean `") + (b->get() ? "true" : "false") + "`";
  if (auto f = n.as_floating_point()) return "floating point `" + std::to_string(f->get()) + "`";
  if (n.is_table()) return "map";
  if (n.is_array()) return "sequence";
  return "date";
}

ConfigError invalid_type(const toml::node& n, std::string_view expected) {
  return cfg("invalid type: " + describe(n) + ", expected " + std::string(expected));
}

// Reads an integer between 0 and max, both included; `what` is the type name put into the error
// text. With "u32", -1 gives "invalid value: integer `-1`, expected u32", while a string in that
// place gives an invalid type error instead.
platform::Result<std::uint64_t, ConfigError> read_unsigned(const toml::node& n, std::uint64_t max, std::string_view what) {
  auto i = n.as_integer();
  if (!i) return platform::err(invalid_type(n, what));
  const std::int64_t v = i->get();
  // The sign must be tested before the cast, since -1 cast to 64 unsigned bits is
  // 18446744073709551615 and would pass a u64 limit.
  if (v < 0 || static_cast<std::uint64_t>(v) > max)
    return platform::err(cfg("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(what)));
  return static_cast<std::uint64_t>(v);
}

platform::Result<std::uint32_t, ConfigError> read_u32(const toml::node& n) {
  auto v = read_unsigned(n, 0xFFFF'FFFFu, "u32");
  if (!v.ok()) return platform::err(v.error());
  return static_cast<std::uint32_t>(*v);
}

platform::Result<std::string, ConfigError> read_string(const toml::node& n, std::string_view what = "a string") {
  auto s = n.as_string();
  if (!s) return platform::err(invalid_type(n, what));
  return s->get();
}

std::string field_list(std::span<const std::string_view> names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s.append("`").append(names[i]).append("`");
  }
  return s;
}

// A record's values by key, or by position in its array form; unknown keys and arrays of the wrong
// length are refused, so a misspelled key cannot pass as an absent one.
template <std::size_t N>
platform::Result<std::array<const toml::node*, N>, ConfigError> record_fields(
    const toml::node& node, std::string_view record, const std::array<std::string_view, N>& keys) {
  // Slots start as null and stay so for keys the table leaves out; the caller decides which of
  // them are required. The pointers lead into the caller's node, so they are good only while that
  // node lives.
  std::array<const toml::node*, N> out{};
  if (const auto* t = node.as_table()) {
    for (const auto& [key, value] : *t) {
      const auto* k = std::find(keys.begin(), keys.end(), key.str());
      if (k == keys.end())
        return platform::err(cfg("unknown field `" + std::string(key.str()) + "`, expected one of " + field_list(keys)));
      // The slot follows the key's place in keys, not its place in the file: with keys start and
      // end, `end` lands in slot 1 even when written first.
      out[static_cast<std::size_t>(k - keys.begin())] = &value;
    }
    return out;
  }
  if (const auto* a = node.as_array()) {
    if (a->size() < N)
      return platform::err(cfg("invalid length " + std::to_string(a->size()) + ", expected " + std::string(record) +
                               " with " + std::to_string(N) + " elements"));
    if (a->size() > N)
      return platform::err(cfg("invalid length " + std::to_string(a->size()) + ", expected fewer elements in array"));
    // An array has no names to leave out, so every slot is filled and even optional fields must be
    // given.
    for (std::size_t i = 0; i < N; ++i) out[i] = a->get(i);
    return out;
  }
  return platform::err(invalid_type(node, record));
}

}  // namespace

// Fills the 13 heights in the order of kConfiguredActivationHeightKeys, whichever form the node
// has. A table may name just some of them, and the others keep their default from
// ConfiguredActivationHeights; an array must give all 13.
platform::Result<ConfiguredActivationHeights, ConfigError> read_configured_activation_heights(const toml::node& node) {
  constexpr std::string_view kStruct = "struct ConfiguredActivationHeights";
  ConfiguredActivationHeights out;
  if (const auto* table = node.as_table()) {
    std::array<bool, 13> seen{};
    for (const auto& [key, value] : *table) {
      const std::string_view k = key.str();
      // 13 is one past the last valid index and marks a key that was not found.
      std::size_t index = 13;
      for (std::size_t i = 0; i < 13; ++i)
        if (kConfiguredActivationHeightKeys[i] == k) index = i;
      if (index == 13)
        return platform::err(cfg("unknown field `" + std::string(k) + "`, expected one of " +
                                 field_list(kConfiguredActivationHeightKeys)));
      if (seen[index]) return platform::err(cfg("duplicate field `" + std::string(k) + "`"));
      seen[index] = true;
      auto h = read_u32(value);
      if (!h.ok()) return platform::err(h.error());
      out.heights[index] = *h;
    }
    return out;
  }
  if (const auto* array = node.as_array()) {
    if (array->size() < 13)
      return platform::err(cfg("invalid length " + std::to_string(array->size()) + ", expected " +
                               std::string(kStruct) + " with 13 elements"));
    if (array->size() > 13)
      return platform::err(cfg("invalid length " + std::to_string(array->size()) + ", expected fewer elements in array"));
    for (std::size_t i = 0; i < 13; ++i) {
      auto h = read_u32(*array->get(i));
      if (!h.ok()) return platform::err(h.error());
      out.heights[i] = *h;
    }
    return out;
  }
  return platform::err(invalid_type(node, kStruct));
}

// A table may omit addresses but needs receiver and numerator; an array needs all three, in that
// order. Unknown keys are looked for before missing ones, so a misspelled `numerator` is reported
// as an unknown field rather than a missing one.
platform::Result<ConfiguredFundingStreamRecipient, ConfigError> read_configured_funding_stream_recipient(
    const toml::node& node) {
  constexpr std::string_view kStruct = "struct ConfiguredFundingStreamRecipient";
  static constexpr std::array<std::string_view, 3> kKeys{"receiver", "numerator", "addresses"};
  // The three values by key, or by position in the array form.
  const toml::node* receiver = nullptr;
  const toml::node* numerator = nullptr;
  const toml::node* addresses = nullptr;
  if (const auto* t = node.as_table()) {
    for (const auto& [key, value] : *t) {
      const std::string_view k = key.str();
      if (std::find(kKeys.begin(), kKeys.end(), k) == kKeys.end())
        return platform::err(cfg("unknown field `" + std::string(k) + "`, expected one of " + field_list(kKeys)));
    }
    receiver = t->get("receiver");
    numerator = t->get("numerator");
    addresses = t->get("addresses");
    if (!receiver) return platform::err(cfg("missing field `receiver`"));
    if (!numerator) return platform::err(cfg("missing field `numerator`"));
  } else if (const auto* a = node.as_array()) {
    if (a->size() < 3)
      return platform::err(cfg("invalid length " + std::to_string(a->size()) +
                               ", expected struct ConfiguredFundingStreamRecipient with 3 elements"));
    if (a->size() > 3)
      return platform::err(cfg("invalid length " + std::to_string(a->size()) + ", expected fewer elements in array"));
    receiver = a->get(0);
    numerator = a->get(1);
    addresses = a->get(2);
  } else {
    return platform::err(invalid_type(node, kStruct));
  }
  ConfiguredFundingStreamRecipient r;
  auto name = read_string(*receiver, "enum FundingStreamReceiver");
  if (!name.ok()) return platform::err(name.error());
  auto recv = funding_stream_receiver_from_name(*name);
  if (!recv)
    return platform::err(cfg("unknown variant `" + *name +
                             "`, expected one of `ORVANE`, `DravoFoundation`, `Tolverin`, `Deferred`"));
  r.receiver = *recv;
  // This limit never rejects anything by itself: TOML integers are signed 64-bit, so the largest
  // numerator that can arrive is 9223372036854775807 and only the sign test matters.
  auto num = read_unsigned(*numerator, ~std::uint64_t{0}, "u64");
  if (!num.ok()) return platform::err(num.error());
  r.numerator = *num;
  if (addresses) {
    const auto* arr = addresses->as_array();
    if (!arr) return platform::err(invalid_type(*addresses, "a sequence"));
    // Creating the vector before the loop keeps a present but empty list apart from an absent key,
    // for which this step is skipped.
    r.addresses.emplace();
    for (const auto& a : *arr) {
      auto s = read_string(a);
      if (!s.ok()) return platform::err(s.error());
      r.addresses->push_back(*s);
    }
  }
  return r;
}

// Both fields are optional in table form, so an empty table is accepted. Once height_range is
// present, though, both its bounds are required.
platform::Result<ConfiguredFundingStreams, ConfigError> read_configured_funding_streams(const toml::node& node) {
  static constexpr std::array<std::string_view, 2> kKeys{"height_range", "recipients"};
  auto fields = record_fields<2>(node, "struct ConfiguredFundingStreams", kKeys);
  if (!fields.ok()) return platform::err(fields.error());
  const auto [range, recipients] = *fields;
  ConfiguredFundingStreams s;
  if (range) {
    static constexpr std::array<std::string_view, 2> kRangeKeys{"start", "end"};
    auto bounds = record_fields<2>(*range, "struct Range", kRangeKeys);
    if (!bounds.ok()) return platform::err(bounds.error());
    const auto [start, end] = *bounds;
    if (!start) return platform::err(cfg("missing field `start`"));
    if (!end) return platform::err(cfg("missing field `end`"));
    auto a = read_u32(*start);
    if (!a.ok()) return platform::err(a.error());
    auto b = read_u32(*end);
    if (!b.ok()) return platform::err(b.error());
    // read_u32 lets through anything up to 4294967295, so the height limit needs its own test;
    // kMaxHeight itself is accepted.
    if (*a > kMaxHeight || *b > kMaxHeight) return platform::err(cfg("heights must be less than or equal to Height::MAX"));
    s.height_range = HeightRange{*a, *b};
  }
  if (recipients) {
    const auto* arr = recipients->as_array();
    if (!arr) return platform::err(invalid_type(*recipients, "a sequence"));
    s.recipients.emplace();
    for (const auto& r : *arr) {
      auto rec = read_configured_funding_stream_recipient(r);
      if (!rec.ok()) return platform::err(rec.error());
      s.recipients->push_back(*rec);
    }
  }
  return s;
}

platform::Result<ConfiguredLockboxDisbursement, ConfigError> read_configured_lockbox_disbursement(const toml::node& node) {
  static constexpr std::array<std::string_view, 2> kKeys{"address", "amount"};
  auto fields = record_fields<2>(node, "struct ConfiguredLockboxDisbursement", kKeys);
  if (!fields.ok()) return platform::err(fields.error());
  const auto [address, amount] = *fields;
  if (!address) return platform::err(cfg("missing field `address`"));
  if (!amount) return platform::err(cfg("missing field `amount`"));
  auto a = read_string(*address);
  if (!a.ok()) return platform::err(a.error());
  // The amount is signed, so it is read directly rather than through read_unsigned, and the full
  // 64-bit range is taken as it stands.
  auto v = amount->as_integer();
  if (!v) return platform::err(invalid_type(*amount, "i64"));
  return ConfiguredLockboxDisbursement{*a, v->get()};
}

// Picks the variant from the value's type alone: a boolean goes to use_builtin, a string to
// from_file, and an array becomes an explicit list of height and hash pairs, each hash being an
// array of 32 integers. Any other type or a malformed pair gives the same no_match error, which
// does not say which entry caused it.
platform::Result<ConfiguredCheckpoints, ConfigError> read_configured_checkpoints(const toml::node& node) {
  const ConfigError no_match = cfg("data did not match any variant of untagged enum ConfiguredCheckpoints");
  if (auto b = node.as_boolean()) return ConfiguredCheckpoints::use_builtin(b->get());
  if (auto s = node.as_string()) return ConfiguredCheckpoints::from_file(s->get());
  const auto* arr = node.as_array();
  if (!arr) return platform::err(no_match);
  std::vector<CheckpointList::Entry> pairs;
  for (const auto& item : *arr) {
    const auto* pair = item.as_array();
    if (!pair || pair->size() != 2) return platform::err(no_match);
    const auto* h = pair->get(0)->as_integer();
    const auto* hash = pair->get(1)->as_array();
    // The null tests come first because the later terms dereference h and hash. The upper bound
    // keeps the height within 32 bits before the cast below.
    if (!h || !hash || h->get() < 0 || h->get() > 0xFFFF'FFFFll || hash->size() != 32) return platform::err(no_match);
    // The hash's bytes in their internal order, the reverse of the display order.
    BlockHash bh{};
    for (std::size_t k = 0; k < 32; ++k) {
      const auto* b = hash->get(k)->as_integer();
      if (!b || b->get() < 0 || b->get() > 255) return platform::err(no_match);
      // The range test above makes this cast exact; without it 256 would turn into 0.
      bh[k] = static_cast<std::uint8_t>(b->get());
    }
    pairs.emplace_back(static_cast<Height>(h->get()), bh);
  }
  // Pairs keep the order of the file, and an empty array is passed on as an empty list.
  return ConfiguredCheckpoints::explicit_list(std::move(pairs));
}

}  // namespace norla_chain::parameters
