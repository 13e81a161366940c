// The BTC wallet state and the block stream that brings it to the caller's tip: hex lines and 0xF0
// frames carry whole blocks; every block must extend the tip reached so far.
#include <algorithm>
#include <cstring>

#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/serialization/compact_size.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "zavi_engine/light.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/private_scan.hpp"

namespace zavi_engine {

using platform::err;

namespace {

// HMAC-SHA-512 (RFC 2104, block size 128); the padded key blocks are wiped.
std::array<std::uint8_t, 64> hmac_sha512(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, 128> k{};
  // A key longer than the block is replaced by its 64-byte digest; a shorter one is copied as it
  // is. In both cases the rest of `k` stays zero, which is the padding HMAC asks for.
  if (key.size() > k.size()) {
    auto d = platform::Sha512().update(key).finalize();
    std::copy(d.begin(), d.end(), k.begin());
    platform::secure_wipe(d.data(), d.size());
  } else {
    std::copy(key.begin(), key.end(), k.begin());
  }
  std::array<std::uint8_t, 128> pad{};
  for (std::size_t i = 0; i < 128; ++i) pad[i] = k[i] ^ 0x36;
  auto inner = platform::Sha512().update(pad).update(message).finalize();
  // The one pad buffer is reused, so the inner digest has to be finished before this line
  // overwrites it.
  for (std::size_t i = 0; i < 128; ++i) pad[i] = k[i] ^ 0x5c;
  auto outer = platform::Sha512().update(pad).update(inner).finalize();
  platform::secure_wipe(k.data(), k.size());
  platform::secure_wipe(pad.data(), pad.size());
  platform::secure_wipe(inner.data(), inner.size());
  return outer;
}

constexpr std::size_t kHeaderBytes = light::kRawHeaderBytes;

// Reads the eight bytes after the 32-byte id as a little-endian number, so the record must hold at
// least 40 bytes. Bytes 0x10, 0x27 and six zeros give 0x2710, that is 10000.
std::uint64_t note_value(const std::vector<std::uint8_t>& note) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | note[32 + static_cast<std::size_t>(i)];
  return v;
}

// A transaction whose outputs carry a zAVI service push changes the public account through rules this
// engine does not replay yet; taking it in silently would show a wrong balance.
bool carries_service_push(const norla_chain::transaction::Transaction& tx) {
  const auto& data = tx.data();
  if (!data.transparent_bundle) return false;
  for (const auto& out : data.transparent_bundle->vout) {
    const auto& s = out.script_pubkey;
    // 0x6A is OP_RETURN; an output whose script starts otherwise is not searched for a push.
    if (s.empty() || s[0] != 0x6A) continue;
    auto transfer = brelm_zavi::find_utxo_transfer_push(s);
    // A failed lookup counts as a push just like a found one. Only a lookup that succeeds and
    // finds nothing lets the output pass, so a malformed push stops the block too.
    if (!transfer || transfer->has_value()) return true;
    auto pool = brelm_zavi::find_private_pool_push(s);
    if (!pool || pool->has_value()) return true;
  }
  return false;
}

}  // namespace

// The seed is the HMAC key, and the message is the domain text, a zero byte and the two genesis
// hashes; the first 32 bytes of the result are the secret. Both chains are thus bound into it, and
// changing the text, the order or the separator would give every wallet a different deposit
// secret.
platform::SecretBytes<32> deposit_key_secret(std::span<const std::uint8_t> seed, const brelm_zavi::BtcPolicy& policy) {
  static constexpr std::string_view kDomain = "Brelm/BTC/deposit-keys/v1";
  std::vector<std::uint8_t> message(kDomain.begin(), kDomain.end());
  message.push_back(0);
  message.insert(message.end(), policy.chain_genesis_hash.begin(), policy.chain_genesis_hash.end());
  message.insert(message.end(), policy.bitcoin_genesis_hash.begin(), policy.bitcoin_genesis_hash.end());
  std::array<std::uint8_t, 64> mac = hmac_sha512(seed, message);
  platform::SecretBytes<32> secret(std::span<const std::uint8_t, 32>(mac.data(), 32));
  platform::secure_wipe(mac.data(), mac.size());
  return secret;
}

std::string format_units(__int128 value) {
  // Digits of the magnitude, taken as unsigned so the smallest value has one.
  unsigned __int128 m = value < 0 ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::string digits;
  // The loop runs at least once, so 0 gives "0". For -1205 the digits collect as "5021", the sign
  // is added last, and the reversal yields "-1205".
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  if (value < 0) digits.push_back('-');
  return std::string(digits.rbegin(), digits.rend());
}

std::string genesis_tip_text() { return platform::hex_encode(brelm_zavi::builtin_btc_policy().chain_genesis_hash); }

// Builds the state as it stands at genesis: owner hashes, the compiled policy as ledger, the
// genesis time and the deposit secret. The SPV view is not built here; ensure_spv_view adds it
// once a height above 0 is reached.
Result<BtcWalletState> open_btc_wallet_state(std::span<const std::uint8_t> seed) {
  auto owners = derive_owner_keys(seed);
  if (!owners) return err(std::move(owners).error());
  const auto& policy = brelm_zavi::builtin_btc_policy();

  // The embedded genesis block must be the chain the policy names.
  std::string_view text = norla_chain::block::brelm_genesis_hex();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  auto genesis = platform::hex_decode(text);
  if (!genesis) return err(genesis.error().message());
  // first(kHeaderBytes) below needs at least that many bytes, so a short text has to be refused
  // before it.
  if (genesis->size() < kHeaderBytes) return err(std::string("failed to fill whole buffer"));
  auto header = light::parse_light_header(std::span<const std::uint8_t>(genesis.value()).first(kHeaderBytes));
  if (!header) return err(std::move(header).error());
  // The policy keeps its hash in the opposite byte order to `header->hash`, hence the reversal on
  // one side only.
  if (platform::hex_encode_reversed(header->hash) != platform::hex_encode(policy.chain_genesis_hash))
    return err(std::string("unexpected BTC wallet genesis"));

  auto ledger = brelm_zavi::compile_btc_policy(policy);
  if (!ledger) return err(ledger.error().message());
  BtcWalletState state;
  state.owners = {owners.value()[0].hash, owners.value()[1].hash};
  state.ledger = std::move(ledger).value();
  state.scan_time = header->time;
  // The secret sits behind a shared pointer to const, so copies of the state share one buffer
  // instead of duplicating key bytes.
  state.deposit_key_secret = std::make_shared<const platform::SecretBytes<32>>(deposit_key_secret(seed, policy));
  return state;
}

// Checks one block against `tip` and returns the tip that follows it. The parent is compared
// before the state is touched, but the height and the SPV view move before the transactions are
// read. After a later error the state therefore holds the new height with the old scan time, and
// must not be taken for the previous position.
Result<std::string> apply_block(BtcWalletState& state, std::span<const std::uint8_t> block, std::uint32_t height,
                                std::string_view tip) {
  auto header = light::parse_light_header(block.first(std::min(block.size(), kHeaderBytes)));
  if (!header) return err(std::move(header).error());
  if (platform::hex_encode_reversed(header->prev_hash) != tip)
    return err(std::string("active branch changed while reading blocks"));

  state.scan_height = height;
  BRELM_TRY_VOID(ensure_spv_view(state, height));

  norla_chain::SliceReader reader(block.subspan(kHeaderBytes));
  auto count = norla_chain::CompactSize64::dravo_deserialize(reader);
  if (!count) return err(count.error().message());
  // A transaction takes at least one byte, so a count above the bytes left cannot be honest and is
  // refused before the loop starts.
  if (count->value() == 0 || count->value() > reader.remaining()) return err(std::string("invalid block transaction count"));
  std::vector<light::Bytes32> txids;
  for (std::uint64_t i = 0; i < count->value(); ++i) {
    auto tx = norla_chain::transaction::read_transaction(reader, norla_chain::parameters::BranchId::Nu7);
    if (!tx) return err(tx.error().message);
    if (carries_service_push(tx.value())) return err(std::string("BTC service transactions are not supported yet"));
    // The ids are kept in block order, because the merkle root depends on it.
    txids.push_back(tx->hash().bytes);
  }
  if (reader.remaining() != 0) return err(std::string("trailing bytes after block"));
  // This ties the transactions to the header: a changed, missing or reordered one gives another
  // root.
  auto root = light::transaction_merkle_root(txids);
  if (!root || root.value() != header->merkle_root)
    return err(std::string("transactions do not match the bRelm block header"));
  state.scan_time = header->time;
  return platform::hex_encode_reversed(header->hash);
}

// Does nothing at height 0 or when a view exists, so it can be called for each block. The view
// starts from the ledger as it is at that moment, and from then on sync_public_account reads the
// view instead of the ledger.
Status ensure_spv_view(BtcWalletState& state, std::uint32_t height) {
  if (height == 0 || state.spv) return {};
  auto spv = brelm_zavi::mainnet_spv_state(state.ledger);
  if (!spv) return err(spv.error().message());
  state.spv = std::move(spv).value();
  return {};
}

// Rebuilds the coin list and balance of both owners from the current ledger view, and returns true
// when either list differs from the one held before.
bool sync_public_account(BtcWalletState& state) {
  const brelm_zavi::CompiledBtcPolicy& view = state.spv ? state.spv->first : state.ledger;
  bool changed = false;
  for (std::size_t o = 0; o < 2; ++o) {
    std::vector<BtcUtxo> now;
    unsigned __int128 total = 0;
    for (const auto& [id, utxo] : view.utxos) {
      if (utxo.owner != state.owners[o]) continue;
      BtcUtxo u;
      u.txid = id;
      u.value = utxo.amount;
      u.owner = static_cast<int>(o);
      now.push_back(u);
      total += utxo.amount;
    }
    auto same = [](const BtcUtxo& a, const BtcUtxo& b) { return a.txid == b.txid && a.value == b.value; };
    // The comparison goes position by position and has to come before the move below, which
    // replaces the old list.
    if (!std::equal(now.begin(), now.end(), state.unspent[o].begin(), state.unspent[o].end(), same)) changed = true;
    state.unspent[o] = std::move(now);
    state.balance[o] = total;
  }
  return changed;
}

// Drops the notes whose id is already spent, then puts the largest value first. Equal values are
// ordered by id bytes, so the result does not depend on the order in which the notes arrived.
void tidy_fee_notes(BtcWalletState& state) {
  auto& notes = state.fee_notes;
  std::erase_if(notes, [&](const std::vector<std::uint8_t>& n) {
    Bytes32 id;
    std::memcpy(id.data(), n.data(), 32);
    return std::find(state.spent_notes.begin(), state.spent_notes.end(), id) != state.spent_notes.end();
  });
  std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
    const std::uint64_t va = note_value(a), vb = note_value(b);
    if (va != vb) return va > vb;
    return std::memcmp(a.data(), b.data(), 32) < 0;
  });
}

// Reads one item per height from `from` + 1 up to `to` and chains each to the tip before it. Equal
// positions return without reading any input. An error leaves before the closing steps, so coins,
// fee notes and pool holdings are refreshed only once the whole range has been accepted.
Status scan_to_tip(BtcWalletState& state, InputReader& in, const ChainPosition& from, const ChainPosition& to) {
  if (from.height == to.height && from.tip == to.tip) return {};
  std::string tip = from.tip;
  // The counter is 64 bits wide because a 32-bit one would wrap to 0 after the largest height and
  // never end the loop.
  for (std::uint64_t h = std::uint64_t{from.height} + 1; h <= to.height; ++h) {
    auto next = in.peek();
    if (!next) return err(std::move(next).error());
    std::vector<std::uint8_t> block;
    // The mask accepts 0xF0 and 0xF1. Hex digits are ASCII, below 0x80, so the first byte is
    // enough to tell a frame from a text line.
    if (next->has_value() && (**next & 0xFE) == 0xF0) {
      auto item = read_private_scan_frame(in, static_cast<std::uint32_t>(h));
      if (!item) return err(std::move(item).error());
      if (auto* header = std::get_if<light::LightHeader>(&item.value())) {
        // A coinbase-only block: nothing in it can concern the wallet, so only the position moves.
        if (platform::hex_encode_reversed(header->prev_hash) != tip)
          return err(std::string("unexpected private scan parent"));
        state.scan_height = static_cast<std::uint32_t>(h);
        BRELM_TRY_VOID(ensure_spv_view(state, state.scan_height));
        state.scan_time = header->time;
        tip = platform::hex_encode_reversed(header->hash);
        continue;
      }
      block = std::get<std::vector<std::uint8_t>>(std::move(item).value());
    } else {
      auto line = in.read_bounded_line(kMaxBlockTextItem);
      if (!line) return err(std::move(line).error());
      auto bytes = platform::hex_decode(line.value());
      if (!bytes) return err(bytes.error().message());
      block = std::move(bytes).value();
    }
    auto new_tip = apply_block(state, block, static_cast<std::uint32_t>(h), tip);
    if (!new_tip) return err(std::move(new_tip).error());
    tip = std::move(new_tip).value();
  }
  // The links between blocks are checked along the way; this last test makes sure that the chain
  // followed is the one the caller named.
  if (tip != to.tip) return err(std::string("unexpected Brelm tip"));
  sync_public_account(state);
  tidy_fee_notes(state);
  order_wallet_holdings(state.private_pool);
  return {};
}

}  // namespace zavi_engine
