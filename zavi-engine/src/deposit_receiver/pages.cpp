// The session's private deposit page and discovery window.
#include <algorithm>

#include "platform/error_text.hpp"
#include "platform/hex.hpp"
#include "zavi_engine/deposit_receiver.hpp"

namespace zavi_engine::deposit_receiver {

using platform::err;
using platform::json::JsonValue;
using platform::json::json_array;
using platform::json::json_bool;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;

namespace {

constexpr std::uint32_t kPageEntries = 32;
constexpr std::uint32_t kWindow = 32;
constexpr std::size_t kMaxOutpoints = 32;
constexpr std::uint32_t kBlocksAfterCursor = 3;

JsonValue hex(std::span<const std::uint8_t> bytes) { return json_string(platform::hex_encode(bytes)); }

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

// A JSON integer from 0 to 2^32 - 1.
std::optional<std::uint32_t> as_u32(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::UInt || v.uint > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v.uint);
}

// The snapshot's next height: the policy a deposit seen now is credited under.
std::uint32_t next_height(std::uint32_t height) { return saturating_add(height, 1); }

const std::map<std::uint32_t, spv::DepositReceiver>& registrations_of(const DepositSnapshot& s) {
  static const std::map<std::uint32_t, spv::DepositReceiver> none;
  return s.registrations ? *s.registrations : none;
}

JsonValue last_used(const DepositSnapshot& s) {
  const auto& r = registrations_of(s);
  return r.empty() ? JsonValue{} : json_uint(r.rbegin()->first);
}

Result<JsonValue> checked_tip(const JsonValue& request, const char* missing) {
  const JsonValue* tip = request.find("tip");
  if (!tip || tip->kind != JsonValue::Kind::String) return err(std::string(missing));
  BRELM_TRY_VOID(platform::as_text_error(parse_hex32(tip->string)));
  return *tip;
}

void set_member(JsonValue& object, std::string_view name, JsonValue value) {
  for (auto& [k, v] : object.object)
    if (k == name) {
      v = std::move(value);
      return;
    }
  object.object.emplace_back(std::string(name), std::move(value));
}

}  // namespace

JsonValue deposit_page(const DepositSnapshot& s, std::optional<std::uint32_t> before) {
  if (!s.epoch || !s.epoch->deposit_right.installed || !s.epoch->reserve) return JsonValue{};
  const spv::DepositEpoch& epoch = *s.epoch;
  const auto tip = brelm_zavi::best_bitcoin_header(epoch.headers);
  const auto& registrations = registrations_of(s);

  std::vector<JsonValue> entries;
  std::optional<std::uint32_t> cursor;
  std::uint32_t visited = 0;
  auto it = before ? registrations.lower_bound(*before) : registrations.end();
  while (it != registrations.begin() && visited < kPageEntries) {
    --it;
    ++visited;
    const auto& [index, receiver] = *it;
    // A receiver the epoch does not know yet is left out but uses up the page's budget.
    const brelm_zavi::ReceiverAssignment* record = spv::registration_of(epoch, receiver);
    if (!record) continue;
    JsonValue address, script;
    // Addresses are shown only once the registration can be paid and the state is not frozen.
    if (record->status.first_bitcoin_height && s.height >= record->status.available_height && !s.frozen) {
      if (auto derived = spv::reserve_address_for_receiver(epoch, receiver)) {
        address = json_string(derived->address);
        script = hex(derived->script_pub_key);
      }
    }
    const auto& first_payment = record->status.first_bitcoin_height;
    entries.push_back(json_object({
        {"address", std::move(address)},
        {"availableHeight", json_uint(record->status.available_height)},
        {"firstPaymentHeight", first_payment ? json_uint(*first_payment) : JsonValue{}},
        {"index", json_uint(index)},
        {"receiver", hex(receiver)},
        {"registeredHeight", json_uint(record->status.registered_height)},
        {"reserveIndex", json_uint(record->index)},
        {"script", std::move(script)},
    }));
    cursor = index;
  }
  const auto policy = spv::private_deposit_policy_id(epoch, next_height(s.height));
  return json_object({
      {"activation", json_uint(1)},
      {"bitcoinHash", hex(tip.hash)},
      {"bitcoinHeight", json_uint(tip.height)},
      {"bitcoinTime", json_uint(tip.time)},
      {"depositActivatesReceiver", json_bool(spv::private_deposits_active_at(epoch, s.height))},
      {"finalityBlocks", json_uint(0)},
      {"firstBitcoin", json_uint(epoch.reserve->first_bitcoin_height)},
      {"frozen", json_bool(s.frozen)},
      {"height", json_uint(s.height)},
      {"lastUsedIndex", last_used(s)},
      {"privatePolicy", policy ? hex(policy.value()) : JsonValue{}},
      {"recoveryWindow", json_uint(kWindow)},
      {"registrationCount", json_uint(registrations.size())},
      {"registrationCursor", cursor ? json_uint(*cursor) : JsonValue{}},
      {"registrations", json_array(std::move(entries))},
      {"reservePolicy", hex(epoch.reserve->policy_id)},
  });
}

Result<JsonValue> private_deposit_page(const JsonValue& request, const DepositSnapshot& s) {
  std::optional<std::uint32_t> before;
  if (const JsonValue* b = request.find("before"); b && !b->is_null()) {
    before = as_u32(*b);
    if (!before) return err(std::string("invalid deposit page cursor"));
  }
  const JsonValue* height = request.find("height");
  if (!height || as_u32(*height) != s.height) return err(std::string("deposit page height changed"));
  BRELM_TRY(tip, checked_tip(request, "missing checked deposit page tip"));
  JsonValue page = deposit_page(s, before);
  if (page.is_null()) return err(std::string("BTC private deposit policy unavailable"));
  set_member(page, "tip", std::move(tip));
  return page;
}

Result<JsonValue> private_deposit_discovery(const JsonValue& request, const DepositSnapshot& s) {
  if (!s.epoch) return err(std::string("BTC deposit state unavailable"));
  const spv::DepositEpoch& epoch = *s.epoch;
  auto policy = spv::private_deposit_policy_id(epoch, next_height(s.height));
  if (!policy) return err(spv::zavi_error_message(policy.error()));

  std::uint32_t page_start = 0;
  if (const JsonValue* p = request.find("page_start")) {
    const auto v = as_u32(*p);
    if (!v) return err(std::string("invalid deposit address page start"));
    page_start = *v;
  }
  if (!epoch.reserve) return err(std::string("missing BTC deposit epoch"));
  const std::uint32_t first = epoch.reserve->first_bitcoin_height;
  std::uint32_t bitcoin_height = first;
  if (const JsonValue* b = request.find("bitcoin_height")) {
    const auto v = as_u32(*b);
    if (!v) return err(std::string("invalid Bitcoin scan height"));
    bitcoin_height = *v;
  }
  const JsonValue* height = request.find("height");
  if (!height || as_u32(*height) != s.height || bitcoin_height < first)
    return err(std::string("unexpected BTC discovery height"));
  BRELM_TRY(tip, checked_tip(request, "missing verified Brelm tip"));

  const std::uint32_t tip_height = brelm_zavi::best_bitcoin_header(epoch.headers).height;
  JsonValue previous;
  if (bitcoin_height > 0)
    if (auto h = brelm_zavi::active_bitcoin_header_at(epoch.headers, bitcoin_height - 1)) previous = hex(h->hash);
  std::vector<JsonValue> blocks;
  const std::uint32_t last = std::min(tip_height, saturating_add(bitcoin_height, kBlocksAfterCursor));
  for (std::uint64_t h = bitcoin_height; h <= last; ++h) {
    auto header = brelm_zavi::active_bitcoin_header_at(epoch.headers, static_cast<std::uint32_t>(h));
    if (!header) return err(std::string("missing verified Bitcoin header"));
    blocks.push_back(hex(header->hash));
  }

  if (!s.root) return err(std::string("BTC deposit state unavailable"));
  const auto& registrations = registrations_of(s);
  const std::uint32_t window_end = saturating_add(page_start, kWindow - 1);
  std::vector<std::uint32_t> indexes;
  for (std::uint64_t i = page_start; i <= window_end; ++i) indexes.push_back(static_cast<std::uint32_t>(i));
  if (const JsonValue* sel = request.find("selected")) {
    const auto v = as_u32(*sel);
    if (v && (*v < page_start || *v > window_end)) indexes.push_back(*v);
  }
  std::vector<JsonValue> candidates;
  for (const std::uint32_t index : indexes) {
    BRELM_TRY(receiver, platform::as_text_error(brelm_zavi::deposit_receiver_at(*s.root, policy.value(), index)));
    auto address = spv::reserve_address_for_receiver(epoch, receiver);
    if (!address) return err(spv::zavi_error_message(address.error()));
    candidates.push_back(json_object({
        {"address", json_string(address->address)},
        {"index", json_uint(index)},
        {"receiver", hex(receiver)},
        {"registered", json_bool(registrations.contains(index))},
        {"script", hex(address->script_pub_key)},
    }));
  }

  std::vector<JsonValue> credited;
  if (const JsonValue* outs = request.find("outpoints")) {
    if (outs->kind != JsonValue::Kind::Array || outs->array.size() > kMaxOutpoints)
      return err(std::string("invalid BTC discovery outputs"));
    for (const JsonValue& o : outs->array) {
      const JsonValue* txid = o.kind == JsonValue::Kind::Object ? o.find("txid") : nullptr;
      if (!txid || txid->kind != JsonValue::Kind::String) return err(std::string("missing Bitcoin txid"));
      BRELM_TRY(id, platform::as_text_error(parse_hex32(txid->string)));
      const JsonValue* vout = o.find("vout");
      const auto n = vout ? as_u32(*vout) : std::nullopt;
      if (!n) return err(std::string("invalid Bitcoin vout"));
      credited.push_back(json_bool(spv::is_credited_outpoint(epoch, brelm_zavi::BitcoinOutpoint{id, *n})));
    }
  }

  return json_object({
      {"base", json_uint(page_start)},
      {"bitcoinHeight", json_uint(tip_height)},
      {"blocks", json_array(std::move(blocks))},
      {"candidates", json_array(std::move(candidates))},
      {"credited", json_array(std::move(credited))},
      {"cursor", json_uint(bitcoin_height)},
      {"epoch", hex(policy.value())},
      {"first", json_uint(first)},
      {"frozen", json_bool(s.frozen)},
      {"height", json_uint(s.height)},
      {"lastUsed", last_used(s)},
      {"previous", std::move(previous)},
      {"tip", std::move(tip)},
  });
}

}  // namespace zavi_engine::deposit_receiver
