/*
 * Translates pool migration enums to and from their database texts and rebuilds stored plan
 * values, reporting what does not fit as corrupt data. The text tables are indexed by the enum's
 * numeric value, so one table serves writing and reading. Transaction states are the exception:
 * their texts are decoded by decode_migration_tx_state, and the result is narrowed to the plan's
 * own type.
 */
#include "dravo_client_sqlite/wallet/pool_migration/plan.hpp"

#include "wallet/pool_migration/tx_state.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {

namespace {

// The cast in migration_tx_state_from_columns needs both enums to number their states alike. Only
// two states are compared here, so the others must be kept in step by hand.
static_assert(static_cast<std::uint8_t>(MigrationTxState::Kind::Mined) == static_cast<std::uint8_t>(MigrationTxStateKind::Mined) &&
              static_cast<std::uint8_t>(MigrationTxState::Kind::AwaitingSignature) ==
                  static_cast<std::uint8_t>(MigrationTxStateKind::AwaitingSignature));

// Position equals enum value in all four tables. These texts are what stored rows are matched
// against, so changing one makes existing rows unreadable, and moving one changes what they mean.
constexpr std::string_view kStatusTexts[kMigrationStatusCount] = {
    "planning", "committed", "in_progress", "complete", "failed", "superseded", "cancelled"};
constexpr std::string_view kStateTexts[] = {"awaiting_signature", "signed", "proved", "broadcast", "mined"};
constexpr std::string_view kUnsatisfiableTexts[] = {"inputs_spent", "inputs_invalidated", "anchor_invalidated",
                                                    "inherited"};
constexpr std::string_view kRoleTexts[] = {"funding", "intermediate", "change"};

std::vector<std::string_view> statuses_where(bool (*keep)(MigrationStatus)) {
  std::vector<std::string_view> out;
  // Walks every status code, so a status added to the enum and the table is filtered by the
  // predicate without a change here.
  for (std::uint8_t c = 0; c < kMigrationStatusCount; ++c)
    if (keep(static_cast<MigrationStatus>(c))) out.push_back(kStatusTexts[c]);
  return out;
}

}  // namespace

std::vector<std::string_view> finished_status_names() { return statuses_where(&is_finished); }

std::string_view to_text(MigrationStatus s) { return kStatusTexts[static_cast<std::uint8_t>(s)]; }
std::string_view to_text(MigrationTxStateKind s) { return kStateTexts[static_cast<std::uint8_t>(s)]; }
std::string_view to_text(UnsatisfiableKind k) { return kUnsatisfiableTexts[static_cast<std::uint8_t>(k)]; }
std::string_view to_text(PrepOutputRole r) { return kRoleTexts[static_cast<std::uint8_t>(r)]; }

PmResult<MigrationStatus> migration_status_from_text(std::string_view text) {
  // The match is exact, case included; any other text is reported as corrupt under the column's
  // name.
  for (std::uint8_t c = 0; c < kMigrationStatusCount; ++c)
    if (text == kStatusTexts[c]) return static_cast<MigrationStatus>(c);
  return platform::err(PoolMigrationStoreError::corrupt("status"));
}

PmResult<UnsatisfiableKind> unsatisfiable_kind_from_text(std::string_view text) {
  // The bound repeats the length of kUnsatisfiableTexts; a text added there is not recognized
  // until this number grows too.
  for (std::uint8_t c = 0; c < 4; ++c)
    if (text == kUnsatisfiableTexts[c]) return static_cast<UnsatisfiableKind>(c);
  return platform::err(PoolMigrationStoreError::corrupt("unsatisfiable_kind"));
}

PmResult<PrepOutputRole> prep_output_role_from_text(std::string_view text) {
  // The bound must likewise follow the length of kRoleTexts.
  for (std::uint8_t c = 0; c < 3; ++c)
    if (text == kRoleTexts[c]) return static_cast<PrepOutputRole>(c);
  return platform::err(PoolMigrationStoreError::corrupt("prep_output.role"));
}

std::optional<MigrationTransactionState> migration_tx_state_from_columns(std::string_view text,
                                                                         std::optional<std::uint32_t> mined_height) {
  // The id is the row's own `txid`, checked by the reader before the state; any id serves here.
  const auto decoded = decode_migration_tx_state(text, std::array<std::uint8_t, 32>{}, mined_height);
  // An empty result leaves it to the caller to say which row or column was bad.
  if (!decoded) return std::nullopt;
  const auto kind = static_cast<MigrationTxStateKind>(decoded->kind);
  // Relies on the decoder giving a height with every mined state, since the optional is
  // dereferenced without a test.
  if (kind == MigrationTxStateKind::Mined) return MigrationTransactionState::mined(*decoded->mined_height);
  // The 0 fills the height field for states that are not mined; it is not a real height.
  return MigrationTransactionState{kind, 0};
}

PmResult<Dribs> stored_amount(std::uint64_t value) {
  auto d = dravo_protocol::dribs_from_u64(value);
  if (!d) return platform::err(PoolMigrationStoreError::corrupt("amount out of range"));
  return *d;
}

PmResult<NoteSplit> NoteSplit::rebuild(std::vector<Dribs> denominations, Dribs fee_buffer, std::optional<Dribs> change,
                                       Dribs prep_fees, Dribs total_input, Dribs total_migratable) {
  // Each denomination must leave room for the fee buffer without leaving the valid amount range,
  // so later code can add the two. An empty list passes, and the totals are taken as stored
  // without being compared with the parts.
  for (const Dribs d : denominations)
    if (!dravo_protocol::dribs_checked_add(d, fee_buffer)) return platform::err(PoolMigrationStoreError::corrupt("denominations"));
  return NoteSplit{std::move(denominations), fee_buffer, change, prep_fees, total_input, total_migratable};
}

}  // namespace dravo_client_sqlite::wallet::pool_migration
