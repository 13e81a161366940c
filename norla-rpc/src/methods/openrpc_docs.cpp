#include "norla_rpc/methods/openrpc.hpp"

namespace norla_rpc {

namespace {

// Help texts of the methods; the first line is the summary (cut where the text wraps).
constexpr MethodDescriptor kMethodDescriptors[] = {
      {"z_validateaddress",
       "Checks if a dravo address of type P2PKH, P2SH, TEX, VELMONT or UNIFIED is valid.\n"
       "Returns information about the given address if valid.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: util\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `address`: (string, required) The address to validate.\n"},
      {"generate",
       "Mine blocks immediately. Returns the block hashes of the generated blocks.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: generating\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `num_blocks`: (numeric, required, example=1) Number of blocks to be generated.\n"},
      {"getaddresswalletsummary",
       "Returns the confirmed balance, available rewards and recent history of a Brelm public address.\n"
       "\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `address`: (string, required) A transparent Brelm address.\n"},
      {"reconsiderblock",
       "Reconsiders a previously invalidated block if it exists in the cache of previously invalidated blocks.\n"
       "\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `block_hash`: (string, required) The hash of the block to reconsider.\n"},
      {"getnetworksolps",
       "Returns the estimated network solutions per second based on the last `num_blocks` before\n"
       "`height`.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: mining\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `num_blocks`: (numeric, optional, default=120) Number of blocks, or -1 for blocks since the last difficulty change.\n"
       "- `height`: (numeric, optional, default=-1) The height of the last block in the estimate, or -1 for the tip.\n"},
      {"getblocksubsidy",
       "Returns the block subsidy reward of the block at `height`, taking into account the mining slow start.\n"
       "Returns an error if `height` is less than the height of the first halving for the current network.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: mining\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `height`: (numeric, optional, example=1) Can be any valid current or future height.\n"},
      {"getaddressutxos",
       "Returns all unspent outputs for a list of addresses.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: address\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `request`: (object, required) A single address string or an object with `addresses` and the optional `chainInfo`, `startHeight` and `maxEntries`.\n"},
      {"getpbtcstate",
       "Returns confirmed public BTC state at the validated best bRelm block.\n"
       "\n"
       "method: post\n"
       "tags: address\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `request`: (object, required) Owners and/or Bitcoin output to check.\n"},
      {"getstandardfee",
       "Returns the recommended standard fee per logical action, in dribs.\n"
       "\n"
       "method: post\n"
       "tags: wallet\n"},
      {"z_getsubtreesbyindex",
       "Returns information about a range of Velmont or Tesmara subtrees.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: blockchain\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `pool`: (string, required, example=\"velmont\") The pool from which subtrees should be returned.\n"
       "- `start_index`: (numeric, required, example=1) The index of the first 2^16-leaf subtree to return.\n"
       "- `limit`: (numeric, optional, example=1) The maximum number of subtrees to return.\n"},
      {"getblockhash",
       "Returns the hash of the block of a given height iff the index argument correspond\n"
       "to a block in the best chain.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: blockchain\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `index`: (numeric, required, example=1) The block index; negative values count back from the tip.\n"},
      {"getrawtransaction",
       "Returns the raw transaction data, as a [`GetRawTransaction`] JSON string or structure.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: transaction\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `txid`: (string, required) The transaction ID of the transaction to be returned.\n"
       "- `verbose`: (numeric, optional, default=0, example=1) If 0, return a string of hex-encoded data, otherwise return a JSON object.\n"
       "- `block_hash`: (string, optional) The block in which to look for the transaction.\n"},
      {"getpbtcaddressbalance",
       "Returns the confirmed BTC balance for addresses on the validated best branch.\n"
       "\n"
       "method: post\n"
       "tags: address\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `request`: (object, required) Contains one to eight canonical Brelm public P2PKH addresses.\n"},
      {"getblocktemplate",
       "Returns a block template for mining new Dravo blocks.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: mining\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `jsonrequestobject`: (object, optional) A JSON object containing arguments.\n"},
      {"getbestblockhash",
       "Returns the hash of the current best blockchain tip block, as a [`GetBlockHash`] JSON string.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: blockchain\n"},
      {"rpc.discover",
       "Returns an OpenRPC schema as a description of this service.\n"
       "\n"},
      {"getnetworkhashps",
       "Returns the estimated network solutions per second based on the last `num_blocks` before\n"
       "`height`.\n"
       "\n"
       "This method name is deprecated, use [`getnetworksolps`] instead.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: mining\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `num_blocks`: (numeric, optional, default=120) Number of blocks, or -1 for blocks since the last difficulty change.\n"
       "- `height`: (numeric, optional, default=-1) The height of the last block in the estimate, or -1 for the tip.\n"},
      {"getblockchaininfo",
       "Returns blockchain state information, as a [`GetBlockchainInfoResponse`] JSON struct.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: blockchain\n"},
      {"generatetoaddress",
       "Mine blocks immediately, paying the coinbase to `address`. Returns the\n"
       "block hashes of the generated blocks.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: generating\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `num_blocks`: (numeric, required, example=1) Number of blocks to be generated.\n"
       "- `address`: (string, required) The address that receives the coinbase.\n"},
      {"submitblock",
       "Submits block to the node to be validated and committed.\n"
       "Returns the [`SubmitBlockResponse`] for the operation, as a JSON string.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: mining\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `hexdata`: (string, required) The hex-encoded block data to submit.\n"
       "- `jsonparametersobject`: (object, optional) Currently ignored.\n"},
      {"getmininginfo",
       "Returns mining-related information.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: mining\n"},
      {"getblock",
       "Returns the requested block by hash or height, as a [`GetBlock`] JSON string.\n"
       "If the block is not in the best chain, it is still returned.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: blockchain\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `hash_or_height`: (string, required, example=\"1\") The hash or height for the block to be returned.\n"
       "- `verbosity`: (numeric, optional, default=1, example=1) 0 for hex encoded data, 1 for a JSON object, and 2 or 3 for a JSON object with transaction data.\n"},
      {"sendrawtransaction",
       "Sends the raw bytes of a signed transaction to the local node's mempool, if the transaction is valid.\n"
       "Returns the [`SentTransactionHash`] for the transaction, as a JSON string.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: transaction\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `raw_transaction_hex`: (string, required) The hex-encoded raw transaction bytes.\n"
       "- `allow_high_fees`: (bool, optional) Has no effect.\n"},
      {"validateaddress",
       "Checks if a dravo transparent address of type P2PKH, P2SH or TEX is valid.\n"
       "Returns information about the given address if valid.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: util\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `address`: (string, required) The address to validate.\n"},
      {"invalidateblock",
       "Invalidates a block if it is not yet finalized, removing it from the non-finalized\n"
       "state if it is present and rejecting it during contextual validation if it is submitted.\n"
       "\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `block_hash`: (string, required) The hash of the block to invalidate.\n"},
      {"ping",
       "Requests that a ping be sent to all other nodes, to measure ping time.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: network\n"},
      {"getdifficulty",
       "Returns the proof-of-work difficulty as a multiple of the minimum difficulty.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: blockchain\n"},
      {"getpeerinfo",
       "Returns data about each connected network node.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: network\n"},
      {"getnetworkinfo",
       "Returns an object containing various state info regarding P2P networking.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: network\n"},
      {"getaddresstxids",
       "Returns the transaction ids made by the provided transparent addresses.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: address\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `request`: (object, required) A single address string or an object with `addresses` and the optional `start` and `end` heights.\n"},
      {"getmempoolinfo",
       "Returns details on the active state of the TX memory pool.\n"
       "\n"
       "dravod reference: none\n"
       "\n"},
      {"z_listunifiedreceivers",
       "Returns the list of individual payment addresses given a unified address.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: wallet\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `address`: (string, required) The unified address to look at.\n"},
      {"getaddressbalance",
       "Returns the total balance of a provided `addresses` in an [`AddressBalance`] instance.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: address\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `address_strings`: (object, required) A single address string or an object with a list of addresses.\n"},
      {"getblockcount",
       "Returns the height of the most recent block in the best valid block chain (equivalently,\n"
       "the number of blocks in this chain excluding the genesis block).\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: blockchain\n"},
      {"getdeprecationinfo",
       "Returns end of support information for this node release, as a\n"
       "[`GetDeprecationInfo`] JSON struct.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: network\n"},
      {"addnode",
       "Add or remove a node from the address book.\n"
       "Only adding is supported.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: network\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `addr`: (string, required) The socket address of the node.\n"
       "- `command`: (string, required) `add` to add the node to the address book.\n"},
      {"stop",
       "Stop the running norlad process.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: control\n"},
      {"getinfo",
       "Returns software information from the RPC server, as a [`GetInfo`] JSON struct.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: control\n"},
      {"getbestblockheightandhash",
       "Returns the height and hash of the current best blockchain tip block, as a [`GetBlockHeightAndHashResponse`] JSON struct.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: blockchain\n"},
      {"gettxout",
       "Returns details about an unspent transaction output.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: transaction\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `txid`: (string, required) The transaction ID that holds the output.\n"
       "- `n`: (numeric, required) The output index.\n"
       "- `include_mempool`: (bool, optional, default=true) Whether to include the mempool.\n"},
      {"z_gettreestate",
       "Returns information about the given block's Velmont & Tesmara tree state.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: blockchain\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `hash_or_height`: (string, required) The block hash or height.\n"},
      {"getrawmempool",
       "Returns all transaction ids in the memory pool, as a JSON array.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: blockchain\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `verbose`: (boolean, optional, default=false) True for a JSON object, false for an array of transaction ids.\n"},
      {"getblockheader",
       "Returns the requested block header by hash or height, as a [`GetBlockHeader`] JSON string.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: blockchain\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `hash_or_height`: (string, required, example=\"1\") The hash or height for the block header to be returned.\n"
       "- `verbose`: (boolean, optional, default=true) False for hex encoded data, true for a JSON object.\n"},
      {"z_converttex",
       "Converts a transparent P2PKH address to a DRP 320 TEX address.\n"
       "\n"
       "dravod reference: none\n"
       "\n"
       "method: post\n"
       "tags: util\n"
       "\n"
       "# Parameters\n"
       "\n"
       "- `address`: (string, required) The transparent P2PKH address to convert.\n"},
};

}  // namespace

std::span<const MethodDescriptor> method_descriptors() { return kMethodDescriptors; }

}  // namespace norla_rpc
