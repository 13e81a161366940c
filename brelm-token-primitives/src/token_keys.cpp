/*
 * Turns a wallet secret, either a seed or a token key, into a spending key, a full viewing key and
 * an external receiver, and encodes receivers as address text. The length of the secret alone
 * decides how it is read. A token key is first hashed into a 32-byte seed, and from there both
 * kinds share one derivation.
 */
#include "brelm_token_primitives/token_keys.hpp"

#include <string_view>
#include <vector>

#include "dravo_address/unified.hpp"
#include "dravo_keys/derivation.hpp"
#include "platform/secret.hpp"
#include "platform/sha256.hpp"

namespace brelm_token_primitives {
namespace {

// Part of the hash input for token keys: changing a single character changes the keys and
// receivers derived from them.
constexpr std::string_view kFeeKeyDomain = "BRELM/dADU/v1/Harvenel/fee-key";
constexpr std::uint32_t kCoinType = 1;
constexpr std::uint32_t kAccount = 0;
constexpr std::string_view kAddressPrefix = "brelm1";

namespace tke = token_key_error;

platform::Result<tesmara::SpendingKey, TokenKeyError> spending_key_from_seed(std::span<const std::uint8_t> seed) {
  auto derived = dravo_keys::tesmara_spending_key_from_seed(seed, kCoinType, kAccount);
  if (!derived.ok()) return platform::err(tke::InvalidSpendingKey{});
  auto sk = tesmara::SpendingKey::from_bytes(derived->expose());
  if (!sk) return platform::err(tke::InvalidSpendingKey{});
  return std::move(*sk);
}

}  // namespace

// The seed length is tested first and used as it is; any length other than the two known ones is
// refused.
platform::Result<tesmara::SpendingKey, TokenKeyError> parse_token_key_or_seed(std::span<const std::uint8_t> secret) {
  if (secret.size() == kWalletSeedLength) return spending_key_from_seed(secret);
  if (secret.size() != kTokenKeyLength) return platform::err(tke::WrongLength{});
  platform::Sha256 h;
  h.update(kFeeKeyDomain.data(), kFeeKeyDomain.size());
  const std::uint8_t zero = 0;
  // The zero byte marks where the domain text ends and the secret begins.
  h.update(&zero, 1);
  h.update(secret);
  const platform::SecretBytes<32> seed(h.finalize());  // wiped on every path out
  return spending_key_from_seed(seed.expose());
}

platform::Result<tesmara::FullViewingKey, TokenKeyError> account_keys_from_secret(
    std::span<const std::uint8_t> secret) {
  auto sk = parse_token_key_or_seed(secret);
  if (!sk.ok()) return platform::err(sk.error());
  return tesmara::FullViewingKey::from_spending_key(*sk);
}

platform::Result<Receiver, TokenKeyError> token_receiver_from_secret(std::span<const std::uint8_t> secret) {
  auto fvk = account_keys_from_secret(secret);
  if (!fvk.ok()) return platform::err(fvk.error());
  // Distinct indexes keep a token key's receiver apart from a seed's even for one spending key.
  const std::uint64_t index = secret.size() == kTokenKeyLength ? 0 : std::uint64_t{1} << 32;
  return fvk->address_at(tesmara::DiversifierIndex::from_u64(index), tesmara::TesmaraKeyScope::External).to_raw_bytes();
}

platform::Result<std::string, TokenKeyError> harvenel_receiver_codec(std::span<const std::uint8_t, 43> receiver) {
  // Checked first, so bytes that are not a valid address never reach the encoder.
  if (!tesmara::TesmaraAddress::from_raw_bytes(receiver)) return platform::err(tke::InvalidReceiver{});
  std::vector<dravo_address::ReceiverItem> items{dravo_address::ReceiverItem::tesmara(receiver)};
  auto container = dravo_address::container_from_items(dravo_address::Revision::R0, std::move(items));
  if (!container.ok()) return platform::err(tke::Address{container.error().message()});
  // The "brelm" prefix belongs to the network kind Test, the kind of the production network.
  auto text = dravo_address::encode_unified_address_string(*container, dravo_address::NetworkType::Test);
  if (!text.ok()) return platform::err(tke::Address{text.error().message()});
  // Guards against an encoder that yields another network's prefix: the text must have at least
  // the six characters of "brelm1" and start with them.
  if (text->size() < 6 || std::string_view(*text).substr(0, kAddressPrefix.size()) != kAddressPrefix)
    return platform::err(tke::CodecNotInstalled{});
  return std::move(*text);
}

}  // namespace brelm_token_primitives
