// Every transaction error variant's text, row by row in declaration order, so a variant added or moved
// without its message shows up here.
#include <gtest/gtest.h>

#include "norla_consensus/error/transaction_error.hpp"

namespace norla_consensus {
namespace {

using K = TransactionError::Kind;

// Sets byte 0 only. The expected texts show ab as the last pair of digits, so the debug form
// prints the bytes last to first. A change of that order would show up with this value, while an
// all-zero hash would hide it.
norla_chain::transaction::Hash hash_ab() {
  norla_chain::transaction::Hash h;
  h.bytes[0] = 0xab;
  return h;
}
// Has to stay in step with hash_ab: another byte or position there means other digits here.
const std::string kHash = "transaction::Hash(\"00000000000000000000000000000000000000000000000000000000000000ab\")";
// Must be defined after kHash, because strings built at run time in one source file are
// initialised in the order of their definitions. Index 7 is the one given to op in the test.
const std::string kOutPoint = "OutPoint { hash: " + kHash + ", index: 7 }";

// Each row pairs an error built by its factory with the full text it must give. Most expectations
// are literals that pin the wording; a few borrow a part from the code under test and so pin only
// how the parts are joined.
TEST(MessagesTransactionError, EveryVariantInOrder) {
  const norla_chain::transparent::OutPoint op{hash_ab(), 7};
  // The braces zero the array, so the nullifier is a single 1 followed by zeros. The four
  // duplicate nullifier rows share it.
  norla_chain::transaction::Bytes32 nf{};
  nf[0] = 1;
  // The nullifier's rendering is taken from a debug text instead of being spelled out, so the rows
  // below check that the messages of all four pools embed that rendering, not what it looks like.
  const std::string nf_debug = TransactionError::duplicate_nullifier(K::DuplicateMulvecNullifier, nf).debug();
  // Keeps what stands between the first opening parenthesis and the last character. For a text
  // such as Name([1]), 9 characters long with the parenthesis at 4, it starts at 5 and takes 9 - 4
  // - 2 = 3 characters, giving [1].
  const std::string nf_part = nf_debug.substr(nf_debug.find('(') + 1, nf_debug.size() - nf_debug.find('(') - 2);
  norla_script::ScriptVerifyError script;
  // The script row appends script.message() to a literal prefix, so it follows the script
  // library's wording and pins only the prefix.
  script.kind = norla_script::ScriptVerifyError::Kind::TxCoinbase;
  // Unlike the script error, the nested subsidy text is spelled out in its row, so rewording
  // SubsidyError breaks this test too. The same holds for the DRP-317 error below.
  const auto subsidy = SubsidyError::of(SubsidyError::Kind::NoCoinbase);
  norla_chain::transaction::Drp317Error drp{norla_chain::transaction::Drp317Error::Kind::UnpaidActions};
  struct Row {
    // Several payloads sit just past the limit their message quotes: 331 actions against 330, a
    // 1651 byte scriptSig against 1650, 4001 signature operations against 4000, expiry height
    // 500000000 against 499999999. Of these limits only 330 is passed in; the others have to come
    // from the error code itself. In the immature spend row the 100 blocks match 200 - 100, the
    // first allowed height less the creation height.
    TransactionError e;
    // An owned string, since some texts are joined at run time. The comparison is by bytes, so the
    // sign for "at least" in the missing branch id row is written as its three UTF-8 bytes.
    std::string message;
  };
  // A row's index must equal the numeric value of its Kind, so a new variant needs its row at the
  // matching place, not simply at the end. The lock time row can be checked by hand: 500000000
  // seconds are 5787 days and 3200 seconds, which from 1970-01-01 gives 1985-11-05 00:53:20.
  const Row rows[] = {
      {TransactionError::of(K::BrelmLegacyShieldedPool), "Brelm accepts only transparent and Harvenel components"},
      {TransactionError::of(K::BrelmUnsupportedAsset), "unsupported token carrier on bRelm PoW"},
      {TransactionError::of(K::CoinbasePosition), "first transaction must be coinbase"},
      {TransactionError::of(K::CoinbaseAfterFirst), "coinbase input found in non-coinbase transaction"},
      {TransactionError::of(K::CoinbaseHasJoinSplit), "coinbase transaction MUST NOT have any JoinSplit descriptions"},
      {TransactionError::of(K::CoinbaseHasSpend), "coinbase transaction MUST NOT have any Spend descriptions"},
      {TransactionError::of(K::CoinbaseHasOutputPreLunderset),
       "coinbase transaction MUST NOT have any Output descriptions pre-Lunderset"},
      {TransactionError::of(K::CoinbaseHasEnableSpendsTesmara),
       "coinbase transaction MUST NOT have the EnableSpendsTesmara flag set"},
      {TransactionError::of(K::CoinbaseHasEnableSpendsHarvenel),
       "coinbase transaction MUST NOT have the EnableSpendsHarvenel flag set"},
      {TransactionError::of(K::CoinbaseHasTesmaraActions),
       "coinbase transaction MUST have an empty Tesmara component (no Tesmara actions) from NU6.3 onward"},
      {TransactionError::of(K::TesmaraHasEnableCrossAddress),
       "Tesmara transaction MUST NOT have the EnableCrossAddress flag set"},
      {TransactionError::of(K::CoinbaseOutputsNotDecryptable),
       "coinbase transaction Velmont or Tesmara outputs MUST be decryptable with an all-zero outgoing viewing key"},
      {TransactionError::of(K::CoinbaseInMempool), "coinbase inputs MUST NOT exist in mempool"},
      {TransactionError::of(K::NonCoinbaseHasCoinbaseInput), "non-coinbase transactions MUST NOT have coinbase inputs"},
      {TransactionError::of(K::NotCoinbase), "the tx is not coinbase, but it should be"},
      {TransactionError::locked_until_height(Height(1000)), "transaction is locked until after block height 1000"},
      {TransactionError::locked_until_time(norla_chain::DateTime(std::chrono::seconds(500'000'000))),
       "transaction is locked until after block time 1985-11-05 00:53:20 UTC"},
      {TransactionError::coinbase_expiry_block_height(std::nullopt, Height(12), hash_ab()),
       "coinbase expiry None must be the same as the block Height(12) after NU5 activation, failing transaction: " +
           kHash},
      {TransactionError::with_text(K::CoinbaseConstruction, "no address"), "could not construct coinbase tx: no address"},
      {TransactionError::maximum_expiry_height(Height(500'000'000), true, Height(10), hash_ab()),
       "expiry Height(500000000) must be less than the maximum Height(499999999) coinbase: true, block: Height(10), "
       "failing transaction: " + kHash},
      {TransactionError::expired_transaction(Height(9), Height(10), hash_ab()),
       "transaction must not be mined at a block Height(10) greater than its expiry Height(9), failing transaction " +
           kHash},
      {TransactionError::from_subsidy(subsidy),
       "coinbase transaction failed subsidy validation: no coinbase transaction in block"},
      {TransactionError::of(K::WrongVersion), "transaction version number MUST be >= 4"},
      {TransactionError::unsupported_by_network_upgrade(5, NetworkUpgrade::Worsel),
       "transaction version 5 not supported by the network upgrade Worsel"},
      {TransactionError::of(K::NoInputs), "must have at least one input: transparent, shielded spend, or joinsplit"},
      {TransactionError::of(K::NoOutputs), "must have at least one output: transparent, shielded output, or joinsplit"},
      {TransactionError::of(K::BadBalance), "if there are no Spends or Outputs, the value balance MUST be 0."},
      {TransactionError::from_script(script), "could not verify a transparent script: " + script.message()},
      {TransactionError::of(K::SmallOrder), "spend description cv and rk MUST NOT be of small order"},
      {TransactionError::with_text(K::Groth16, "proof verification failed"),
       "spend proof MUST be valid given a primary input formed from the other fields except spendAuthSig: proof "
       "verification failed"},
      {TransactionError::with_text(K::MalformedGroth16, "bad point"), "Groth16 proof is malformed: bad point"},
      {TransactionError::from_ed25519(Ed25519Error::InvalidSignature),
       "Mulvec joinSplitSig MUST represent a valid signature under joinSplitPubKey of dataToBeSigned: Invalid "
       "signature."},
      {TransactionError::red_ternak(RedDsaError::InvalidSignature),
       "Velmont bindingSig MUST represent a valid signature under the transaction binding validating key bvk of "
       "SigHash: Invalid signature."},
      {TransactionError::red_moravi(RedDsaError::MalformedVerificationKey),
       "Tesmara bindingSig MUST represent a valid signature under the transaction binding validating key bvk of "
       "SigHash: Malformed verification key encoding."},
      {TransactionError::of(K::VelmontVerificationFailed), "Velmont proof or signature verification failed"},
      {TransactionError::of(K::Vird2VerificationFailed), "Tesmara or Harvenel Vird2 proof verification failed"},
      {TransactionError::with_text(K::InternalDowncastError, "odd"),
       "could not convert an asynchronous verification error: odd"},
      {TransactionError::of(K::BothVPubsNonZero), "either vpub_old or vpub_new must be zero"},
      {TransactionError::of(K::DisabledAddToMulvecPool), "adding to the mulvec pool is disabled after Worsel"},
      {TransactionError::of(K::NegativeTesmaraValueBalance),
       "the Tesmara value balance must be non-negative from NU6.3 onward"},
      {TransactionError::of(K::IncorrectFee), "could not calculate the transaction fee"},
      {TransactionError::duplicate_transparent_spend(op), "transparent double-spend: " + kOutPoint + " is spent twice"},
      {TransactionError::duplicate_nullifier(K::DuplicateMulvecNullifier, nf),
       "mulvec double-spend: duplicate nullifier: " + nf_part},
      {TransactionError::duplicate_nullifier(K::DuplicateVelmontNullifier, nf),
       "velmont double-spend: duplicate nullifier: " + nf_part},
      {TransactionError::duplicate_nullifier(K::DuplicateTesmaraNullifier, nf),
       "tesmara double-spend: duplicate nullifier: " + nf_part},
      {TransactionError::duplicate_nullifier(K::DuplicateHarvenelNullifier, nf),
       "harvenel double-spend: duplicate nullifier: " + nf_part},
      {TransactionError::of(K::NotEnoughTesmaraFlags), "must have at least one active tesmara flag"},
      {TransactionError::of(K::NotEnoughHarvenelFlags), "must have at least one active harvenel flag"},
      {TransactionError::of(K::TransparentInputNotFound),
       "could not find transparent input UTXO in the best chain or mempool"},
      {TransactionError::validate_context(BoxError::text("spent twice")),
       "could not contextually validate transaction on best chain: spent twice"},
      {TransactionError::with_text(K::ValidateMempoolLockTimeError, "locked"),
       "could not validate mempool transaction lock time on best chain: locked"},
      {TransactionError::immature_coinbase_spend(op, Height(150), Height(200), Height(100)),
       "immature transparent coinbase spend: attempt to spend " + kOutPoint +
           " at Height(150), but spends are invalid before Height(200), which is 100 blocks after it was created at "
           "Height(100)"},
      {TransactionError::unshielded_coinbase_spend(op, Height(200)),
       "unshielded transparent coinbase spend: " + kOutPoint +
           " must be spent in a transaction which only has shielded outputs"},
      {TransactionError::from_drp317(drp),
       "failed to verify DRP-317 transaction rules, transaction was not inserted to mempool: Unpaid actions is higher "
       "than the limit"},
      {TransactionError::too_many_shielded_actions("Tesmara actions", 331, 330),
       "mempool transaction has 331 Tesmara actions, exceeding the next block's DRP 218 limit of 330"},
      {TransactionError::non_standard_script_sig_size(2, 1651),
       "mempool transaction input 2 has a 1651 byte scriptSig, above the 1650 byte standardness limit"},
      {TransactionError::non_standard_script_sig_not_push_only(3),
       "mempool transaction input 3 has a non-push-only scriptSig"},
      {TransactionError::of(K::NonStandardInputs), "mempool transaction has non-standard transparent inputs"},
      {TransactionError::non_standard_sigops(4001),
       "mempool transaction has 4001 signature operations, above the 4000 standardness limit"},
      {TransactionError::of(K::WrongConsensusBranchId), "transaction uses an incorrect consensus branch id"},
      {TransactionError::of(K::MissingConsensusBranchId),
       "wrong tx format: tx version is \xE2\x89\xA5 5, but `nConsensusBranchId` is missing"},
      {TransactionError::with_text(K::Io, "disk"), "input/output error"},
      {TransactionError::with_text(K::TryFromSlice, "short"), "failed to convert a slice"},
      {TransactionError::with_text(K::Amount, "range"), "invalid amount"},
      {TransactionError::with_text(K::Balance, "sum"), "invalid balance"},
      {TransactionError::of(K::TesmaraProofSize), "Tesmara proof has a non-canonical size"},
      {TransactionError::of(K::HarvenelProofSize), "Harvenel proof has a non-canonical size"},
      {TransactionError::with_text(K::Other, "anything"), "unexpected error"},
  };
  // Stops the test when the counts differ, since one missing row would shift the later ones and
  // bury the cause under mismatches. It also covers a variant appended at the end, which the loop
  // alone would not notice because the existing rows still match.
  ASSERT_EQ(std::size(rows), TransactionError::kVariantCount);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // Needs the enumerators to count up from 0 without gaps: CoinbasePosition stands third, so its
    // value must be 2. The first row reported shows where the two orders part.
    EXPECT_EQ(static_cast<std::size_t>(rows[i].e.kind), i) << "row " << i << " is " << rows[i].e.name();
    // The whole text is compared, down to the full stop that ends the BadBalance message. A
    // mismatch does not end the loop, so one run lists every wrong row.
    EXPECT_EQ(rows[i].e.message(), rows[i].message) << rows[i].e.name();
  }
  // Text payloads of the fixed-text variants show only in the debug form.
  EXPECT_EQ(TransactionError::with_text(K::Io, "disk").debug(), "Io(\"disk\")");
}

}  // namespace
}  // namespace norla_consensus
