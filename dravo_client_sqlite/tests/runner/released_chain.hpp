/*
 * Supplies the expected side of the migration registry tests as one table of literal rows, reached
 * through a single function. A test takes a row by its position minus one and sets it against the
 * migration at the same index in the list that the program builds. Dependencies are written as
 * positions, and the test turns them into identifiers by looking up the rows they point to. The
 * table takes nothing from the built list, so a changed, moved or dropped step shows up as a
 * difference between the two.
 */
#pragma once
// The built-in chain as released: position, identifier, dependencies (positions) and the exact
// description where one is fixed (empty where the text is worded freely). A released identifier or
// dependency never changes, so this table only ever grows.
#include <string_view>
#include <vector>

#include "dravo_client_sqlite/wallet/init/migration.hpp"

namespace dravo_client_sqlite::testing {

// One row of the table. It is a plain aggregate filled by braces in the order of its fields, so
// moving a field means rewriting the rows as well. The row describes only what can be compared
// without a database: which step it is, what it needs first and how it describes itself. Whether a
// step can be reverted is not recorded here; the registry tests keep their own sets of positions
// for that.
struct ReleasedMigration {
  // Counts from one without gaps and always equals the row's index plus one, so the row for
  // position 29 sits at index 28. Readers rely on this when they compute the index from a position
  // instead of searching for it. The field itself serves as the number shown in failure traces, so
  // a wrong value here would mislabel a failure rather than cause one.
  int position;
  // Compared byte for byte with the identifier of the built migration at the same index. The tests
  // also hand it to the migration runner as the target to migrate to, so it has to name a step
  // that is really registered. It must be unique in the table, because the registry test rejects a
  // built list in which an identifier occurs twice.
  wallet::init::Uuid id;
  // Positions of the steps that must come before this one, each smaller than the row's own
  // position. Only the first row leaves the list empty. The order inside the list carries no
  // meaning, since the test collects the identifiers in a set: {20, 13, 19, 15} for position 21
  // equals the same four in ascending order. Only direct dependencies belong here, exactly as the
  // migration reports them; adding one that is merely implied makes the sets differ. A zero, or a
  // position past the end, makes the checked lookup throw std::out_of_range.
  std::vector<int> deps;
  // Compared character by character when it is not empty, including line breaks and the spaces
  // after them. The rows at positions 12 and 21 contain such breaks, with eight and nine spaces of
  // indentation, so tidying that whitespace on one side alone fails the test. Positions 10, 22 and
  // 23 are empty here, and for them the migration only has to return some text. The view does not
  // own its characters. That works because the rows use string literals, which last as long as the
  // program; a view of a temporary string would dangle.
  std::string_view description;
};

// Returns the same table to every caller. The function is inline, so several test sources can
// include this header and still share one static object. The table is built on the first call, and
// the language guarantees that this happens once even if threads race for it. Building it on
// demand also keeps it independent of the order in which global objects of different sources are
// initialized. The reference is const, so one test cannot alter the rows that another one reads.
inline const std::vector<ReleasedMigration>& released_chain() {
  // The rows stand in the order of the built list, which is stricter than the dependencies
  // require. Positions 2 and 3 both need only position 1, so either could come first, yet the test
  // accepts only this order. A position is no measure of depth either: 59 needs just 11 and 29 but
  // stands after 58. A new row goes at the end with the next position. Inserting one in the middle
  // would shift the rows behind it, and the dependency numbers and the position sets in the tests
  // would then point to the wrong steps.
  static const std::vector<ReleasedMigration> chain = {
      {1, wallet::init::uuid("bc4f5e57-d600-4b6c-990f-b3538f0bfce1"), {}, "Initialize the wallet database."},
      {2, wallet::init::uuid("a2e0ed2e-8852-475e-b0a4-f154b15b9dbe"), {1}, "Add support for receiving transparent UTXOs."},
      {3, wallet::init::uuid("be57ef3b-388e-42ea-97e2-678dafcf9754"), {1}, "Add support for unified full viewing keys"},
      {4, wallet::init::uuid("d956978c-9c87-4d6e-815d-fb8f088d094c"), {3}, "Adds the addresses table for tracking diversified UAs"},
      {5, wallet::init::uuid("761884d6-30d8-44ef-b204-0b82551c4ca1"), {2, 4}, "Adds an identifier for the account that received a UTXO to the utxos table"},
      {6, wallet::init::uuid("0ddbe561-8259-4212-9ab7-66fdc4a74e1d"), {3}, "Adds an identifier for the account that received an internal note to the sent_notes table"},
      {7, wallet::init::uuid("282fad2e-8372-4ca0-8bed-71821320909f"), {5, 6}, "Add transaction summary views & add fee information to transactions."},
      {8, wallet::init::uuid("2aa4d24f-51aa-4a4c-8d9b-e5b8a762865f"), {7}, "Fix transaction views to correctly handle double-entry accounting for change."},
      {9, wallet::init::uuid("bdcdcedc-7b29-4f1c-8307-35f937f0d32a"), {8}, "Rename `received_notes` to `velmont_received_notes` and make the `nf` column nullable."},
      {10, wallet::init::uuid("7da6489d-e835-4657-8be5-f512bcce6cbf"), {9}, ""},
      {11, wallet::init::uuid("e2d71ac5-6a44-4c6b-a9a0-6d0a79d355f1"), {9}, "Adds a lookup table for nullifiers we've observed on-chain that we haven't confirmed are not ours."},
      {12, wallet::init::uuid("7029b904-6557-4aa1-9da5-6904b65d2ba5"), {9}, "This migration reads the wallet's raw transaction data and updates the `sent_notes` table to\n        ensure that memo entries are consistent with the decrypted transaction's outputs. The empty\n        memo is now consistently represented as a single `0xf6` byte."},
      {13, wallet::init::uuid("eeec0d0d-fee0-4231-8c68-5f3a7c7c2245"), {10}, "Adds a birthday height for each account."},
      {14, wallet::init::uuid("fa934bdc-97b6-4980-8a83-b2cb1ac465fd"), {13}, "Adds a view that returns the un-scanned ranges associated with each velmont note commitment tree shard."},
      {15, wallet::init::uuid("c5bf7f71-2297-41ff-89e1-75e07c4e8838"), {14}, "Adds views and data required to produce accurate wallet summaries."},
      {16, wallet::init::uuid("aa0a4168-b41b-44c5-a47d-c4c66603cfab"), {12}, "Updates transaction history views to fix potential errors in transparent history."},
      {17, wallet::init::uuid("b3e21434-286f-41f3-8d71-44cce968ab2b"), {16}, "Updates v_tx_outputs to remove use of `true` and `false` constants for legacy SQLite version support."},
      {18, wallet::init::uuid("b8fe5112-4365-473c-8b42-2b07c0f0adaf"), {17}, "Updates v_transactions to include spent UTXOs."},
      {19, wallet::init::uuid("dba47c86-13b5-4601-94b2-0cde0abe1e45"), {18}, "Fixes a bug in v_transactions that was omitting value from identically-valued notes."},
      {20, wallet::init::uuid("ee89ed2b-c1c2-421e-9e98-c1e3e54a7fc2"), {10}, "Add decryption key scope to persisted information about received notes."},
      {21, wallet::init::uuid("6d02ec76-8720-4cc6-b646-c4e2ce69221c"), {20, 13, 19, 15}, "Replaces the `account` column in the `accounts` table with columns to support all kinds of\n         account and key types."},
      {22, wallet::init::uuid("3a6487f7-e068-42bb-9d12-6bb8dbe6da00"), {10}, ""},
      {23, wallet::init::uuid("1f5420e3-f8a0-4afd-a9e5-e20fc6fae271"), {22, 15}, ""},
      {24, wallet::init::uuid("51d7a273-aa19-4109-9325-80e4a5545048"), {21}, "Add support for storage of Tesmara received notes."},
      {25, wallet::init::uuid("604349c7-5ce5-4768-bea6-12d106ccda93"), {24}, "Ensures that the wallet's default address contains an Tesmara receiver."},
      {26, wallet::init::uuid("3a2562b3-f174-46a1-aa8c-1d122ca2e884"), {24}, "Updates transparent UTXO handling to be similar to that for shielded notes, and adds spent_note_count and is_shielding to v_transactions."},
      {27, wallet::init::uuid("0e1d4274-1f8e-44e2-909d-689a4bc2967b"), {26}, "Record ephemeral addresses for each account."},
      {28, wallet::init::uuid("07610aac-b0e3-4ba8-aaa6-cda606f0fd7b"), {21}, "Track which accounts have associated spending keys."},
      {29, wallet::init::uuid("fec02b61-3988-4b4f-9699-98977fac9e7f"), {22, 25, 27, 28, 11}, "Adds tables for tracking transactions to be downloaded for transparent output and/or memo retrieval."},
      {30, wallet::init::uuid("156d8c8f-2173-4b59-89b6-75697d5a2103"), {29}, "Modifies definitions to avoid keywords that may not be available in older SQLite versions."},
      {31, wallet::init::uuid("9fa43ce0-a387-45d1-be03-57a3edc76d01"), {30}, "Truncates away bad note commitment tree state for users whose wallets were broken by bad reorg handling."},
      {32, wallet::init::uuid("6d36656d-533b-4b65-ae91-dcb95c4ad289"), {31}, "Sets the `is_change` flag on output notes received by an internal key when input value was provided from the account corresponding to that key."},
      {33, wallet::init::uuid("cccc623f-3243-43c7-b884-ceef25149e04"), {30}, "Adds a UUID for each account."},
      {34, wallet::init::uuid("7f2fd1b3-1872-4b90-88ba-7d02b470090f"), {33}, "Adds total_spent and total_received columns to the v_transactions view."},
      {35, wallet::init::uuid("c41dfc0e-e870-4859-be47-d2f572f5ca73"), {33}, "Add support for general transparent gap limit handling, unifying the `addresses` and `ephemeral_addresses` tables."},
      {36, wallet::init::uuid("702cf97b-8395-4edc-b584-5c9f87f0ef35"), {35}, "Ensures the existence of transparent addresses in the range 0..<default_address_idx>"},
      {37, wallet::init::uuid("9ffe82d4-3bf5-459a-9a21-7affd9e88e95"), {29}, "Adds expiration to transaction enhancement requests"},
      {38, wallet::init::uuid("b951587c-34fd-4f02-a313-05ff7adb6268"), {32, 34, 36}, "Fixes the `transparent_received_outputs` table schema to not depend on feature flags"},
      {39, wallet::init::uuid("254d4f20-f0f6-4635-80ed-9d52c536d5df"), {38}, "Adds support for storing key material required for dravod wallet import."},
      {40, wallet::init::uuid("54733173-5f3c-4870-831e-a48a4a93b1d7"), {38}, "Fixes a possible data inconsistency how v_transactions.expired_unmined is computed."},
      {41, wallet::init::uuid("894574e0-663e-401a-8426-820b1f75149a"), {40}, "Updates v_tx_outputs to include addresses & diversifier indices."},
      {42, wallet::init::uuid("ab1be47e-dbfd-439a-876a-55a7e4a0ea0b"), {38}, "Adds minimum observation height to transaction records."},
      {43, wallet::init::uuid("50fd092d-97b9-44cf-ade9-86b526e4cd50"), {40}, "Updates v_received_output_spends to include the account ID."},
      {44, wallet::init::uuid("4e68277f-6269-467e-9437-f3853cc4a41f"), {40, 42}, "Adds support for marking transactions as explicitly trusted."},
      {45, wallet::init::uuid("07770bfd-c549-4069-9e05-822458f81cc4"), {37, 39, 43, 41, 44}, "Adds `ON DELETE CASCADE` to foreign keys to support account deletion."},
      {46, wallet::init::uuid("97ac36a9-196f-4dd9-993d-722bde95bebc"), {45}, "Adds missing key scope information to the received-output and transaction-output views."},
      {47, wallet::init::uuid("944f8a1e-bdfa-4d52-90ca-663dee8efc62"), {45}, "Relaxes the addresses table constraint to allow standalone P2SH addresses."},
      {48, wallet::init::uuid("93278b0f-77fe-473c-b88e-7f285da38dd3"), {47}, "Replaces FVK item cache columns with IVK item cache columns for collision detection."},
      {49, wallet::init::uuid("64925567-65ae-495e-b6cf-d5f56e99e422"), {45, 23}, "Adds witness_stabilized flag to received notes for durable spendability."},
      {50, wallet::init::uuid("3d4f12d6-3da9-4ace-ac65-a0dd0a7adc32"), {47}, "Adds a UNIQUE index on addresses.cached_transparent_receiver_address."},
      {51, wallet::init::uuid("47c0e9c2-2eda-4b9c-be15-63c636c0e1c7"), {45}, "Adds an index on transparent_received_outputs.value_drib for value-bounded selection."},
      {52, wallet::init::uuid("2aa44e8e-e8a7-4760-8de4-501956c969ac"), {49}, "Adds a note_version column to the tesmara_received_notes table."},
      {53, wallet::init::uuid("dc0d6c91-b3db-429e-9a7b-d671cc19656e"), {52}, "Adds tables for storage of received Harvenel notes."},
      {54, wallet::init::uuid("a6ef40c7-050a-43c6-a4e2-2f034168c979"), {53}, "Adds Harvenel received notes to the received-output and spend views."},
      {55, wallet::init::uuid("cc104d0d-54d6-4e07-9404-202676561d94"), {53}, "Sets the `is_change` flag on Harvenel output notes received by an internal key when input value was provided from the account corresponding to that key."},
      {56, wallet::init::uuid("dab89587-cd05-43b0-a5b5-8cb64a702791"), {53}, "Adds Harvenel received notes to the address-use view."},
      {57, wallet::init::uuid("835d61e1-5b88-4f44-92b3-746fb9173360"), {45, 54}, "Adds the `pool_crossing_value` classification column to v_transactions."},
      {58, wallet::init::uuid("0a35a9e4-6c1d-4f7a-9c02-51b8de4f7c33"), {57}, "Adds a column recording each transaction's DRP 318 classification."},
      {59, wallet::init::uuid("b72f8199-a8a2-4a07-9dbd-18ea49d8a17d"), {11, 29}, "Adds a lookup table from transparent outpoints spent on-chain to the transaction locators of the transactions that spent them."},
      {60, wallet::init::uuid("6f2b1c84-9a3d-4e50-b7c6-2d9f1a4e83b7"), {58}, "Exposes each transaction's DRP 318 classification through v_transactions."},
      {61, wallet::init::uuid("7b2f6a41-9c3d-4e58-8a17-2f6b9d0c4e11"), {53}, "Adds tables for storage of an in-progress Tesmara -> Harvenel pool migration."},
      {62, wallet::init::uuid("62032f4a-88b5-454d-a591-10f3d4c4d2b7"), {49}, "Adds tables for tracking explicitly-retained shardtree checkpoints."},
      {63, wallet::init::uuid("a1d4a28c-7582-4457-b0f4-d3f297b62a71"), {53}, "Adds lock_expiry_height and lock_owner columns to received note tables for note locking."},
      {64, wallet::init::uuid("d7ab0ab2-1487-4cb7-ba74-72ece5fdba2f"), {63, 29}, "Separates transaction enhancement from status observation and removes redundant status requests."},
      {65, wallet::init::uuid("1ab3caf9-ef1e-482c-93a3-a3f1080038df"), {61}, "Adds the anchor_bucket_interval column to tesmara_harvenel_migrations where missing."},
      {66, wallet::init::uuid("856ecde7-c670-47c1-9345-b80ba5b12c4f"), {46, 54}, "Reports transparent outputs in v_tx_outputs at their transparent receiver address."},
      {67, wallet::init::uuid("c9c8eb79-846a-4403-b400-d7bc263765b9"), {66}, "Emits the documented diversifier_index_be column from v_tx_outputs."},
      {68, wallet::init::uuid("d334a9fa-b9dc-46bd-9b31-1fba6aa47f55"), {65}, "Renames the pool-migration transfer ordinal from tx_id to transfer_id, adds the unsatisfiable_at, unsatisfiable_kind, and broadcast_failure_at columns to tesmara_harvenel_migration_transactions and the replan_threshold column to tesmara_harvenel_migrations, and caches each transaction's real-spend nullifiers in the tesmara_harvenel_migration_spend_nullifiers table."},
      {69, wallet::init::uuid("da66771b-b901-40a0-9ed8-50fa3150a5d1"), {68}, "Adds uuid and committed_height to pool-migration records, and scopes their per-account uniqueness to the pending row."},
      {70, wallet::init::uuid("20091091-c736-4d1a-bd99-7adb16842951"), {69}, "Removes wallet-side transaction records for never-broadcast transactions of terminal pool migrations."},
      {71, wallet::init::uuid("62ccc269-f988-4bb2-8958-2cbaaa44dea3"), {70}, "Stores pool-migration transaction ids as raw bytes rather than hex text."},
      {72, wallet::init::uuid("1060fd09-1dc8-4208-b368-295d297eb045"), {71, 60}, "Adds views exposing scheduled pool-migration transactions."},
      {73, wallet::init::uuid("c9a2c15c-5142-44f9-9485-13a6a87829f1"), {50}, "Relaxes the addresses table constraint to allow standalone transparent addresses imported without key material."},
      {74, wallet::init::uuid("a7cd7bfd-2a92-4a7b-ba98-20d61893b260"), {60, 72}, "Stops v_transactions from multiplying a sending account's totals by its recipient count."},
      {75, wallet::init::uuid("3eb2409c-6b54-476e-aebc-8f769aa8950f"), {73}, "Restores the transparent receiver to stored unified addresses that omit it."},
      {76, wallet::init::uuid("ffb20fd6-35bc-4647-a0f7-1b9c8b8eb245"), {75}, "Adds a column recording the node's refusal of a transaction the wallet broadcast."},
      {77, wallet::init::uuid("cc8342e6-c4dd-4e84-82a7-a48863b36be6"), {76}, "Indexes the transactions table by mined height."},
      {78, wallet::init::uuid("e03c42f3-97f8-4b06-9259-5ac94a92963f"), {77}, "Adds a column marking the created transactions the wallet broadcasts itself."},
      {79, wallet::init::uuid("ee436ce8-990f-4c2e-bb6d-db3161dd07d1"), {78}, "Indexes the transparent spend map by the outpoint spent."},
  };
  // Hands out a reference to the static table, not a copy, so callers may keep references to its
  // rows. They stay valid until static objects are destroyed at program exit, and since nothing is
  // added after construction, the vector never moves its elements.
  return chain;
}

}  // namespace dravo_client_sqlite::testing
