// The production zAVI policy and SPV pins.
#include <string_view>

#include "brelm_zavi/zavi_state.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace brelm_zavi {
namespace {

#include "mainnet_bootstrap.inc"
#include "mainnet_constants.inc"

// The Brelm production genesis block hash (display order), the same constant as the chain model's.
constexpr std::string_view kBrelmGenesisHash = "014a8ad469ad3830cd915f7031d14dcfaf5d5e8d29f92dae437a1d77a7e7b2b8";
// Written in display order, with the zero bytes first.
constexpr std::string_view kBitcoinGenesisHash = "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f";

// The decoded length must equal N exactly, so a built-in constant of the wrong size panics on
// first use instead of being cut or padded.
template <std::size_t N>
std::array<std::uint8_t, N> hex_array(std::string_view hex) {
  auto bytes = platform::hex_decode(hex);
  if (!bytes.ok() || bytes->size() != N) platform::panic("built-in zAVI constant decodes");
  std::array<std::uint8_t, N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

BitcoinHeaderBootstrap builtin_bootstrap() {
  BitcoinHeaderBootstrap b;
  b.header = hex_array<80>(kBootstrapHeaderHex);
  b.height = kBootstrapHeight;
  b.chainwork = hex_array<32>(kBootstrapChainworkHex);
  b.times.assign(kBootstrapTimes.begin(), kBootstrapTimes.end());
  b.period_start_time = kBootstrapPeriodStartTime;
  return b;
}

}  // namespace

// Built and validated once, on the first call; an invalid policy panics before any caller can see
// it. Two is the threshold over three keys.
const BtcPolicy& builtin_btc_policy() {
  static const BtcPolicy policy = [] {
    BtcPolicy p;
    p.chain_genesis_hash = hex_array<32>(kBrelmGenesisHash);
    p.bitcoin_genesis_hash = hex_array<32>(kBitcoinGenesisHash);
    p.activation_height = 1;
    p.policy_commitment = kPolicyCommitment;
    p.threshold = 2;
    p.policy_keys = {kPolicyKey0, kPolicyKey1, kPolicyKey2};
    if (!btc_policy_is_valid(p)) platform::panic("valid compiled BTC policy");
    return p;
  }();
  return policy;
}

Hash32 private_pool_id() { return private_pool_id_for(builtin_btc_policy()); }

// Builds the state in steps on a local value, each step adding to what the earlier ones installed.
// An error is returned without handing out a partly built state.
platform::Result<ZaviState, BtcSpvError> mainnet_spv_state(const CompiledBtcPolicy& first) {
  auto key = parse_extended_public_key(kElectrumXpub);
  // Depth 0 would be a BIP 32 master key. The upper bound of 254 leaves room for a child key in
  // the one-byte depth field.
  if (!key.ok() || key->depth < 1 || key->depth > 254 || key->child_number != 0)
    return platform::err(BtcSpvError::of(BtcSpvError::Kind::Derivation));
  const BitcoinHeaderBootstrap bootstrap = builtin_bootstrap();
  auto state = install_electrum_epoch(first, 1, key->key, bootstrap, 979'673, 100'000, 1'000'000);
  if (!state.ok()) return platform::err(state.error());
  ZaviState s = std::move(state).value();
  BRELM_TRY_VOID(install_plain_deposits_epoch(s, 1, 979'673, 1'667'500'000, 0x8000'0000u, kQuoteKey));
  BRELM_TRY_VOID(install_funded_receiver_directory(s));
  auto descriptor = parse_reserve_descriptor(kReserveDescriptor);
  // Rendering the parsed descriptor must reproduce the constant character for character, so a
  // spelling that parses but differs from the rendered form is refused.
  if (!descriptor.ok() || render_reserve_descriptor(*descriptor) != kReserveDescriptor)
    return platform::err(BtcSpvError::of(BtcSpvError::Kind::Policy));
  // The reserve is anchored to the bootstrap header: its hash is passed on beside the first height
  // 979'673, and apply_private_deposit compares the reserve's previous hash with the active header
  // one below its first height.
  const Hash32 previous = parse_bitcoin_header(bootstrap.header).hash;
  BRELM_TRY_VOID(install_private_multisig_reserve(s, 1, 979'673, previous, *descriptor));
  BRELM_TRY_VOID(install_deposit_right_on_payment(s, 1));
  return s;
}

}  // namespace brelm_zavi
