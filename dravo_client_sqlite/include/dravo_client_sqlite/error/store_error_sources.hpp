#pragma once
// Store errors built from the error types of the libraries the store calls.
#include "dravo_address/unified.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/shard_store_error.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_keys/address_generation.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "shardtree/error.hpp"

namespace dravo_client_sqlite {

// The debug form of an address-generation error: its variant name with its payload.
std::string address_generation_debug(const dravo_keys::AddressGenerationError& e);

WalletStoreError address_generation_error(const dravo_keys::AddressGenerationError& e);
// A key or address that cannot be written as a unified container.
WalletStoreError unified_encoding_error(const dravo_address::UnifiedParseError& e);
WalletStoreError unified_encoding_error(const dravo_keys::NotRepresentable& e);
WalletStoreError commitment_tree_error(const ShardTreeError& e);
WalletStoreError put_blocks_commitment_tree_error(ShieldedPool pool, WalletStoreError::Height start,
                                                  WalletStoreError::Height end, const ShardTreeError& e);
WalletStoreError truncate_commitment_tree_error(ShieldedPool pool, WalletStoreError::Height height,
                                                const ShardTreeError& e);
// The two simple decoding failures and a unified viewing-key decoding failure.
WalletStoreError decoding_invalid_encoding();
WalletStoreError decoding_not_dravo_address();
WalletStoreError decoding_error(const dravo_address::UnifiedDecodingError& e);

}  // namespace dravo_client_sqlite
