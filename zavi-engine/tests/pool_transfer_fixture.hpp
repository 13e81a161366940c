#pragma once
// Shared pieces of the pool transfer and Brelm payment tests: a wallet seed and its keys, notes of that
// wallet, a commitment tree over listed leaves (roots and paths by full recomputation), and sessions.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "brelm_token_primitives/token_keys.hpp"
#include "platform/json.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/note.hpp"
#include "tesmara/tree.hpp"
#include "zavi_engine/brelm_payment.hpp"
#include "zavi_engine/pool_transfer.hpp"

namespace zavi_engine::testing {

inline std::vector<std::uint8_t> wallet_seed(std::uint8_t fill = 7) { return std::vector<std::uint8_t>(64, fill); }

inline tesmara::FullViewingKey wallet_fvk(const std::vector<std::uint8_t>& seed) {
  return brelm_token_primitives::account_keys_from_secret(seed).value();
}

// The root of a tree holding `leaves` from position 0, and the path of the leaf at `position`.
inline std::pair<tesmara::MerkleHashTesmara, tesmara::MerklePath> listed_tree(std::vector<tesmara::MerkleHashTesmara> level,
                                                                             std::uint32_t position) {
  std::vector<tesmara::MerkleHashTesmara> siblings;
  std::uint32_t at = position;
  for (std::uint8_t depth = 0; depth < tesmara::kMerkleDepth; ++depth) {
    if (level.size() % 2 == 1) level.push_back(tesmara::tesmara_empty_root(depth));
    siblings.push_back(level[at ^ 1u]);
    std::vector<tesmara::MerkleHashTesmara> up;
    for (std::size_t i = 0; i < level.size(); i += 2)
      up.push_back(tesmara::tesmara_merkle_combine(depth, level[i], level[i + 1]));
    level = std::move(up);
    at >>= 1;
  }
  return {level.front(), tesmara::tesmara_merkle_path_from_parts(position, siblings)};
}

// A reference tree: the leaves as listed, everything recomputed on each call.
class ListedTree final : public PoolCommitmentTree {
 public:
  std::vector<tesmara::MerkleHashTesmara> leaves;

  PoolWitnessResult<tesmara::Anchor> root() const override {
    if (leaves.empty()) return tesmara::tesmara_empty_root_32();
    return listed_tree(leaves, 0).first;
  }
  PoolWitnessResult<std::vector<tesmara::MerklePath>> paths(std::span<const PoolLeaf> want) const override {
    std::vector<tesmara::MerklePath> out;
    for (const PoolLeaf& l : want) {
      if (l.position >= leaves.size()) return platform::err(PoolWitnessError(pool_witness_error::MissingWitness{}));
      if (leaves[l.position].to_bytes() != l.cmx)
        return platform::err(PoolWitnessError(pool_witness_error::Witness{note_witness_error::NoteMismatch{l.position}}));
      out.push_back(listed_tree(leaves, l.position).second);
    }
    return out;
  }
  void add(const tesmara::Note& note) {
    leaves.push_back(*tesmara::MerkleHashTesmara::from_bytes(tesmara::tesmara_note_cmx(note).to_bytes()).to_optional());
  }
};

// A Harvenel note of `value` to the wallet's receiver; `salt` makes it distinct.
inline tesmara::Note wallet_note(const tesmara::FullViewingKey& fvk, std::uint64_t value, std::uint8_t salt) {
  const auto to = fvk.address_at(tesmara::DiversifierIndex::from_u64(std::uint64_t{1} << 32), tesmara::TesmaraKeyScope::External);
  for (std::uint8_t k = 0;; ++k) {
    tesmara::Bytes32 rho_bytes{};
    rho_bytes[0] = salt;
    rho_bytes[1] = k;
    const auto rho = *tesmara::Rho::from_bytes(rho_bytes).to_optional();
    tesmara::Bytes32 seed_bytes{};
    seed_bytes.fill(salt);
    seed_bytes[31] = k;
    auto rseed = tesmara::tesmara_rseed_from_bytes(seed_bytes, rho);
    if (!rseed) continue;
    auto note = tesmara::tesmara_note_from_parts(to, tesmara::NoteValue::from_raw(value), rho, *rseed, tesmara::NoteVersion::V2);
    if (note) return *note;
  }
}

// A session over notes of the given values, all in `tree`, in the session's order (value descending,
// identifier ascending).
struct SessionFixture {
  std::vector<std::uint8_t> seed = wallet_seed();
  tesmara::FullViewingKey fvk = wallet_fvk(seed);
  ListedTree tree;
  brelm_payment::WalletSession session;

  explicit SessionFixture(const std::vector<std::uint64_t>& values = {}) {
    std::uint8_t salt = 1;
    for (std::uint64_t v : values) add_note(v, salt++);
  }
  void add_note(std::uint64_t value, std::uint8_t salt) {
    const tesmara::Note note = wallet_note(fvk, value, salt);
    const auto position = static_cast<std::uint32_t>(tree.leaves.size());
    tree.add(note);
    session.notes.push_back(brelm_payment::SessionNote{fvk.nullifier(note).to_bytes(), value, note, position});
    std::stable_sort(session.notes.begin(), session.notes.end(), [](const auto& a, const auto& b) {
      return a.value != b.value ? a.value > b.value : a.id < b.id;
    });
    session.tree = &tree;
  }
  const brelm_payment::WalletSession& view() {
    session.tree = &tree;
    return session;
  }
};

// The wallet's own receiver text.
inline std::string receiver_text(const std::vector<std::uint8_t>& seed) {
  auto raw = brelm_token_primitives::token_receiver_from_secret(seed).value();
  return brelm_token_primitives::harvenel_receiver_codec(raw).value();
}

inline std::string hex_fill(char c) { return std::string(64, c); }

// A request object with every required member; `extra` members are appended (or replace one).
inline platform::json::JsonValue payment_request(std::vector<std::pair<std::string, platform::json::JsonValue>> members) {
  using namespace platform::json;
  std::vector<std::pair<std::string, JsonValue>> base = {
      {"op", json_string("brelm-preview")}, {"wallet", json_string("brelm")},  {"height", json_uint(100)},
      {"tip", json_string(hex_fill('1'))},  {"mode", json_string("private")},  {"units", json_uint(8000)},
      {"to", json_string(receiver_text(wallet_seed(9)))},                      {"expiry_height", json_uint(140)},
  };
  for (auto& [k, v] : members) {
    auto it = std::find_if(base.begin(), base.end(), [&](const auto& m) { return m.first == k; });
    if (it != base.end()) it->second = std::move(v);
    else base.emplace_back(std::move(k), std::move(v));
  }
  return json_object(std::move(base));
}

inline platform::json::JsonValue coin_json(const std::string& txid, std::uint32_t vout, std::uint64_t units) {
  using namespace platform::json;
  return json_object({{"txid", json_string(txid)}, {"vout", json_uint(vout)}, {"units", json_uint(units)}});
}

}  // namespace zavi_engine::testing
