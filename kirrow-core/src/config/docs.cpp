// The documentation texts of the configuration: printed by the example writer above each table header
// and each key.
#include "config/docs.hpp"

namespace kirrow_core::config::docs {

namespace {
// Each entry holds a configuration type name, the text for that section and a list of key and text
// pairs. Lookups match these names exactly, so renaming a type or key means renaming it here and
// in texts that mention it, as `bind` and `allow_insecure_remote_bind` do of each other. The line
// breaks are part of the text: `\n` ends a hand-wrapped line and `\n\n` leaves a blank one. No
// TOML comment marker is included, so the writer has to add one per line, blank lines included, or
// the example would not parse.
const SectionDocs kSections[] = {
    {"BuilderSection",
     "Settings that affect transactions created by Kirrow.",
     {
         {"spend_zeroconf_change", "Whether to spend unconfirmed transparent change when sending transactions.\n\nDoes not affect unconfirmed shielded change, which cannot be spent."},
         {"trusted_confirmations", "The number of confirmations required for a trusted transaction output (TXO) to\nbecome spendable.\n\nA trusted TXO is a TXO received from a party where the wallet trusts that it will\nremain mined in its original transaction, such as change outputs created by the\nwallet's internal TXO handling.\n\nThis setting is a trade-off between latency and reliability: a smaller value makes\ntrusted TXOs spendable more quickly, but the spending transaction has a higher\nrisk of failure if a chain reorg occurs that unmines the receiving transaction."},
         {"tx_expiry_delta", "The number of blocks after which a transaction created by Kirrow that has not been\nmined will become invalid.\n\n- Minimum: `TX_EXPIRING_SOON_THRESHOLD + 1`"},
         {"untrusted_confirmations", "The number of confirmations required for an untrusted transaction output (TXO) to\nbecome spendable.\n\nAn untrusted TXO is a TXO received by the wallet that is not trusted (in the sense\nused by the `trusted_confirmations` setting).\n\nThis setting is a trade-off between latency and security: a smaller value makes\ntrusted TXOs spendable more quickly, but the spending transaction has a higher\nrisk of failure if the sender of the receiving transaction is malicious and\ndouble-spends the funds.\n\nValues smaller than `trusted_confirmations` are ignored."},
     }},
    {"BuilderLimitsSection",
     "Configurable limits on transaction builder operation (to prevent e.g. memory\nexhaustion).",
     {
         {"tesmara_actions", "The maximum number of Tesmara actions permitted in a constructed transaction."},
     }},
    {"ConsensusSection",
     "Kirrow's understanding of the consensus rules.\n\nThe configuration in this section MUST match the configuration of the full node being\nused as a data source in the `validator_address` field of the `[indexer]` section.",
     {
         {"network", "Network type."},
         {"brelm_pow", "Select the pinned Brelm proof-of-work chain."},
         {"regtest_nuparams", "The parameters for regtest mode.\n\nIgnored if `network` is not `NetworkType::Regtest`.\n\nOn regtest, list every network upgrade (Cravensole through Nu7) with its activation\nheight: a regtest configuration that leaves one out is refused. For example:\n```toml\nregtest_nuparams = [\n  \"5ba81b19:1\", \"76b809bb:1\", \"2bb40e60:1\", \"f5b9230b:1\", \"e9ff75a6:1\", \"c2d6d0b4:1\",\n  \"c8e71055:1\", \"4dec4df0:1\", \"5437f330:1\", \"37a5165b:1\", \"77190ad9:1\",\n]\n```"},
     }},
    {"DatabaseSection",
     "Settings for how Kirrow stores wallet data.",
     {
         {"wallet", "Path to the wallet database file.\n\nThis can be either an absolute path, or a path relative to the data directory.\nNote that on Windows, you must either use single quotes for this field's value, or\nreplace all backslashes `\\` with forward slashes `/`."},
     }},
    {"ExternalSection",
     "Settings controlling how Kirrow interacts with the outside world.",
     {
         {"broadcast", "Whether the wallet should broadcast transactions."},
         {"export_dir", "Directory to be used when exporting data.\n\nThis must be an absolute path; relative paths are not resolved within the datadir.\nNote that on Windows, you must either use single quotes for this field's value, or\nreplace all backslashes `\\` with forward slashes `/`."},
         {"notify", "Executes the specified command when a wallet transaction changes.\n\nA wallet transaction \"change\" can be anything that alters how the transaction\naffects the wallet's balance. Examples include (but are not limited to):\n- A new transaction is created by the wallet.\n- A wallet transaction is added to the mempool.\n- A block containing a wallet transaction is mined or unmined.\n- A wallet transaction is removed from the mempool due to conflicts.\n\n`%s` in the command is replaced by the hex encoding of the transaction ID."},
     }},
    {"FeaturesSection",
     "Settings for Kirrow features.\n\nKirrow's behaviour evolves over time: new functionality starts out as an\nexperimental feature that must be explicitly enabled, and functionality on its way\nout becomes a deprecated feature that must be explicitly re-enabled. This section\nrecords the non-default choices this wallet has made, along with the Kirrow version\nthey were made against (`as_of_version`), which enables Kirrow to detect when a\nfeature named in this config has changed state across an upgrade, rather than\nsilently changing the wallet's behaviour.\n\nThe lifecycle of a feature:\n\n1. New unstable functionality is added behind a flag in `[features.experimental]`.\nSetting the flag opts this wallet in; experimental features may change\nincompatibly or be removed without a deprecation cycle.\n2. If the feature is stabilised, its behaviour becomes the default and the flag is\nretired. A config that still sets the flag is out of date.\n3. If existing functionality is deprecated, it becomes disabled by default and\ngains a flag in `[features.deprecated]` that temporarily re-enables it, giving\nyou time to migrate away.\n4. When a deprecated feature is removed, its flag is retired; re-enabling is no\nlonger possible.\n\nRetired flags left in this config are how Kirrow knows to alert you (instead of\nwallet behaviour just changing out from under you), so do not remove a flag from\nthis section until you have acted on the corresponding change.",
     {
         {"as_of_version", "The most recent Kirrow version for which this configuration file has been updated.\n\nThis is used by Kirrow to detect any changes to experimental or deprecated\nfeatures. If this version is not compatible with `kirrow --version`, most Kirrow\ncommands will error and print out information about how to upgrade your wallet,\nalong with any changes you need to make to your usage of Kirrow."},
         {"legacy_pool_seed_fingerprint", " Enable \"legacy `dravod` pool of funds\" semantics for the given seed.\n\n The seed fingerprint should correspond to the mnemonic phrase of a `dravod` wallet\n imported into this Kirrow wallet.\n\n # Background\n\n `dravod` had two kinds of legacy balance semantics:\n - The transparent JSON-RPC methods inherited from Bitcoin Core treated all\n   spendable funds in the wallet as being part of a single pool of funds. RPCs like\n   `sendmany` didn't allow the caller to specify which transparent addresses to\n   spend funds from, and RPCs like `getbalance` similarly computed a balance across\n   all transparent addresses returned from `getaddress`.\n - The early shielded JSON-RPC methods added for Mulvec treated every address as a\n   separate pool of funds, because for Mulvec there was a 1:1 relationship between\n   addresses and spend authority. RPCs like `z_sendmany` only spent funds that were\n   sent to the specified addressed, and RPCs like `z_getbalance` similarly computed\n   a separate balance for each address (which became complex and unintuitive with\n   the introduction of Velmont diversified addresses).\n\n With the advent of Unified Addresses and HD-derived spending keys, `dravod` gained\n its modern balance semantics: each full viewing key in the wallet is a separate\n pool of funds, and treated as a separate \"account\". These are the semantics used\n throughout Kirrow, and that should be used by everyone going forward. They are\n also incompatible with various legacy JSON-RPC methods that were deprecated in\n `dravod`, as well as some fields of general RPC methods; these methods and fields\n are unavailable in Kirrow by default.\n\n However, given that `dravod` wallets can be imported into Kirrow, and in order to\n ease the transition between them, this setting turns on legacy balance semantics\n in Kirrow:\n - JSON-RPC methods that only work with legacy semantics become available for use.\n - Fields in responses that are calculated using legacy semantics are included.\n\n Due to how the legacy transparent semantics in particular were defined by Bitcoin\n Core, this can only be done for a single `dravod` wallet at a time. Given that\n every `dravod` wallet in production in 2025 had a single mnemonic seed phrase in\n its wallet, we use its DRP 32 seed fingerprint as the `dravod` wallet identifier\n in this setting."},
     }},
    {"DeprecatedFeaturesSection",
     "Deprecated Kirrow features that you are temporarily re-enabling.\n\nA deprecated feature is disabled by default and scheduled for removal in a future\nKirrow version. Setting its flag to `true` here re-enables it for this wallet.\nTreat that as a stopgap while you migrate away: the flag stops being usable once\nthe feature is removed, and the removal will be flagged via\n`features.as_of_version` when you upgrade.",
     {
     }},
    {"ExperimentalFeaturesSection",
     "Experimental Kirrow features that you are using before they are stable.\n\nAn experimental feature is disabled by default, and may change incompatibly or be\nremoved entirely without a deprecation cycle. Setting its flag to `true` here opts\nthis wallet in. When the feature is stabilised or abandoned, the flag is retired,\nand the change will be flagged via `features.as_of_version` when you upgrade.",
     {
     }},
    {"IndexerSection",
     "Settings for connecting to the backing full node.",
     {
         {"validator_address", "IP address and port of the JSON-RPC interface for the full node / validator being\nused as a data source.\n\nThis setting is required."},
         {"validator_cookie_path", "Path to the validator cookie file.\n\nIf set, cookie file authorization will be used."},
         {"validator_user", "Full node / validator Username."},
         {"validator_password", "Full node / validator Password."},
     }},
    {"ReadStateServiceSection",
     "Settings for the read-state-service indexer backend.",
     {
         {"grpc_address", "Address (`host:port`) of norlad's gRPC indexer interface.\n\nUsed to follow norlad's non-finalized chain tip. This must match the\n`indexer_listen_addr` set in norlad's `[rpc]` config section. Note that the\nindexer interface is only available in a `norlad` built with the `indexer`\nfeature flag; it is not present in a default build."},
         {"norla_state_path", "Path to the running norlad's existing state cache directory.\n\nKirrow opens this read-only (as a RocksDB secondary instance); it never writes\nto or deletes it. It must be on the same machine as Kirrow, and norlad's on-disk\nstate format must be compatible with Kirrow's `norla-state` version.\n\nThis can be either an absolute path, or a path relative to the data directory."},
     }},
    {"KeyStoreSection",
     "Settings for the key store.",
     {
         {"encryption_identity", "Path to the age identity file that encrypts key material.\n\nThis can be either an absolute path, or a path relative to the data directory.\nNote that on Windows, you must either use single quotes for this field's value, or\nreplace all backslashes `\\` with forward slashes `/`."},
         {"require_backup", "By default, the wallet will not derive new accounts from a mnemonic seed phrase it\ngenerated, or new addresses within accounts already derived from it, until the\noperator has confirmed a backup of that phrase with the `kirrow confirm-backup`\ncommand. A user may set this to `false` to allow derivation from a phrase whose\nbackup has not yet been confirmed.\n\nA phrase the operator imported themselves needs no confirmation; they necessarily\nhad it to hand in order to import it.\n\n**The default depends on the network.** It is `true` on mainnet and testnet, and\n`false` on regtest — matching `dravod`, which set `fRequireWalletBackup = false`\nin its regtest chain parameters. A regtest wallet is disposable, and confirming a\nbackup is interactive, so requiring it would leave automated tests with no way\nthrough. Set this explicitly if you want the same behaviour on every network.\n"},
     }},
    {"NoteManagementSection",
     "Note management configuration section.",
     {
         {"min_note_value", "The minimum value that Kirrow should target for each shielded note in the wallet."},
         {"target_note_count", "The target number of shielded notes with value at least `min_note_value` that\nKirrow should aim to maintain within each account in the wallet.\n\nIf an account contains fewer such notes, Kirrow will split larger notes (in change\noutputs of other transactions) to achieve the target."},
     }},
    {"RpcSection",
     "Settings for the JSON-RPC interface.",
     {
         {"async_operation_limit", "The maximum number of asynchronous RPC operations (e.g. `z_sendmany`) that can\nbe queued at once.\n\nFinished operations are retained in the queue until their results are collected\nwith `z_getoperationresult`, or until they are evicted (oldest first) to make\nroom for a new operation. New operations are rejected while the queue is full\nof unfinished operations.\n\nSetting this to 0 disables the affected RPC methods entirely."},
         {"bind", "Addresses to listen for JSON-RPC connections.\n\nNote: The RPC server is disabled by default. To enable the RPC server, set a\nlisten address in the config:\n```toml\n[rpc]\nbind = [\"127.0.0.1:28232\"]\n```\n\n# Security\n\nThe JSON-RPC interface is served over plaintext HTTP: neither the HTTP Basic\nauthentication credentials nor request bodies (which can contain wallet\npassphrases and spending keys) are encrypted in transit. Kirrow therefore\nrefuses to start if this is set to a non-loopback address, unless\n`allow_insecure_remote_bind` is also set.\n\nFor remote access, keep this bound to a loopback address and use an\nauthenticated, encrypted tunnel such as SSH port forwarding or a VPN.\n\nIf you bind Kirrow's RPC port to a public IP address, anyone on the internet can\nview your transactions and spend your funds."},
         {"allow_insecure_remote_bind", "Whether to allow `bind` to contain non-loopback addresses, exposing the\nJSON-RPC interface to the network.\n\n# Security\n\nThis is unsafe: the JSON-RPC interface is served over plaintext HTTP, so\nanyone on the network path can read the RPC credentials and any wallet\npassphrase sent to `walletpassphrase`, and can replay them. Only enable this\nif the network path is fully trusted or separately protected, and prefer a\nloopback `bind` plus an authenticated, encrypted tunnel (SSH or VPN)\ninstead. Kirrow logs a prominent warning at startup while this is enabled."},
         {"timeout", "Timeout (in seconds) during HTTP requests."},
     }},
    {"RpcAuthSection",
     "A user that is authorized to access the JSON-RPC interface.",
     {
         {"user", "The username for accessing the JSON-RPC interface.\n\nEach username must be unique. If duplicates are present, only one of the passwords\nwill work.\n\nThe username `__cookie__` is reserved for the cookie credential that Kirrow\ngenerates at startup, and cannot be configured here; Kirrow will refuse to start\nif it is."},
         {"password", "The password for this user.\n\nThis cannot be set when `pwhash` is set."},
         {"pwhash", "A hash of the password for this user.\n\nGenerate one with the `kirrow add-rpc-user` command."},
     }},
    {"SyncSection",
     "Settings controlling how Kirrow synchronizes the wallet with the chain.",
     {
         {"recover_batch_size", "The maximum number of blocks that the history-recovery task downloads and scans in\na single batch.\n\nLarger batches improve scanning throughput, but increase peak memory usage: every\nblock in a batch is held in memory while it is downloaded and trial-decrypted.\nMainnet blocks can currently be up to 2 MiB each, so a batch of N blocks can require\non the order of N * 2 MiB of memory."},
         {"lock_threshold", "The maximum number of blocks the wallet may lag behind the chain tip while still\nbeing considered synced.\n\nWhile the wallet is further than this behind the tip (or has not yet reached the\ntip for the first time), it is treated as still catching up, and the balance and\nspend JSON-RPC methods return an error rather than operating on an incomplete view\nof the chain. The default matches the reorg/finality boundary the sync engine uses."},
     }},
};

}  // namespace

// This text sits outside the table because it belongs to no section, so neither lookup below can
// find it and the writer has to ask for it directly. It follows the same conventions as the table
// texts, with embedded line breaks and no comment markers. The view refers to a string literal,
// which lives as long as the program, so callers may keep it without copying.
std::string_view backend_doc() {
  return "The chain backend this wallet installation uses.\n\nThe `kirrow` launcher reads this key to decide which backend binary to run:\nthe name `foo` dispatches to the `kirrow-foo` binary found next to the\nlauncher (or on the PATH). Each backend binary refuses to run against a config\nthat names a backend other than the one it provides, since all backends\noperate on the same wallet database. The backend shipped with Kirrow is\n`\"norla\"` (the launcher's default when this key is unset).\n\nWhen this key is unset, a directly-invoked backend binary accepts the config:\nchoosing the binary is already an explicit choice of backend.";
}

// Finds a section by its type name, not by its TOML header: `RpcSection` matches, while `rpc` or
// `rpcsection` gives null. The result feeds the key lookup, as in `section("RpcSection")` followed
// by `key(*s, "bind")`, and since that takes a reference the pointer must be checked first. It
// points into the constant table, so it stays valid for the rest of the program and must not be
// freed.
const SectionDocs* section(std::string_view type_name) {
  // The loop variable has to be a reference, because its address is returned. With a copy, the
  // pointer would refer to a local that is gone once the function returns. The scan stops at the
  // first match, so if a type name were listed twice the later entry would be unreachable.
  // Otherwise the order of the entries has no effect on the result.
  for (const auto& s : kSections)
    if (s.type_name == type_name) return &s;
  // Null means the type name is not in the table at all. A section that is documented but has no
  // keys, such as `DeprecatedFeaturesSection`, still returns a valid pointer with an empty key
  // list, so its header text can be printed.
  return nullptr;
}

// Searches the given section alone, so key names need to be unique within a section but not across
// the table. For example, `timeout` is found in `RpcSection` but gives an empty optional for
// `SyncSection`. The returned view borrows from the section passed in: for a table entry it is
// valid throughout the program, but for a SectionDocs built elsewhere it may last no longer than
// that object.
std::optional<std::string_view> key(const SectionDocs& section, std::string_view name) {
  // Taking each pair by reference keeps the returned view tied to the section's own storage and
  // not to a loop copy. The first match wins, so a second text for the same key would be ignored.
  // A plain scan is enough here, as the longest list in the table has four keys.
  for (const auto& k : section.keys)
    if (k.first == name) return k.second;
  // An empty optional tells the caller that the key has no documentation entry, which differs from
  // an entry whose text is empty. Sections with an empty key list always end here, so a flag added
  // to `ExperimentalFeaturesSection` needs its own pair in the table before a text can be found
  // for it.
  return std::nullopt;
}

}  // namespace kirrow_core::config::docs
