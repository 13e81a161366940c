// Texts, debug forms and misbehaviour scores of the consensus error types.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "norla_consensus/error/block_error.hpp"
#include "norla_consensus/error/checkpoint_error.hpp"
#include "norla_consensus/error/neighbour_text.hpp"
#include "norla_consensus/error/transaction_error.hpp"

namespace nc = norla_consensus;
using nc::BlockError;
using nc::CheckpointProgress;
using nc::Height;
using nc::RouterError;
using nc::TransactionError;
using nc::VerifyBlockError;
using nc::VerifyCheckpointError;
using TK = TransactionError::Kind;

namespace {

// Only byte 0 is set, and the expected strings rely on the other bytes being zero. The debug text
// prints the bytes in reverse order, so the ab of tx_hash(0xab) appears as the last two hex
// digits.
norla_chain::transaction::Hash tx_hash(std::uint8_t first) {
  norla_chain::transaction::Hash h;
  h.bytes[0] = first;
  return h;
}
// Same pattern for the block hash type, whose debug text has its own prefix. The tests here pass
// 0xcd, plus 0xab where a second, different hash is needed.
nc::BlockHash block_hash(std::uint8_t first) {
  nc::BlockHash h;
  h.bytes[0] = first;
  return h;
}
// Has to match tx_hash(0xab) exactly: 62 zeros for bytes 31 down to 1, then ab for byte 0.
// Changing the byte used in the table rows means changing this text too.
const std::string kTxHashDebug =
    "transaction::Hash(\"00000000000000000000000000000000000000000000000000000000000000ab\")";
// Text of block_hash(0xcd). The block and checkpoint tables build both messages and debug forms
// from it, so a change in the hash format shows up in many rows at once.
const std::string kBlockHashDebug =
    "block::Hash(\"00000000000000000000000000000000000000000000000000000000000000cd\")";

// One table row: an error from its factory and what its accessors must return. The brace lists
// fill the members by position, and message and debug are both strings, so swapping those two
// would still compile.
struct TxCase {
  TransactionError error;
  std::string message;
  std::string debug;  // empty: not checked
  // Compared for each row. Unlike an empty debug, a 0 here is a real expectation and not a way to
  // skip the check.
  std::uint32_t score;
};

}  // namespace

TEST(ErrorTransaction, MessagesDebugFormsAndScores) {
  // Outpoint shared by the spend rows. Its debug text embeds kTxHashDebug, so those rows also
  // check how a nested structure is printed inside a message.
  norla_chain::transparent::OutPoint op{tx_hash(0xab), 3};
  const std::string op_debug = "OutPoint { hash: " + kTxHashDebug + ", index: 3 }";
  // Some numbers in the texts are not passed to the factory and so come from the error itself: the
  // maximum 499999999 for expiry 500000000, the 1650 byte limit for size 1651, and the limit of
  // 4000 for 4001 sigops. Each of those inputs lies one above its limit. The immature spend adds
  // up as well: created at 10, plus 100 blocks, gives the minimum 110, and the spend at 50 is
  // below it. Io and Other keep their text in the debug form but leave it out of the message.
  const TxCase cases[] = {
      {TransactionError::of(TK::BrelmLegacyShieldedPool), "Brelm accepts only transparent and Harvenel components",
       "BrelmLegacyShieldedPool", 0},
      {TransactionError::of(TK::BrelmUnsupportedAsset), "unsupported token carrier on bRelm PoW", "", 0},
      {TransactionError::of(TK::CoinbaseInMempool), "coinbase inputs MUST NOT exist in mempool", "CoinbaseInMempool",
       100},
      {TransactionError::of(TK::NotCoinbase), "the tx is not coinbase, but it should be", "", 0},
      {TransactionError::locked_until_height(Height(10)), "transaction is locked until after block height 10",
       "LockedUntilAfterBlockHeight(Height(10))", 100},
      {TransactionError::locked_until_time(norla_chain::datetime_from_unix(1231006505)),
       "transaction is locked until after block time 2009-01-03 18:15:05 UTC", "", 100},
      {TransactionError::coinbase_expiry_block_height(std::nullopt, Height(7), tx_hash(0xab)),
       "coinbase expiry None must be the same as the block Height(7) after NU5 activation, failing transaction: " +
           kTxHashDebug,
       "CoinbaseExpiryBlockHeight { expiry_height: None, block_height: Height(7), transaction_hash: " + kTxHashDebug +
           " }",
       100},
      {TransactionError::coinbase_expiry_block_height(Height(6), Height(7), tx_hash(0xab)),
       "coinbase expiry Some(Height(6)) must be the same as the block Height(7) after NU5 activation, failing "
       "transaction: " +
           kTxHashDebug,
       "", 100},
      {TransactionError::maximum_expiry_height(Height(500000000), true, Height(10), tx_hash(0xab)),
       "expiry Height(500000000) must be less than the maximum Height(499999999) coinbase: true, block: Height(10), "
       "failing transaction: " +
           kTxHashDebug,
       "MaximumExpiryHeight { expiry_height: Height(500000000), is_coinbase: true, block_height: Height(10), "
       "transaction_hash: " +
           kTxHashDebug + " }",
       0},
      {TransactionError::expired_transaction(Height(5), Height(9), tx_hash(0xab)),
       "transaction must not be mined at a block Height(9) greater than its expiry Height(5), failing transaction " +
           kTxHashDebug,
       "", 0},
      {TransactionError::from_subsidy(nc::SubsidyError::of(nc::SubsidyError::Kind::InvalidMinerFees)),
       "coinbase transaction failed subsidy validation: miner fees are invalid", "Subsidy(InvalidMinerFees)", 100},
      {TransactionError::of(TK::WrongVersion), "transaction version number MUST be >= 4", "WrongVersion", 100},
      {TransactionError::unsupported_by_network_upgrade(4, nc::NetworkUpgrade::Nu7),
       "transaction version 4 not supported by the network upgrade Nu7", "UnsupportedByNetworkUpgrade(4, Nu7)", 0},
      {TransactionError::of(TK::NoInputs), "must have at least one input: transparent, shielded spend, or joinsplit",
       "", 100},
      {TransactionError::of(TK::BadBalance), "if there are no Spends or Outputs, the value balance MUST be 0.", "",
       100},
      {TransactionError::with_text(TK::Groth16, "bad"),
       "spend proof MUST be valid given a primary input formed from the other fields except spendAuthSig: bad",
       "Groth16(\"bad\")", 100},
      {TransactionError::from_ed25519(nc::Ed25519Error::InvalidSignature),
       "Mulvec joinSplitSig MUST represent a valid signature under joinSplitPubKey of dataToBeSigned: Invalid "
       "signature.",
       "Ed25519(InvalidSignature)", 100},
      {TransactionError::red_ternak(nc::RedDsaError::MalformedVerificationKey),
       "Velmont bindingSig MUST represent a valid signature under the transaction binding validating key bvk of "
       "SigHash: Malformed verification key encoding.",
       "RedTernak(MalformedVerificationKey)", 100},
      {TransactionError::red_moravi(nc::RedDsaError::InvalidSignature),
       "Tesmara bindingSig MUST represent a valid signature under the transaction binding validating key bvk of "
       "SigHash: Invalid signature.",
       "", 100},
      {TransactionError::with_text(TK::InternalDowncastError, "x"),
       "could not convert an asynchronous verification error: x", "", 0},
      {TransactionError::duplicate_transparent_spend(op), "transparent double-spend: " + op_debug + " is spent twice",
       "DuplicateTransparentSpend(" + op_debug + ")", 0},
      {TransactionError::of(TK::TransparentInputNotFound),
       "could not find transparent input UTXO in the best chain or mempool", "", 0},
      {TransactionError::validate_context(nc::BoxError::text("note anchor missing")),
       "could not contextually validate transaction on best chain: note anchor missing", "", 0},
      {TransactionError::with_text(TK::ValidateMempoolLockTimeError, "timed out"),
       "could not validate mempool transaction lock time on best chain: timed out", "", 0},
      {TransactionError::immature_coinbase_spend(op, Height(50), Height(110), Height(10)),
       "immature transparent coinbase spend: attempt to spend " + op_debug +
           " at Height(50), but spends are invalid before Height(110), which is 100 blocks after it was created at "
           "Height(10)",
       "ImmatureTransparentCoinbaseSpend { outpoint: " + op_debug +
           ", spend_height: Height(50), min_spend_height: Height(110), created_height: Height(10) }",
       100},
      {TransactionError::unshielded_coinbase_spend(op, Height(110)),
       "unshielded transparent coinbase spend: " + op_debug +
           " must be spent in a transaction which only has shielded outputs",
       "", 100},
      {TransactionError::from_drp317({nc::Drp317Error::Kind::UnpaidActions}),
       "failed to verify DRP-317 transaction rules, transaction was not inserted to mempool: Unpaid actions is higher "
       "than the limit",
       "Drp317(UnpaidActions)", 0},
      {TransactionError::too_many_shielded_actions("Tesmara actions", 331, 330),
       "mempool transaction has 331 Tesmara actions, exceeding the next block's DRP 218 limit of 330",
       "TooManyShieldedActions { pool: \"Tesmara actions\", count: 331, limit: 330 }", 0},
      {TransactionError::non_standard_script_sig_size(2, 1651),
       "mempool transaction input 2 has a 1651 byte scriptSig, above the 1650 byte standardness limit",
       "NonStandardScriptSigSize { input_index: 2, size: 1651 }", 0},
      {TransactionError::non_standard_script_sig_not_push_only(1),
       "mempool transaction input 1 has a non-push-only scriptSig", "", 0},
      {TransactionError::non_standard_sigops(4001),
       "mempool transaction has 4001 signature operations, above the 4000 standardness limit",
       "NonStandardSigops { sigops: 4001 }", 0},
      {TransactionError::of(TK::MissingConsensusBranchId),
       "wrong tx format: tx version is \xE2\x89\xA5 5, but `nConsensusBranchId` is missing", "", 100},
      {TransactionError::with_text(TK::Io, "disk"), "input/output error", "Io(\"disk\")", 0},
      {TransactionError::with_text(TK::Other, "boom"), "unexpected error", "Other(\"boom\")", 0},
      {TransactionError::of(TK::TesmaraProofSize), "Tesmara proof has a non-canonical size", "", 100},
      {TransactionError::of(TK::HarvenelProofSize), "Harvenel proof has a non-canonical size", "", 100},
  };
  for (const auto& c : cases) {
    // Adds the variant name to failures reported in this iteration. Without it a mismatch would
    // point only at the shared check and not at the row.
    SCOPED_TRACE(c.error.name());
    // The checks are non-fatal, so the loop goes on after a mismatch and one run reports all the
    // rows that differ.
    EXPECT_EQ(c.error.message(), c.message);
    if (!c.debug.empty()) {
      EXPECT_EQ(c.error.debug(), c.debug);
    }
    EXPECT_EQ(c.error.misbehaviour_score(), c.score);
  }
}

// Sweeps the whole enum instead of chosen rows. Each pass raises exactly one counter, so the
// totals also fix the number of variants at 41 + 27 = 68. Adding a variant makes one total fail
// until its score is accounted for here.
TEST(ErrorTransaction, ScoresSplitFortyOneAndTwentySeven) {
  int hundred = 0, zero = 0;
  std::set<std::string> names;
  // The index is cast straight to Kind, so the enumerators have to run from 0 to kVariantCount - 1
  // without gaps.
  for (std::size_t i = 0; i < TransactionError::kVariantCount; ++i) {
    // Only the kind is supplied, even for variants that normally carry heights, hashes or a
    // wrapped error. The name and the score must therefore be available without that payload.
    const auto e = TransactionError::of(static_cast<TK>(i));
    names.insert(e.name());
    (e.misbehaviour_score() == 100 ? hundred : zero)++;
  }
  // A score of exactly 100 is counted in hundred and any other value in zero. The exact zeros are
  // compared in the table test, for the variants listed there.
  EXPECT_EQ(hundred, 41);
  EXPECT_EQ(zero, 27);
  // The set drops repeats, so two variants sharing a name would leave it smaller than the variant
  // count.
  EXPECT_EQ(names.size(), TransactionError::kVariantCount);
  // Uniqueness alone would accept names shifted by one position. This ties one enumerator to its
  // own name.
  EXPECT_EQ(std::string(TransactionError::of(TK::Other).name()), "Other");
}

// Naming a cause in message() and exposing it as a source are separate things. The signature and
// subsidy errors below do both, while the other two only put the cause into their text.
TEST(ErrorTransaction, SourcesOnlyForWrappedErrorVariants) {
  EXPECT_EQ(TransactionError::from_ed25519(nc::Ed25519Error::InvalidSignature).source_message(),
            std::optional<std::string>("Invalid signature."));
  // The table shows that the inner text does appear in message() for this variant, yet no source
  // is reported. Code that follows sources finds nothing here and has to rely on the message.
  EXPECT_FALSE(TransactionError::red_ternak(nc::RedDsaError::InvalidSignature).source_message());
  EXPECT_FALSE(TransactionError::validate_context(nc::BoxError::text("x")).source_message());
  // The source is the inner text alone, without the "coinbase transaction failed subsidy
  // validation: " prefix that message() puts before it.
  EXPECT_EQ(TransactionError::from_subsidy(nc::SubsidyError::of(nc::SubsidyError::Kind::Overflow)).source_message(),
            std::optional<std::string>("addition of amounts overflowed"));
}

TEST(ErrorTransaction, CloneKeepsWrappedErrors) {
  // A default-constructed ScriptVerifyError has the kind ScriptInvalid, as the debug text below
  // shows.
  auto a = TransactionError::from_script(norla_script::ScriptVerifyError{});
  // The copy has to bring the wrapped script error with it, since both texts read from b are built
  // from that inner error.
  TransactionError b = a;
  EXPECT_EQ(b.message(), "could not verify a transparent script: script verification failed");
  EXPECT_EQ(b.debug(), "Script(ScriptInvalid)");
}

TEST(ErrorSubsidyScript, WrappedTexts) {
  using SK = nc::SubsidyError::Kind;
  // The factory sets only the kind, and for Other the text lives in a separate field, so it is
  // filled in afterwards. The message is then that field with nothing added.
  auto other = nc::SubsidyError::of(SK::Other);
  other.other = "abc";
  EXPECT_EQ(other.message(), "abc");
  // Wrapping the same error adds the transaction-level prefix and keeps abc unchanged at the end.
  EXPECT_EQ(TransactionError::from_subsidy(other).message(), "coinbase transaction failed subsidy validation: abc");
  EXPECT_EQ(nc::SubsidyError::of(SK::InvalidAmount).message(), "invalid amount");
  // This kind reads the height field. It is assigned as the plain number 12 but must be printed in
  // the typed form Height(12).
  auto parent = nc::SubsidyError::of(SK::ParentChainValuePoolsRequired);
  parent.height = 12;
  EXPECT_EQ(nc::subsidy_error_message(parent),
            "the block subsidy at height Height(12) depends on the chain value pools after its parent block");

  norla_script::ScriptVerifyError sv;
  // With the kind Interpreter the component and error fields both matter: the message joins
  // "PubKey script failed: " with the sentence for CleanStack, while the debug form prints the
  // bare enumerator names.
  sv.kind = norla_script::ScriptVerifyError::Kind::Interpreter;
  sv.component = dravo_script::ScriptComponent::PubKey;
  sv.error = dravo_script::ScriptError::make(dravo_script::ScriptError::Kind::CleanStack);
  EXPECT_EQ(sv.message(), "PubKey script failed: clean stack requirement not met");
  EXPECT_EQ(nc::script_verify_error_debug(sv), "Interpreter { component: PubKey, error: CleanStack }");
}

TEST(ErrorBlock, MessagesAndDebugForms) {
  const auto h = block_hash(0xcd);
  // The expected texts are built from this value's own debug form, so they follow the network
  // limit instead of repeating its digits.
  const auto limit = norla_chain::work::mainnet_target_difficulty_limit();
  struct Case {
    BlockError error;
    std::string message;
    // Empty leaves the debug form unchecked, as in TxCase.
    std::string debug;
  };
  // The first row shows a wrapped cause that is missing from the message but present in the debug
  // form. 0x80000000 is 2147483648, one past the maximum 2147483647, and must print as an unsigned
  // number, not a negative one. The sigops factory receives only the count 20001, so the 20000 in
  // the text comes from the error itself. The difficulty rows pass the same limit as threshold and
  // as limit: the factories only record values and do not compare them.
  const Case cases[] = {
      {BlockError::from_transaction(TransactionError::of(TK::CoinbasePosition)), "block contains invalid transactions",
       "Transaction(CoinbasePosition)"},
      {BlockError::of(BlockError::Kind::NoTransactions), "block has no transactions", "NoTransactions"},
      {BlockError::bad_merkle_root({}, {}), "block has mismatched merkle root", ""},
      {BlockError::of(BlockError::Kind::DuplicateTransaction), "block contains duplicate transactions", ""},
      {BlockError::already_in_chain(h, nc::KnownBlockLocation::BestChain),
       "block " + kBlockHashDebug + " is already in present in the state BestChain",
       "AlreadyInChain(" + kBlockHashDebug + ", BestChain)"},
      {BlockError::missing_height(h), "invalid block " + kBlockHashDebug + ": missing block height", ""},
      {BlockError::max_height_exceeded(Height(0x80000000u), h, Height(2147483647)),
       "invalid block height Height(2147483648) in " + kBlockHashDebug +
           ": greater than the maximum height Height(2147483647)",
       ""},
      {BlockError::invalid_difficulty(Height(3), h), "invalid difficulty threshold in block header Height(3) " +
                                                          kBlockHashDebug,
       ""},
      {BlockError::target_difficulty_limit(Height(3), h, limit, norla_chain::parameters::Network::mainnet(), limit),
       "block Height(3) has a difficulty threshold " + limit.debug() + " that is easier than the Mainnet difficulty "
       "limit " + limit.debug() + ", hash: " + kBlockHashDebug,
       ""},
      {BlockError::difficulty_filter(Height(3), h, limit, norla_chain::parameters::Network::mainnet()),
       "block Height(3) on Mainnet has a hash " + kBlockHashDebug + " that is easier than its difficulty threshold " +
           limit.debug(),
       ""},
      {BlockError::of(BlockError::Kind::WrongTransactionConsensusBranchId),
       "transaction has wrong consensus branch id for block network upgrade", ""},
      {BlockError::too_many_shielded_actions(Height(9), h, "Tesmara actions", 331, 330),
       "block Height(9) " + kBlockHashDebug + " has 331 Tesmara actions, but the limit is 330",
       "TooManyShieldedActions { height: Height(9), hash: " + kBlockHashDebug +
           ", pool: \"Tesmara actions\", count: 331, limit: 330 }"},
      {BlockError::too_many_sigops(Height(9), h, 20001),
       "block Height(9) " + kBlockHashDebug + " has 20001 legacy transparent signature operations, but the limit is "
       "20000",
       "TooManyTransparentSignatureOperations { height: Height(9), hash: " + kBlockHashDebug + ", sigops: 20001 }"},
      {BlockError::other("funding stream mismatch"), "unexpected error occurred: funding stream mismatch",
       "Other(\"funding stream mismatch\")"},
  };
  for (const auto& c : cases) {
    // The two difficulty rows differ mainly in their wording, so the variant name in the trace is
    // the quickest way to tell which one failed.
    SCOPED_TRACE(c.error.name());
    EXPECT_EQ(c.error.message(), c.message);
    if (!c.debug.empty()) {
      EXPECT_EQ(c.error.debug(), c.debug);
    }
  }
}

// Follows errors through the layers: a BlockError or TransactionError inside a VerifyBlockError,
// and that inside a RouterError. Some layers hand the inner message on unchanged and others put a
// prefix before it, so each combination is written out in full.
TEST(ErrorBlock, VerifyAndRouterWrapping) {
  const auto h = block_hash(0xcd);
  // VerifyBlockError puts the bare hex digits into its depth and state service messages, unlike
  // BlockError, which prints the block::Hash("...") debug form.
  const std::string hex = h.to_string();
  struct Case {
    VerifyBlockError error;
    std::string message;
  };
  // from_block returns the inner message as it is, while commit, validate_proposal,
  // from_transaction and from_subsidy put their own words before it. The depth message names only
  // the block: its cause, "closed", does not appear.
  const Case cases[] = {
      {VerifyBlockError::depth(nc::BoxError::text("closed"), h),
       "unable to verify depth for block " + hex + " from chain state during block verification"},
      {VerifyBlockError::from_block(BlockError::of(BlockError::Kind::NoTransactions)), "block has no transactions"},
      {VerifyBlockError::from_equihash({}), "invalid equihash solution for BlockHeader"},
      {VerifyBlockError::commit(nc::BoxError::text("dup")), "unable to commit block after semantic verification: dup"},
      {VerifyBlockError::validate_proposal(nc::BoxError::text("block proposals must be above checkpoint height")),
       "unable to validate block proposal: failed semantic verification (proof of work is not checked for "
       "proposals): block proposals must be above checkpoint height"},
      {VerifyBlockError::from_transaction(TransactionError::of(TK::IncorrectFee)),
       "invalid transaction: could not calculate the transaction fee"},
      {VerifyBlockError::from_subsidy(nc::SubsidyError::of(nc::SubsidyError::Kind::NoCoinbase)),
       "invalid block subsidy: no coinbase transaction in block"},
      {VerifyBlockError::state_service(nc::BoxError::text("gone"), h), "state service error for block " + hex +
                                                                           ": gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.name());
    EXPECT_EQ(c.error.message(), c.message);
  }
  // Two wrappers surround NoTransactions, but the message carries just the router's prefix because
  // the middle layer adds none. The debug form shows both: the outer Block belongs to RouterError
  // and the inner one to VerifyBlockError.
  const auto r = RouterError::from_block(VerifyBlockError::from_block(BlockError::of(BlockError::Kind::NoTransactions)));
  EXPECT_EQ(r.message(), "block could not be full-verified due to: block has no transactions");
  EXPECT_EQ(r.debug(), "Block { source: Block { source: NoTransactions } }");
  const auto c = RouterError::from_checkpoint(VerifyCheckpointError::of(VerifyCheckpointError::Kind::Finished));
  EXPECT_EQ(c.message(),
            "block could not be checkpointed due to: checkpoint request after the final checkpoint has been verified");
  // A wrapped block time error shows its own debug form, not its message.
  norla_chain::block::BlockTimeError late;
  // Only the height and hash are set. The remaining fields keep their defaults, so the
  // expectations are taken from late itself and not spelled out.
  late.height = Height(7);
  late.hash = h;
  const auto time = VerifyBlockError::from_time(late);
  EXPECT_EQ(time.message(), late.message());
  EXPECT_EQ(time.debug(), "Time(" + late.debug() + ")");
  // The comparison above would hold whatever late.debug() returned, so this pins how the text
  // starts. The streamed value shows the actual text if the check fails.
  EXPECT_TRUE(time.debug().starts_with("Time(InvalidBlockTime(")) << time.debug();
  // The TransactionError sits two layers deep here. The accessor has to look through the
  // BlockError to reach it.
  const auto in_block =
      VerifyBlockError::from_block(BlockError::from_transaction(TransactionError::of(TK::NoOutputs)));
  // A fatal check, because the next line dereferences the pointer.
  ASSERT_NE(in_block.transaction_error(), nullptr);
  EXPECT_EQ(in_block.transaction_error()->kind, TK::NoOutputs);
}

TEST(ErrorCheckpoint, MessagesAndDebugForms) {
  using CK = VerifyCheckpointError::Kind;
  const auto h = block_hash(0xcd);
  struct Case {
    VerifyCheckpointError error;
    std::string message;
    // Empty again means that only the message is compared.
    std::string debug;
  };
  // The argument order shows in the texts: too_high takes the block's height before the maximum,
  // already_verified the height before the tip, and unexpected_side_chain the expected hash before
  // the found one. The different hashes cd and ab would expose a swap. The boxed commit error and
  // from_verify_block show the inner text without a prefix, while from_subsidy adds one.
  const Case cases[] = {
      {VerifyCheckpointError::of(CK::Finished), "checkpoint request after the final checkpoint has been verified",
       "Finished"},
      {VerifyCheckpointError::too_high(Height(10), Height(5)),
       "block at Height(10) is higher than the maximum checkpoint Height(5)",
       "TooHigh { height: Height(10), max_height: Height(5) }"},
      {VerifyCheckpointError::already_verified(Height(3), Height(4)),
       "block Height(3) is less than or equal to the verified tip Height(4)", ""},
      {VerifyCheckpointError::newer_request(Height(3), h),
       "rejected older of duplicate verification requests for block at Height(3) " + kBlockHashDebug,
       "NewerRequest { height: Height(3), hash: " + kBlockHashDebug + " }"},
      {VerifyCheckpointError::coinbase_height(h), "the block " + kBlockHashDebug + " does not have a coinbase height",
       ""},
      {VerifyCheckpointError::of(CK::DuplicateTransaction), "duplicate transactions in block", ""},
      {VerifyCheckpointError::of(CK::Dropped), "checkpoint verifier was dropped", ""},
      {VerifyCheckpointError::commit_checkpoint_verified(nc::BoxError::text("could not commit checkpoint-verified block")),
       "could not commit checkpoint-verified block", ""},
      {VerifyCheckpointError::from_verify_block(VerifyBlockError::from_equihash({})),
       "invalid equihash solution for BlockHeader", ""},
      {VerifyCheckpointError::from_subsidy(nc::SubsidyError::of(nc::SubsidyError::Kind::Underflow)),
       "invalid block subsidy: subtraction of amounts underflowed", ""},
      {VerifyCheckpointError::of(CK::QueuedLimit),
       "checkpoint retained-owner, queue memory, or per-height capacity is full", "QueuedLimit"},
      {VerifyCheckpointError::unexpected_side_chain(h, block_hash(0xab)),
       "the block hash does not match the chained checkpoint hash, expected " + kBlockHashDebug + " found " +
           "block::Hash(\"00000000000000000000000000000000000000000000000000000000000000ab\")",
       ""},
      {VerifyCheckpointError::of(CK::ShuttingDown), "norla is shutting down", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.name());
    EXPECT_EQ(c.error.message(), c.message);
    if (!c.debug.empty()) {
      EXPECT_EQ(c.error.debug(), c.debug);
    }
  }
}

TEST(ErrorCheckpoint, ProgressOrder) {
  const auto before = CheckpointProgress::before_genesis();
  const auto tip7 = CheckpointProgress::initial_tip(Height(7));
  // Same height as tip7 but a different kind, which sets up the equivalence checks below.
  const auto prev7 = CheckpointProgress::previous_checkpoint(Height(7));
  const auto prev8 = CheckpointProgress::previous_checkpoint(Height(8));
  const auto fin = CheckpointProgress::final_checkpoint();
  EXPECT_TRUE(tip7 > before);
  // Progress of different kinds is ordered by height, so an initial tip at 7 comes before a
  // checkpoint at 8.
  EXPECT_TRUE(tip7 < prev8);
  // The two share a position, so the ordering calls them equivalent, yet == tells them apart by
  // kind. Anything that relies on < alone, such as a std::set, would treat them as one element.
  EXPECT_TRUE((tip7 <=> prev7) == 0);
  EXPECT_FALSE(tip7 == prev7);
  // The final checkpoint ranks above even the highest possible height, so its place cannot come
  // from comparing heights.
  EXPECT_TRUE(fin > CheckpointProgress::previous_checkpoint(Height::MAX));
  EXPECT_TRUE((fin <=> fin) == 0);
  EXPECT_EQ(tip7.debug(), "InitialTip(Height(7))");
  EXPECT_EQ(before.debug(), "BeforeGenesis");
}

TEST(ErrorNeighbour, DownloadTaskAndRedDsaTexts) {
  // One object passes through three kinds, and fields set for an earlier kind stay filled. The
  // message must follow kind alone: by the time it is Cancelled, invalid and error both still hold
  // values.
  nc::TransactionDownloadVerifyError e;
  e.kind = nc::TransactionDownloadVerifyError::Kind::Invalid;
  e.invalid = std::make_shared<const TransactionError>(TransactionError::of(TK::CoinbaseInMempool));
  EXPECT_EQ(e.message(), "transaction did not pass consensus validation: coinbase inputs MUST NOT exist in mempool");
  e.kind = nc::TransactionDownloadVerifyError::Kind::StateError;
  e.error = std::make_shared<const nc::BoxError>(nc::BoxError::text("busy"));
  EXPECT_EQ(e.message(), "error in state service: busy");
  e.kind = nc::TransactionDownloadVerifyError::Kind::Cancelled;
  EXPECT_EQ(e.message(), "transaction download / verification was cancelled");
  // The function returns a C string, so the characters are compared and not the pointers.
  EXPECT_STREQ(nc::tip_follower_error_message(nc::TipFollowerError::PermanentPeerSetFailure),
               "permanent peer set failure");
  // 64 hex digits cover the 32 bytes of each value-initialised field, so the zeros are printed in
  // full and not shortened.
  const std::string zeros(64, '0');
  EXPECT_EQ(nc::reddsa_signature_debug({}, {}),
            "Signature { r_bytes: \"" + zeros + "\", s_bytes: \"" + zeros + "\" }");
  EXPECT_EQ(nc::reddsa_verification_key_debug({}), "VerificationKey(VerificationKeyBytes { bytes: \"" + zeros + "\" })");
}

TEST(ErrorBox, DowncastAndTexts) {
  // The box keeps the concrete type of what it was given, which is what lets downcast recover it
  // and lets the texts below come from the TransactionError.
  auto b = nc::BoxError::from(TransactionError::of(TK::NoInputs));
  ASSERT_NE(b.downcast<TransactionError>(), nullptr);
  // Asking for a type other than the stored one yields null, so callers can test several types in
  // turn.
  EXPECT_EQ(b.downcast<nc::TextError>(), nullptr);
  EXPECT_EQ(b.message(), "must have at least one input: transparent, shielded spend, or joinsplit");
  EXPECT_EQ(b.debug(), "NoInputs");
  // A text box prints its debug form in quotes, so the expected string is three characters long: a
  // quote, x and a quote.
  EXPECT_EQ(nc::BoxError::text("x").debug(), "\"x\"");
}
