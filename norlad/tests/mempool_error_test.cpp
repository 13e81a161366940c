// The mempool's refusals: every message text, the debug forms and the wrapped sources.
#include <gtest/gtest.h>

#include "norlad/components/mempool/error.hpp"

using namespace norlad::components::mempool;
using NS = NonStandardTransactionError;
using K = MempoolError::Kind;

// Fixes the exact texts of the mempool's refusals, along with their debug forms, sources and
// equality. The errors are nested: a policy reason can sit directly in a mempool error or inside a
// storage rejection, and the debug form shows that nesting in brackets. The message differs by
// wrapper: a storage rejection appends its reason, while the plain non-standard wrapper hides it
// and gives it up only through its source. Two tables go through the variants, and the last test
// compares errors built separately. A reworded message has to be changed here too.
TEST(MempoolErrorTest, NonStandardMessagesAndDebugForms) {
  struct Row {
    NS e;
    const char* message;
    const char* debug;
  };
  // The pool rows carry a payload besides their kind. The message writes the pool in lower case as
  // part of a sentence, and the debug form writes it capitalised inside brackets, as in
  // RejectedShieldedPool(Velmont).
  const Row rows[] = {
      {NS::of(NS::Kind::IsDust), "transaction is dust", "IsDust"},
      {NS::of(NS::Kind::ScriptSigTooLarge), "transaction scriptSig is too large", "ScriptSigTooLarge"},
      {NS::of(NS::Kind::ScriptSigNotPushOnly), "transaction scriptSig is not push-only", "ScriptSigNotPushOnly"},
      {NS::of(NS::Kind::ScriptPubKeyNonStandard), "transaction scriptPubKey is non-standard", "ScriptPubKeyNonStandard"},
      {NS::of(NS::Kind::BareMultiSig), "transaction has a bare multisig output", "BareMultiSig"},
      {NS::of(NS::Kind::MultiOpReturn), "transaction has multiple OP_RETURN outputs", "MultiOpReturn"},
      {NS::of(NS::Kind::DataCarrierTooLarge), "transaction has an OP_RETURN output that exceeds the size limit",
       "DataCarrierTooLarge"},
      {NS::of(NS::Kind::BrelmBtcInactive), "BTC is not active at the next block height", "BrelmBtcInactive"},
      {NS::of(NS::Kind::TooManySigops), "transaction has too many signature operations", "TooManySigops"},
      {NS::of(NS::Kind::NonStandardInputs), "transaction has non-standard inputs", "NonStandardInputs"},
      {NS::rejected_pool(ShieldedPool::Velmont),
       "transaction uses the velmont pool, which mempool.reject_shielded_pools refuses", "RejectedShieldedPool(Velmont)"},
      {NS::rejected_pool(ShieldedPool::Tesmara),
       "transaction uses the tesmara pool, which mempool.reject_shielded_pools refuses", "RejectedShieldedPool(Tesmara)"},
      {NS::rejected_pool(ShieldedPool::Harvenel),
       "transaction uses the harvenel pool, which mempool.reject_shielded_pools refuses",
       "RejectedShieldedPool(Harvenel)"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.e.message(), r.message);
    EXPECT_EQ(r.e.debug(), r.debug);
    // The reason never shows in the wrapper's message, only in its debug form.
    const auto wrapped = MempoolError::non_standard_transaction(r.e);
    // The same text is expected for every row, so a caller who needs the reason has to ask for the
    // debug form or the source.
    EXPECT_EQ(wrapped.message(), "transaction is non-standard");
    // For dust this gives NonStandardTransaction(IsDust).
    EXPECT_EQ(wrapped.debug(), std::string("NonStandardTransaction(") + r.debug + ")");
    // The source is the full message of the wrapped reason, the one checked on its own above.
    EXPECT_EQ(wrapped.source_message(), std::optional<std::string>(r.message));
  }
}

// A storage rejection's message has three parts: what is refused, until when, and why. The
// prefixes below hold the first two, and each row adds its reason.
TEST(MempoolErrorTest, MempoolErrorMessages) {
  // This prefix stops before the time limit because the limit depends on the reason: a refused
  // pool lasts until the node restarts, while dust or a failed verification lasts until the next
  // chain tip block. The other two prefixes have a fixed limit and include it.
  const std::string exact = "the transaction will be rejected from the mempool until ";
  const std::string tip = "any transaction with the same effects will be rejected from the mempool until the next chain tip block: ";
  const std::string chain = "any transaction with the same effects will be rejected from the mempool until a chain reset: ";
  struct Row {
    MempoolError e;
    // Owned strings, unlike the table above, because these texts are joined from a prefix and a
    // reason at run time.
    std::string message;
    std::string debug;
  };
  // In the failed verification row the error's first string, NoInputs, appears only in the debug
  // form, and the second, the readable text, only in the message. The four rows at the end wrap
  // nothing, so their debug form is the bare kind.
  const Row rows[] = {
      {MempoolError::storage_exact_tip(StorageExactTipError::failed_standard(NS::rejected_pool(ShieldedPool::Tesmara))),
       exact + "this node restarts" + ": " + "transaction did not pass standard validation: " + "transaction uses the " +
           "tesmara" + " pool, which mempool.reject_shielded_pools refuses",
       "StorageExactTip(FailedStandard(RejectedShieldedPool(Tesmara)))"},
      {MempoolError::storage_exact_tip(StorageExactTipError::failed_standard(NS::of(NS::Kind::IsDust))),
       exact + "the next chain tip block: transaction did not pass standard validation: transaction is dust",
       "StorageExactTip(FailedStandard(IsDust))"},
      {MempoolError::storage_exact_tip(
           StorageExactTipError::failed_verification({"NoInputs", "transaction has no inputs", ""})),
       exact + "the next chain tip block: transaction did not pass consensus validation: transaction has no inputs",
       "StorageExactTip(FailedVerification(NoInputs))"},
      {MempoolError::storage_effects_tip(StorageEffectsTipError::SpendConflict),
       tip + "transaction rejected because another transaction in the mempool has already spent some of its inputs",
       "StorageEffectsTip(SpendConflict)"},
      {MempoolError::storage_effects_tip(StorageEffectsTipError::MissingOutput),
       tip + "transaction rejected because it spends missing outputs from another transaction in the mempool",
       "StorageEffectsTip(MissingOutput)"},
      {MempoolError::storage_effects_chain(StorageEffectsChainError::Expired),
       chain + "best chain tip has reached transaction expiry height", "StorageEffectsChain(Expired)"},
      {MempoolError::storage_effects_chain(StorageEffectsChainError::DuplicateSpend),
       chain + "transaction inputs were spent, or nullifiers were revealed, in the best chain",
       "StorageEffectsChain(DuplicateSpend)"},
      {MempoolError::storage_effects_chain(StorageEffectsChainError::Mined),
       chain + "transaction was committed to the best chain", "StorageEffectsChain(Mined)"},
      {MempoolError::storage_effects_chain(StorageEffectsChainError::RandomlyEvicted),
       chain + "transaction evicted from the mempool due to DRP-401 denial of service limits",
       "StorageEffectsChain(RandomlyEvicted)"},
      {MempoolError::of(K::InMempool), "transaction already exists in mempool", "InMempool"},
      {MempoolError::of(K::AlreadyQueued), "transaction dropped because it is already queued for download",
       "AlreadyQueued"},
      {MempoolError::of(K::FullQueue), "transaction dropped because the queue is full", "FullQueue"},
      {MempoolError::of(K::Disabled), "mempool is disabled since synchronization is behind the chain tip", "Disabled"},
  };
  for (const auto& r : rows) {
    // The debug form labels a failure, since many of the messages begin with the same long prefix.
    EXPECT_EQ(r.e.message(), r.message) << r.debug;
    EXPECT_EQ(r.e.debug(), r.debug);
  }
}

TEST(MempoolErrorTest, SourcesAndEquality) {
  // A plain kind wraps no other error, so it has no source at all, which is different from an
  // empty text.
  EXPECT_EQ(MempoolError::of(K::InMempool).source_message(), std::nullopt);
  EXPECT_EQ(MempoolError::of(K::Disabled).source_message(), std::nullopt);
  // The source leaves out the prefix about equal effects and the chain reset, and keeps only the
  // reason.
  EXPECT_EQ(MempoolError::storage_effects_chain(StorageEffectsChainError::Mined).source_message(),
            std::optional<std::string>("transaction was committed to the best chain"));
  // The source goes down one level, not to the innermost error: the text about standard validation
  // is still there in front of the dust reason.
  EXPECT_EQ(MempoolError::storage_exact_tip(StorageExactTipError::failed_standard(NS::of(NS::Kind::IsDust)))
                .source_message(),
            std::optional<std::string>("transaction did not pass standard validation: transaction is dust"));

  // Compared by variant and payload.
  EXPECT_EQ(NS::rejected_pool(ShieldedPool::Tesmara), NS::rejected_pool(ShieldedPool::Tesmara));
  // Both have the same kind and differ only in the pool, so comparing kinds alone would wrongly
  // make them equal.
  EXPECT_NE(NS::rejected_pool(ShieldedPool::Tesmara), NS::rejected_pool(ShieldedPool::Velmont));
  // Here the outer variant is the same and the wrapped reason differs, so equality has to reach
  // into the payload.
  EXPECT_NE(MempoolError::storage_effects_tip(StorageEffectsTipError::SpendConflict),
            MempoolError::storage_effects_tip(StorageEffectsTipError::MissingOutput));
  EXPECT_NE(MempoolError::of(K::InMempool), MempoolError::of(K::FullQueue));
  // The two errors are built separately, so they must compare by value.
  EXPECT_EQ(MempoolError::non_standard_transaction(NS::of(NS::Kind::IsDust)),
            MempoolError::non_standard_transaction(NS::of(NS::Kind::IsDust)));
}
