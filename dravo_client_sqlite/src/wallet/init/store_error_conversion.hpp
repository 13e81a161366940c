#pragma once
// How errors of the store, of its commitment trees and of key encodings become migration errors.
#include "dravo_address/unified.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_client_sqlite/error/store_error_sources.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/wallet/init/migration.hpp"

namespace dravo_client_sqlite::wallet::init {

// The general conversion for store operations that a migration calls: CorruptedData keeps its text;
// DbError, AddressGeneration, BalanceError and CommitmentTree keep their payloads in the variants of the
// same name; every other store error is boxed whole into Other.
MigrationError migration_error_from_store_error(const WalletStoreError& e);

// A note-commitment-tree (shard store) error: CommitmentTree with its debug form.
MigrationError migration_error_from_shard_tree_error(const ShardTreeError& e);

// A key that cannot be written as a unified container: the store error UnifiedEncoding, boxed into Other.
MigrationError migration_error_from_key_encoding_error(const dravo_address::UnifiedParseError& e);
MigrationError migration_error_from_key_encoding_error(const dravo_keys::NotRepresentable& e);

// The conversion of the seed check after migrating. The check only reads, so the store errors that only
// writers, note selection or transaction creation raise are broken invariants: they panic.
MigrationError seed_check_error_to_migration_error(const WalletStoreError& e);

// The narrower conversion of the UTXO receiving-account migration: CorruptedData keeps its text, DbError
// stays DbError, and every other error becomes CorruptedData "Unexpected error in migration: {}".
MigrationError store_error_to_migration_error(const WalletStoreError& e);

}  // namespace dravo_client_sqlite::wallet::init
