// The shard tree's store contract, for the three pools' tables of a real wallet file.
#include "../../../shardtree/tests/store_contract.hpp"
#include "shard_fixture.hpp"

namespace shard_store_contract_test {

using namespace dravo_client_sqlite::wallet::commitment_tree;

// The prefixes are named arrays because a pointer template argument cannot refer to a string
// literal.
constexpr char kVelmont[] = "velmont";
constexpr char kTesmara[] = "tesmara";
constexpr char kHarvenel[] = "harvenel";

template <class H, const char* Prefix>
struct SqliteFactory {
  // Holds the open transaction, so it must outlive the stores from make(). Two stores made by one
  // factory share the connection and see the same rows.
  test::ScratchDb db;
  PoolShardStore<H> make() { return PoolShardStore<H>(db.conn(), Prefix); }
  static H node(std::uint64_t v) { return test::node<H>(v); }
  static constexpr bool kVisitsByPosition = true;
};

using SqliteStores =
    ::testing::Types<SqliteFactory<VelmontNodeHash, kVelmont>, SqliteFactory<MerkleHashTesmara, kTesmara>,
                     SqliteFactory<MerkleHashTesmara, kHarvenel>>;

}  // namespace shard_store_contract_test

namespace shardtree::contract {
INSTANTIATE_TYPED_TEST_SUITE_P(WalletSqlite, ShardStoreContract, ::shard_store_contract_test::SqliteStores);
}  // namespace shardtree::contract
