#pragma once
// Brelm fee notes made for a wallet seed, placed in a small commitment tree, so carriers can be built
// and proved for real without a chain.
#include <memory>
#include <vector>

#include "brelm_token_primitives/token_keys.hpp"
#include "reddsa/random.hpp"
#include "tesmara/dummy.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine::testing {

inline std::vector<std::uint8_t> byte_seed(std::uint8_t fill) { return std::vector<std::uint8_t>(64, fill); }

struct FeeNotes {
  std::vector<std::vector<std::uint8_t>> records;
  std::vector<tesmara::MerkleHashTesmara> leaves;
};

// One note per value for the seed's own address, at positions `first`, `first + 1`, ...
inline FeeNotes make_fee_notes(std::span<const std::uint8_t> seed, const std::vector<std::uint64_t>& values,
                               std::uint32_t first = 0) {
  const tesmara::FullViewingKey fvk = brelm_token_primitives::account_keys_from_secret(seed).value();
  const tesmara::TesmaraAddress to = fvk.address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::External);
  FeeNotes out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    reddsa::RandomSource& rng = reddsa::os_random();
    tesmara::Note n = tesmara::tesmara_note_new(to, tesmara::NoteValue{values[i]}, tesmara::tesmara_rho_dummy(rng),
                                                tesmara::NoteVersion::V2, rng);
    carrier::FeeInputRecord r;
    r.nullifier = fvk.nullifier(n).to_bytes();
    r.value = values[i];
    r.recipient = to.to_raw_bytes();
    r.note_value = values[i];
    r.rho = n.rho.to_bytes();
    r.rseed = n.rseed.as_bytes();
    r.note_version = static_cast<std::uint8_t>(n.version);
    r.position = first + static_cast<std::uint32_t>(i);
    out.records.push_back(carrier::encode_fee_input_record(r));
    out.leaves.push_back(tesmara::MerkleHashTesmara::from_fp(tesmara::tesmara_note_cmx(n).inner));
  }
  return out;
}

// The seed's wallet state at `height` holding the notes (largest first, as a scan leaves them).
inline BtcWalletState state_with_notes(std::span<const std::uint8_t> seed, const FeeNotes& notes, std::uint32_t height) {
  BtcWalletState s = open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), seed).value();
  s.scan_height = height;
  s.fee_notes = notes.records;
  tidy_fee_notes(s);
  s.brelm_tree = std::make_shared<const carrier::LeafListTree>(notes.leaves);
  return s;
}

}  // namespace zavi_engine::testing
