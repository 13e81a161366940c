/*
 * Gives each built-in migration a fixed identifier that the migration classes pass to
 * BasicMigration, both as their own id and in their dependency lists. The constants hold no
 * ordering: what must run before what is stated in each migration's constructor, not by position
 * here or by the values. Being inline, each constant is one object shared by all the sources that
 * include the header.
 */
#pragma once
// The identifiers of the built-in migrations. An identifier never changes once a database may hold it.
#include "dravo_client_sqlite/wallet/init/migration.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::ids {

// Every constant has the same type, so the compiler accepts any of them where another was meant. A
// mix-up of similar names, such as tx_outputs_addresses and transparent_outputs_address_column,
// would quietly declare the wrong dependency.
inline constexpr Uuid initial_schema = uuid("bc4f5e57-d600-4b6c-990f-b3538f0bfce1");
inline constexpr Uuid receive_transparent_utxos = uuid("a2e0ed2e-8852-475e-b0a4-f154b15b9dbe");
inline constexpr Uuid ufvk_support = uuid("be57ef3b-388e-42ea-97e2-678dafcf9754");
inline constexpr Uuid addresses_table = uuid("d956978c-9c87-4d6e-815d-fb8f088d094c");
inline constexpr Uuid add_utxo_account = uuid("761884d6-30d8-44ef-b204-0b82551c4ca1");
inline constexpr Uuid sent_notes_to_internal = uuid("0ddbe561-8259-4212-9ab7-66fdc4a74e1d");
inline constexpr Uuid add_transaction_views = uuid("282fad2e-8372-4ca0-8bed-71821320909f");
inline constexpr Uuid double_entry_views = uuid("2aa4d24f-51aa-4a4c-8d9b-e5b8a762865f");
inline constexpr Uuid velmont_received_notes_rename = uuid("bdcdcedc-7b29-4f1c-8307-35f937f0d32a");
inline constexpr Uuid shardtree_support = uuid("7da6489d-e835-4657-8be5-f512bcce6cbf");
inline constexpr Uuid nullifier_map = uuid("e2d71ac5-6a44-4c6b-a9a0-6d0a79d355f1");
inline constexpr Uuid velmont_memo_consistency = uuid("7029b904-6557-4aa1-9da5-6904b65d2ba5");
inline constexpr Uuid add_account_birthdays = uuid("eeec0d0d-fee0-4231-8c68-5f3a7c7c2245");
// The Harvenel counterpart of this view has no identifier of its own; harvenel_shardtree creates
// it along with its other scan views.
inline constexpr Uuid v_velmont_shard_unscanned_ranges = uuid("fa934bdc-97b6-4980-8a83-b2cb1ac465fd");
// A direct dependency of harvenel_shardtree, together with tesmara_shardtree.
inline constexpr Uuid wallet_summary_support = uuid("c5bf7f71-2297-41ff-89e1-75e07c4e8838");
inline constexpr Uuid transparent_history_fix = uuid("aa0a4168-b41b-44c5-a47d-c4c66603cfab");
inline constexpr Uuid legacy_boolean_literals = uuid("b3e21434-286f-41f3-8d71-44cce968ab2b");
inline constexpr Uuid spent_utxo_history = uuid("b8fe5112-4365-473c-8b42-2b07c0f0adaf");
inline constexpr Uuid equal_value_notes_fix = uuid("dba47c86-13b5-4601-94b2-0cde0abe1e45");
inline constexpr Uuid receiving_key_scopes = uuid("ee89ed2b-c1c2-421e-9e98-c1e3e54a7fc2");
inline constexpr Uuid full_account_ids = uuid("6d02ec76-8720-4cc6-b646-c4e2ce69221c");
inline constexpr Uuid tesmara_shardtree = uuid("3a6487f7-e068-42bb-9d12-6bb8dbe6da00");
// Listed well before harvenel_note_tables, yet neither of the two names the other as a direct
// dependency. Code in one should not count on the other having run.
inline constexpr Uuid harvenel_shardtree = uuid("1f5420e3-f8a0-4afd-a9e5-e20fc6fae271");
inline constexpr Uuid add_tesmara_received_notes = uuid("51d7a273-aa19-4109-9325-80e4a5545048");
inline constexpr Uuid ensure_tesmara_ua_receiver = uuid("604349c7-5ce5-4768-bea6-12d106ccda93");
inline constexpr Uuid transparent_outputs_as_notes = uuid("3a2562b3-f174-46a1-aa8c-1d122ca2e884");
inline constexpr Uuid ephemeral_addresses = uuid("0e1d4274-1f8e-44e2-909d-689a4bc2967b");
inline constexpr Uuid account_spend_key_flag = uuid("07610aac-b0e3-4ba8-aaa6-cda606f0fd7b");
inline constexpr Uuid tx_retrieval_queue = uuid("fec02b61-3988-4b4f-9699-98977fac9e7f");
inline constexpr Uuid older_sqlite_keywords = uuid("156d8c8f-2173-4b59-89b6-75697d5a2103");
inline constexpr Uuid fix_broken_commitment_trees = uuid("9fa43ce0-a387-45d1-be03-57a3edc76d01");
inline constexpr Uuid mark_internal_change_notes = uuid("6d36656d-533b-4b65-ae91-dcb95c4ad289");
inline constexpr Uuid add_account_uuids = uuid("cccc623f-3243-43c7-b884-ceef25149e04");
inline constexpr Uuid total_spent_received = uuid("7f2fd1b3-1872-4b90-88ba-7d02b470090f");
inline constexpr Uuid transparent_gap_limit_handling = uuid("c41dfc0e-e870-4859-be47-d2f572f5ca73");
inline constexpr Uuid ensure_default_address_range = uuid("702cf97b-8395-4edc-b584-5c9f87f0ef35");
inline constexpr Uuid retrieval_request_expiry = uuid("9ffe82d4-3bf5-459a-9a21-7affd9e88e95");
inline constexpr Uuid transparent_outputs_address_column = uuid("b951587c-34fd-4f02-a313-05ff7adb6268");
inline constexpr Uuid dravod_import_key_material = uuid("254d4f20-f0f6-4635-80ed-9d52c536d5df");
inline constexpr Uuid expired_unmined_fix = uuid("54733173-5f3c-4870-831e-a48a4a93b1d7");
inline constexpr Uuid tx_outputs_addresses = uuid("894574e0-663e-401a-8426-820b1f75149a");
inline constexpr Uuid add_min_observed_height = uuid("ab1be47e-dbfd-439a-876a-55a7e4a0ea0b");
inline constexpr Uuid spends_with_account = uuid("50fd092d-97b9-44cf-ade9-86b526e4cd50");
inline constexpr Uuid transaction_trust_status = uuid("4e68277f-6269-467e-9437-f3853cc4a41f");
inline constexpr Uuid account_deletion_cascades = uuid("07770bfd-c549-4069-9e05-822458f81cc4");
inline constexpr Uuid tx_outputs_key_scope = uuid("97ac36a9-196f-4dd9-993d-722bde95bebc");
inline constexpr Uuid standalone_p2sh_addresses = uuid("944f8a1e-bdfa-4d52-90ca-663dee8efc62");
inline constexpr Uuid ivk_item_cache = uuid("93278b0f-77fe-473c-b88e-7f285da38dd3");
// Harvenel notes need no later step for a column of this name: harvenel_note_tables creates
// witness_stabilized from the start, with default 0 and an index.
inline constexpr Uuid witness_stabilized = uuid("64925567-65ae-495e-b6cf-d5f56e99e422");
inline constexpr Uuid add_transparent_receiver_address_index = uuid("3d4f12d6-3da9-4ace-ac65-a0dd0a7adc32");
inline constexpr Uuid transparent_outputs_value_index = uuid("47c0e9c2-2eda-4b9c-be15-63c636c0e1c7");
// harvenel_note_tables names this as its only direct dependency.
inline constexpr Uuid tesmara_note_version = uuid("2aa44e8e-e8a7-4760-8de4-501956c969ac");
// The root of the Harvenel note migrations: the next three identifiers belong to migrations that
// each depend directly on this one.
inline constexpr Uuid harvenel_note_tables = uuid("dc0d6c91-b3db-429e-9a7b-d671cc19656e");
// This migration, harvenel_change_flags and harvenel_address_uses do not name one another, so
// their declared dependencies leave their relative order open. That works because they touch
// different things: two output views, the is_change column and v_address_uses. A change that made
// one rely on another would need a new dependency entry.
inline constexpr Uuid harvenel_received_output_views = uuid("a6ef40c7-050a-43c6-a4e2-2f034168c979");
inline constexpr Uuid harvenel_change_flags = uuid("cc104d0d-54d6-4e07-9404-202676561d94");
inline constexpr Uuid harvenel_address_uses = uuid("dab89587-cd05-43b0-a5b5-8cb64a702791");
inline constexpr Uuid pool_crossing_value_column = uuid("835d61e1-5b88-4f44-92b3-746fb9173360");
inline constexpr Uuid drp318_kind_column = uuid("0a35a9e4-6c1d-4f7a-9c02-51b8de4f7c33");
inline constexpr Uuid transparent_spend_locators = uuid("b72f8199-a8a2-4a07-9dbd-18ea49d8a17d");
inline constexpr Uuid drp318_kind_view = uuid("6f2b1c84-9a3d-4e50-b7c6-2d9f1a4e83b7");
inline constexpr Uuid pool_migration_tables = uuid("7b2f6a41-9c3d-4e58-8a17-2f6b9d0c4e11");
// The table harvenel_tree_retained_checkpoints is created by harvenel_shardtree, which does not
// list this identifier among its dependencies.
inline constexpr Uuid retained_tree_checkpoints = uuid("62032f4a-88b5-454d-a591-10f3d4c4d2b7");
inline constexpr Uuid received_note_locks = uuid("a1d4a28c-7582-4457-b0f4-d3f297b62a71");
inline constexpr Uuid retrieval_queue_status_split = uuid("d7ab0ab2-1487-4cb7-ba74-72ece5fdba2f");
inline constexpr Uuid tesmara_harvenel_migration_anchor_interval = uuid("1ab3caf9-ef1e-482c-93a3-a3f1080038df");
inline constexpr Uuid transparent_receiver_outputs_address = uuid("856ecde7-c670-47c1-9345-b80ba5b12c4f");
inline constexpr Uuid tx_outputs_diversifier_index = uuid("c9c8eb79-846a-4403-b400-d7bc263765b9");
inline constexpr Uuid tesmara_harvenel_migration_unsatisfiability = uuid("d334a9fa-b9dc-46bd-9b31-1fba6aa47f55");
inline constexpr Uuid tesmara_harvenel_migration_history = uuid("da66771b-b901-40a0-9ed8-50fa3150a5d1");
inline constexpr Uuid remove_unbroadcast_migration_transactions = uuid("20091091-c736-4d1a-bd99-7adb16842951");
inline constexpr Uuid tesmara_harvenel_migration_txid_blob = uuid("62ccc269-f988-4bb2-8958-2cbaaa44dea3");
inline constexpr Uuid scheduled_migration_views = uuid("1060fd09-1dc8-4208-b368-295d297eb045");
inline constexpr Uuid standalone_transparent_addresses = uuid("c9a2c15c-5142-44f9-9485-13a6a87829f1");
inline constexpr Uuid sending_account_totals = uuid("a7cd7bfd-2a92-4a7b-ba98-20d61893b260");
inline constexpr Uuid restore_ua_transparent_receivers = uuid("3eb2409c-6b54-476e-aebc-8f769aa8950f");
inline constexpr Uuid broadcast_rejection = uuid("ffb20fd6-35bc-4647-a0f7-1b9c8b8eb245");
inline constexpr Uuid transactions_mined_height_index = uuid("cc8342e6-c4dd-4e84-82a7-a48863b36be6");
inline constexpr Uuid broadcast_by_wallet = uuid("e03c42f3-97f8-4b06-9259-5ac94a92963f");
// A new migration needs a value not used above, since two equal identifiers could not be told
// apart. Where its line goes in this list has no effect on when it runs.
inline constexpr Uuid transparent_spend_map_prevout_index = uuid("ee436ce8-990f-4c2e-bb6d-db3161dd07d1");

}  // namespace dravo_client_sqlite::wallet::init::migrations::ids
