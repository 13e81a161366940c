// Token notes found in BTC spends, and the token bundle builder.
#include "brelm_token_primitives/token_bundle.hpp"

#include <set>

#include "tesmara/action_encryption.hpp"
#include "tesmara/note_encryption.hpp"

namespace brelm_token_primitives {
namespace {

namespace tbe = token_bundle_error;

// Tree positions are 32-bit, so usable leaves run from 0 to 2^32 - 1 and this is the first value
// out of range.
constexpr std::uint64_t kTreeCapacity = std::uint64_t{1} << 32;

}  // namespace

// Strips the rights prefix, reads the token bundle from the bytes that remain, then tries to
// decrypt each action with the account's two incoming keys. Action i sits at tree position
// first_position + i whether or not it opens, so actions that belong to others still use up a
// position.
platform::Result<std::vector<TokenNoteRecord>, TokenBundleError> token_notes_in_spend(const tesmara::FullViewingKey& keys,
                                                                                std::span<const std::uint8_t> spend,
                                                                                std::uint32_t first_position) {
  auto rights = read_btc_spend_rights(spend);
  if (!rights.ok()) return platform::err(tbe::Spend{rights.error()});
  auto bundle = read_token_bundle(rights->rest);
  if (!bundle.ok()) return platform::err(tbe::Spend{bundle.error()});
  const std::size_t count = bundle->actions().size();
  // Checks the last position in 64 bits, before anything is narrowed to 32. With first_position
  // 4294967295 one action passes, while two reach 4294967296 and are refused. The cast further
  // down relies on this.
  if (std::uint64_t{first_position} + count - 1 >= kTreeCapacity) return platform::err(tbe::OutOfRangePosition{});
  const tesmara::IncomingViewingKey ivks[] = {keys.scoped_ivk(tesmara::TesmaraKeyScope::External),
                                              keys.scoped_ivk(tesmara::TesmaraKeyScope::Internal)};
  const tesmara::NoteVersion version = tesmara::note_version_of(tesmara::ValuePool::Harvenel);
  std::vector<TokenNoteRecord> out;
  for (std::size_t i = 0; i < count; ++i) {
    const tesmara::ActionOutputView view = tesmara::action_output_view(bundle->actions()[i]);
    for (const auto& ivk : ivks) {
      auto opened = tesmara::try_note_decryption(version, ivk, view);
      // An action that does not open under this key is not an error; it simply adds no record.
      if (!opened) continue;
      // The nullifier comes from the full viewing key, which is why the function takes that key
      // and not just an incoming one.
      out.push_back(TokenNoteRecord{opened->note, keys.nullifier(opened->note).to_bytes(),
                                    static_cast<std::uint32_t>(first_position + i)});
      // One record per action: once the external key has opened it, the internal key is not tried.
      break;
    }
  }
  return out;
}

// Derives the account keys first, so a bad secret is reported as a key error before the spend
// bytes are looked at.
platform::Result<std::vector<TokenNoteRecord>, TokenBundleError> token_notes_for_secret(std::span<const std::uint8_t> secret,
                                                                                  std::span<const std::uint8_t> spend,
                                                                                  std::uint32_t first_position) {
  auto keys = account_keys_from_secret(secret);
  if (!keys.ok()) return platform::err(tbe::Key{keys.error()});
  return token_notes_in_spend(keys.value(), spend, first_position);
}

// Bytes that do not decode to a commitment give an error, and the decoded value is read only after
// its flag has been tested.
platform::Result<tesmara::ExtractedNoteCommitment, TokenBundleError> decode_token_note_commitment(const Bytes32& bytes) {
  auto cmx = tesmara::ExtractedNoteCommitment::from_bytes(bytes);
  if (!cmx.has_value_vartime()) return platform::err(tbe::InvalidNoteCommitment{});
  return cmx.value;
}

// The braces zero the whole memo, then the first byte is set, so each output built below carries
// the same memo.
tesmara::Memo empty_token_memo() {
  tesmara::Memo memo{};
  memo[0] = 0xF6;
  return memo;
}

// Runs the count, key, note and tree checks before a builder exists, then adds spends and outputs
// to it. The plan returned owns the builder and the spending key; nothing is proved or signed
// here.
platform::Result<TokenBundlePlan, TokenBundleError> build_token_bundle(std::span<const std::uint8_t> payer_key,
                                                                  const TokenTreeState& tree,
                                                                  std::span<const TokenNoteRecord> spends,
                                                                  std::span<const TokenOutput> outputs,
                                                                  TokenBundleType type) {
  // Stays 0 when there are no spends or outputs and no bundle is required, and the range check
  // below then refuses the request.
  std::size_t count = 0;
  if (type.coinbase) {
    if (!spends.empty()) return platform::err(tbe::CoinbaseSpends{});
    count = outputs.size();
  } else if (!spends.empty() || !outputs.empty()) {
    // Two is the floor for an ordinary bundle: one spend and one output give 2 actions, one spend
    // and three outputs give 3. A coinbase has no such floor and takes its output count as it is.
    count = std::max<std::size_t>({spends.size(), outputs.size(), 2});
  } else if (type.require_bundle) {
    count = 2;
  }
  // Each action adds one leaf. Filling the tree exactly is allowed, since the last leaf then lands
  // at 2^32 - 1.
  if (count < 1 || count > kMaxTokenActions || tree.size() + count > kTreeCapacity)
    return platform::err(tbe::InvalidActionCount{});

  auto parsed = parse_token_key_or_seed(payer_key);
  if (!parsed.ok()) return platform::err(tbe::Key{parsed.error()});
  tesmara::SpendingKey sk = std::move(parsed).value();
  const tesmara::FullViewingKey fvk = tesmara::FullViewingKey::from_spending_key(sk);

  std::set<Bytes32> seen;
  for (const auto& s : spends) {
    const bool ours = fvk.scope_for_address(s.note.recipient).has_value();
    // Three conditions per note: its recipient belongs to this payer, the nullifier recomputed
    // from the note equals the recorded one, and no earlier spend had it. Listing a note twice
    // therefore fails on the second entry.
    if (!ours || fvk.nullifier(s.note).to_bytes() != s.nullifier || !seen.insert(s.nullifier).second)
      return platform::err(tbe::NoteMismatch{});
  }

  // Root and paths are read from the same tree state, because a path proves membership only
  // against the root it leads to. Paths keep the order of the spends, and the builder loop pairs
  // them by index.
  auto anchor = tree.root();
  if (!anchor.ok()) return platform::err(tbe::Tree{anchor.error()});
  std::vector<tesmara::MerklePath> paths;
  paths.reserve(spends.size());
  for (const auto& s : spends) {
    auto path = tree.path(s.position);
    if (!path.ok()) return platform::err(tbe::Tree{path.error()});
    paths.push_back(path.value());
  }

  const tesmara::BundleVersion version = tesmara::BundleVersion::harvenel_v3();
  const tesmara::BundleKind kind =
      type.coinbase ? tesmara::BundleKind::coinbase() : tesmara::BundleKind::transactional(type.require_bundle);
  // The first flag is off for a coinbase, in line with the refusal of coinbase spends above.
  const tesmara::Flags flags{!type.coinbase, true, true};
  auto created = tesmara::ActionBundleBuilder::create(kind, version, flags, anchor.value());
  if (!created.ok()) return platform::err(tbe::Builder{tesmara::to_string(created.error())});
  tesmara::ActionBundleBuilder builder = std::move(created).value();
  for (std::size_t i = 0; i < spends.size(); ++i) {
    auto added = builder.add_spend(fvk, spends[i].note, paths[i]);
    if (!added.ok()) return platform::err(tbe::Builder{tesmara::to_string(added.error())});
  }

  const tesmara::OutgoingViewingKey ovk = fvk.ovk(tesmara::TesmaraKeyScope::External);
  const tesmara::Memo memo = empty_token_memo();
  for (const auto& o : outputs) {
    auto receiver = tesmara::TesmaraAddress::from_raw_bytes(o.receiver);
    if (!receiver) return platform::err(tbe::InvalidReceiver{});
    // Zero is refused as well as amounts over the cap.
    if (o.amount < 1 || o.amount > static_cast<std::uint64_t>(kMaxBtcAmount)) return platform::err(tbe::InvalidOutputValue{});
    auto added = builder.add_output(ovk, *receiver, tesmara::NoteValue{o.amount}, memo);
    if (!added.ok()) return platform::err(tbe::Builder{tesmara::to_string(added.error())});
  }
  return TokenBundlePlan{std::move(builder), std::move(sk), fvk, count};
}

}  // namespace brelm_token_primitives
