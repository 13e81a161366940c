// Coinbase replay records and their authentication: only a holder of the wallet seed can derive the key
// that tags a record, so a record kept in an untrusted place cannot be altered or made up.
#include "platform/blake2.hpp"
#include "platform/secure.hpp"
#include "zavi_engine/session.hpp"

namespace zavi_engine {

namespace {

// The hash state holds the key block until it is finished: wipe it with the digest taken.
void finish_keyed(platform::Blake2b& h, std::uint8_t* out) {
  h.finalize(out);
  platform::secure_wipe(&h, sizeof h);
}

}  // namespace

platform::SecretBytes<32> cache_authentication_key(std::span<const std::uint8_t, 64> seed) {
  platform::Blake2b h(32, {}, seed);
  const std::string genesis = genesis_tip_text();
  h.update(kCoinbaseCacheLabel.data(), kCoinbaseCacheLabel.size());
  h.update(genesis.data(), genesis.size());
  h.update("/", 1);
  h.update(kCoinbaseCacheAsset.data(), kCoinbaseCacheAsset.size());
  std::array<std::uint8_t, 32> key{};
  finish_keyed(h, key.data());
  return platform::SecretBytes<32>::take(key);
}

Bytes32 coinbase_replay_tag(const platform::SecretBytes<32>& key, std::span<const std::uint8_t> record) {
  platform::Blake2b h(32, {}, key.span());
  h.update(record);
  Bytes32 tag{};
  finish_keyed(h, tag.data());
  return tag;
}

std::vector<std::uint8_t> coinbase_replay_record(std::uint32_t start_height, const Bytes32& anchor, const Bytes32& new_tip,
                                                 std::span<const std::uint32_t> times) {
  std::vector<std::uint8_t> r;
  r.reserve(68 + 4 * times.size());
  for (int i = 3; i >= 0; --i) r.push_back(static_cast<std::uint8_t>(start_height >> (8 * i)));
  r.insert(r.end(), anchor.begin(), anchor.end());
  r.insert(r.end(), new_tip.begin(), new_tip.end());
  for (const std::uint32_t t : times)
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<std::uint8_t>(t >> (8 * i)));
  return r;
}

std::vector<std::array<std::uint8_t, 4>> replay_entries(std::span<const std::uint8_t> area) {
  std::vector<std::array<std::uint8_t, 4>> entries(area.size() / 4);
  for (std::size_t i = 0; i < entries.size(); ++i) std::copy_n(area.begin() + static_cast<std::ptrdiff_t>(4 * i), 4, entries[i].begin());
  return entries;
}

}  // namespace zavi_engine
