// The session's private deposit page and discovery window.
#include <algorithm>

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

// Counts registrations visited, not entries returned, so it also bounds the work when many are
// skipped.
constexpr std::uint32_t kPageEntries = 32;
constexpr std::uint32_t kWindow = 32;
constexpr std::size_t kMaxOutpoints = 32;
// With the cursor's own block, a discovery reply holds at most four block hashes.
constexpr std::uint32_t kBlocksAfterCursor = 3;

JsonValue hex(std::span<const std::uint8_t> bytes) { return json_string(platform::hex_encode(bytes)); }

// Compares before adding, so the sum cannot wrap: 0xFFFFFFFE plus 3 gives 0xFFFFFFFF, not 1.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

// A JSON integer from 0 to 2^32 - 1.
std::optional<std::uint32_t> as_u32(const JsonValue& v) {
  // The kind is tested first, so a number sent as a string or a null gives no value.
  if (v.kind != JsonValue::Kind::UInt || v.uint > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v.uint);
}

// The snapshot's next height: the policy a deposit seen now is credited under.
std::uint32_t next_height(std::uint32_t height) { return saturating_add(height, 1); }

const std::map<std::uint32_t, spv::DepositReceiver>& registrations_of(const DepositSnapshot& s) {
  // Static, so that the returned reference outlives the call. A snapshot without registrations
  // reads as an empty map.
  static const std::map<std::uint32_t, spv::DepositReceiver> none;
  return s.registrations ? *s.registrations : none;
}

JsonValue last_used(const DepositSnapshot& s) {
  const auto& r = registrations_of(s);
  // The map is ordered by index, so its last key is the highest index used. Null keeps "none used"
  // apart from index 0.
  return r.empty() ? JsonValue{} : json_uint(r.rbegin()->first);
}

// `missing` is the refusal when the request has no tip text.
DepositResult<JsonValue> checked_tip(const JsonValue& request, DepositReceiverError missing) {
  const JsonValue* tip = request.find("tip");
  if (!tip || tip->kind != JsonValue::Kind::String) return err(std::move(missing));
  // Only the form of the text is tested; the caller's own value is then handed back to be echoed
  // in the reply.
  if (auto parsed = parse_hex32(tip->string); !parsed)
    return err(DepositReceiverError(deposit_receiver_error::Tip{parsed.error()}));
  return *tip;
}

void set_member(JsonValue& object, std::string_view name, JsonValue value) {
  // An existing member is overwritten in place, so setting a name never adds a second member of
  // that name.
  for (auto& [k, v] : object.object)
    if (k == name) {
      v = std::move(value);
      return;
    }
  object.object.emplace_back(std::string(name), std::move(value));
}

}  // namespace

// Builds the page from the highest index down. A null result means that the epoch, its deposit
// right or its reserve is not there; private_deposit_page turns that into PolicyUnavailable.
JsonValue deposit_page(const DepositSnapshot& s, std::optional<std::uint32_t> before) {
  if (!s.epoch || !s.epoch->deposit_right.installed || !s.epoch->reserve) return JsonValue{};
  const spv::DepositEpoch& epoch = *s.epoch;
  const auto tip = brelm_zavi::best_bitcoin_header(epoch.headers);
  const auto& registrations = registrations_of(s);

  std::vector<JsonValue> entries;
  std::optional<std::uint32_t> cursor;
  std::uint32_t visited = 0;
  // The loop steps back before it reads, so `before` itself is excluded. With indexes 3, 7 and 9,
  // a `before` of 7 visits only 3, and no `before` starts at 9.
  auto it = before ? registrations.lower_bound(*before) : registrations.end();
  while (it != registrations.begin() && visited < kPageEntries) {
    --it;
    ++visited;
    const auto& [index, receiver] = *it;
    // A receiver the epoch does not know yet is left out but uses up the page's budget.
    const brelm_zavi::ReceiverAssignment* record = spv::registration_of(epoch, receiver);
    if (!record) continue;
    // Both stay null when the conditions below fail or the address cannot be derived; the
    // registration is listed either way.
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
    // Indexes fall as the loop runs, so this ends as the lowest one listed. Sent back as `before`,
    // it continues below that entry without repeating it.
    cursor = index;
  }
  // A policy id that cannot be had becomes a null member here, whereas private_deposit_discovery
  // refuses the request for it.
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

DepositResult<JsonValue> private_deposit_page(const JsonValue& request, const DepositSnapshot& s) {
  std::optional<std::uint32_t> before;
  // A missing `before` and an explicit null both ask for the newest page.
  if (const JsonValue* b = request.find("before"); b && !b->is_null()) {
    before = as_u32(*b);
    if (!before) return err(DepositReceiverError(deposit_receiver_error::PageCursor{}));
  }
  const JsonValue* height = request.find("height");
  // A missing height is refused, and so is a malformed one, since an empty optional never equals a
  // number. The page is thus only given for the height the caller believes it is at.
  if (!height || as_u32(*height) != s.height) return err(DepositReceiverError(deposit_receiver_error::PageHeight{}));
  BRELM_TRY(tip, checked_tip(request, deposit_receiver_error::MissingPageTip{}));
  JsonValue page = deposit_page(s, before);
  if (page.is_null()) return err(DepositReceiverError(deposit_receiver_error::PolicyUnavailable{}));
  // Set only after the null test, as a null page is no object to add a member to.
  set_member(page, "tip", std::move(tip));
  return page;
}

// Gives one step of a scan: the block hashes from the cursor on, a window of candidate receivers,
// and whether given outpoints are credited. It is all or nothing, as any refusal on the way drops
// the whole reply.
DepositResult<JsonValue> private_deposit_discovery(const JsonValue& request, const DepositSnapshot& s) {
  if (!s.epoch) return err(DepositReceiverError(deposit_receiver_error::StateUnavailable{}));
  const spv::DepositEpoch& epoch = *s.epoch;
  auto policy = spv::private_deposit_policy_id(epoch, next_height(s.height));
  if (!policy) return err(DepositReceiverError(deposit_receiver_error::Spv{policy.error()}));

  // A missing page_start means 0, but one that is present must be a number; unlike `before` on the
  // deposit page, null is refused.
  std::uint32_t page_start = 0;
  if (const JsonValue* p = request.find("page_start")) {
    const auto v = as_u32(*p);
    if (!v) return err(DepositReceiverError(deposit_receiver_error::PageStart{}));
    page_start = *v;
  }
  if (!epoch.reserve) return err(DepositReceiverError(deposit_receiver_error::MissingReserve{}));
  const std::uint32_t first = epoch.reserve->first_bitcoin_height;
  // Without a cursor the scan starts at the reserve's first Bitcoin height, and the test below
  // refuses one that lies under it.
  std::uint32_t bitcoin_height = first;
  if (const JsonValue* b = request.find("bitcoin_height")) {
    const auto v = as_u32(*b);
    if (!v) return err(DepositReceiverError(deposit_receiver_error::ScanHeight{}));
    bitcoin_height = *v;
  }
  const JsonValue* height = request.find("height");
  if (!height || as_u32(*height) != s.height || bitcoin_height < first)
    return err(DepositReceiverError(deposit_receiver_error::DiscoveryHeight{}));
  BRELM_TRY(tip, checked_tip(request, deposit_receiver_error::MissingTip{}));

  const std::uint32_t tip_height = brelm_zavi::best_bitcoin_header(epoch.headers).height;
  JsonValue previous;
  // The hash just before the cursor lets a caller check that the new blocks join the ones it
  // already has. The guard keeps height 0 from wrapping, and an unknown header leaves the member
  // null.
  if (bitcoin_height > 0)
    if (auto h = brelm_zavi::active_bitcoin_header_at(epoch.headers, bitcoin_height - 1)) previous = hex(h->hash);
  std::vector<JsonValue> blocks;
  // With the cursor at 100, a tip of 200 gives blocks 100 to 103 and a tip of 101 gives 100 and
  // 101. A tip of 99 gives an empty list.
  const std::uint32_t last = std::min(tip_height, saturating_add(bitcoin_height, kBlocksAfterCursor));
  // The counter is 64 bits wide because last can be 0xFFFFFFFF, where a 32-bit counter would wrap
  // and never pass it.
  for (std::uint64_t h = bitcoin_height; h <= last; ++h) {
    auto header = brelm_zavi::active_bitcoin_header_at(epoch.headers, static_cast<std::uint32_t>(h));
    if (!header) return err(DepositReceiverError(deposit_receiver_error::MissingHeader{}));
    blocks.push_back(hex(header->hash));
  }

  // The root is needed only to derive candidates, so errors in the cursor, height or tip are
  // reported ahead of a missing one.
  if (!s.root) return err(DepositReceiverError(deposit_receiver_error::StateUnavailable{}));
  const auto& registrations = registrations_of(s);
  // The end is inclusive, hence the minus one: a page_start of 64 covers 64 to 95. Near the top of
  // the range the sum saturates and the window is shorter.
  const std::uint32_t window_end = saturating_add(page_start, kWindow - 1);
  std::vector<std::uint32_t> indexes;
  for (std::uint64_t i = page_start; i <= window_end; ++i) indexes.push_back(static_cast<std::uint32_t>(i));
  if (const JsonValue* sel = request.find("selected")) {
    const auto v = as_u32(*sel);
    // A selected index outside the window becomes a 33rd candidate after a full window; one inside
    // is already there and is not repeated. A value that is not a 32-bit integer is ignored, not
    // refused.
    if (v && (*v < page_start || *v > window_end)) indexes.push_back(*v);
  }
  std::vector<JsonValue> candidates;
  for (const std::uint32_t index : indexes) {
    // Candidates are derived from the root, whether registered or not; the `registered` member
    // tells which indexes the snapshot already holds.
    auto receiver = brelm_zavi::deposit_receiver_at(*s.root, policy.value(), index);
    if (!receiver) return err(DepositReceiverError(deposit_receiver_error::Derivation{receiver.error()}));
    auto address = spv::reserve_address_for_receiver(epoch, receiver.value());
    if (!address) return err(DepositReceiverError(deposit_receiver_error::Spv{address.error()}));
    candidates.push_back(json_object({
        {"address", json_string(address->address)},
        {"index", json_uint(index)},
        {"receiver", hex(receiver.value())},
        {"registered", json_bool(registrations.contains(index))},
        {"script", hex(address->script_pub_key)},
    }));
  }

  std::vector<JsonValue> credited;
  if (const JsonValue* outs = request.find("outpoints")) {
    // The limit bounds the lookups one request can cause. Leaving `outpoints` out is allowed and
    // gives an empty `credited` list.
    if (outs->kind != JsonValue::Kind::Array || outs->array.size() > kMaxOutpoints)
      return err(DepositReceiverError(deposit_receiver_error::Outputs{}));
    for (const JsonValue& o : outs->array) {
      // Members are looked up only on an object; any other kind of element ends as MissingTxid.
      const JsonValue* txid = o.kind == JsonValue::Kind::Object ? o.find("txid") : nullptr;
      if (!txid || txid->kind != JsonValue::Kind::String)
        return err(DepositReceiverError(deposit_receiver_error::MissingTxid{}));
      auto id = parse_hex32(txid->string);
      if (!id) return err(DepositReceiverError(deposit_receiver_error::Txid{id.error()}));
      const JsonValue* vout = o.find("vout");
      const auto n = vout ? as_u32(*vout) : std::nullopt;
      if (!n) return err(DepositReceiverError(deposit_receiver_error::Vout{}));
      // Answers carry no outpoint and stand in request order, so the caller matches them by
      // position. This holds because a bad element refuses the request and is never skipped.
      credited.push_back(json_bool(spv::is_credited_outpoint(epoch, brelm_zavi::BitcoinOutpoint{id.value(), *n})));
    }
  }

  // `cursor` repeats the height this reply started from and is not moved on; the caller advances
  // it by the blocks it received. `epoch` holds the policy id for the next height.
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
