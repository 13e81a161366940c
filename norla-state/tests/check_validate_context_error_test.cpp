// Every contextual validation error's message, from one table, and the error-source rule.
#include <gtest/gtest.h>

#include "norla_state/service/check/validate_context_error.hpp"

namespace {

using norla_state::UtxoWaitError;
using norla_state::ValidateContextError;
using E = ValidateContextError;
using K = E::Kind;
using norla_chain::block::Height;

// Each row pairs an error made by its factory with the whole text expected from message(), so a
// changed word, comma, line break or argument order fails that row. Parts rendered by another
// type, such as an outpoint or an amount error, are taken from that type's own debug(), message()
// or to_string(), which leaves this table to pin the wording around them.
TEST(CheckValidateContextError, EveryMessageFromATable) {
  norla_chain::block::Hash bh;
  bh.bytes[0] = 0xab;  // shown reversed: last display byte
  norla_chain::transparent::OutPoint op{norla_chain::transaction::Hash{{1}}, 3};
  // Starts with byte 2 where the outpoint's hash starts with 1, so a message that printed the
  // wrong hash would not match by accident.
  norla_chain::transaction::Hash txh{{2}};
  const std::array<std::uint8_t, 32> nf{0xcd};
  // Nullifiers and anchors are printed in stored byte order, unlike the block hash above: byte 0
  // comes first, then 31 zero bytes as 62 digits, 64 digits in total.
  const std::string nf_hex = "cd" + std::string(62, '0');
  const auto t0 = norla_chain::datetime_from_unix(1'700'000'000);
  // 5400 seconds after t0, which is 90 minutes: 22:13:20 becomes 23:43:20, the two times that the
  // time_too_late row spells out.
  const auto t1 = norla_chain::datetime_from_unix(1'700'005'400);
  const auto amount_error = norla_chain::AmountError::constraint(-5, 0, 2'100'000'000'000'000);
  // Wraps the same amount error, so the value balance rows check the nested rendering while the
  // remaining-value rows use the plain one.
  const auto vb_error = norla_chain::ValueBalanceError::pool(2, amount_error);
  const std::string bh_display = bh.to_string();
  // Checks the fixture before the rows rely on it. A hash prints as 64 digits, so offset 62 holds
  // the last two, where byte 0 must appear.
  ASSERT_EQ(bh_display.substr(62), "ab");

  // The rows below are filled in by position, so the error has to stay ahead of its message.
  struct Case {
    E error;
    std::string message;
  };
  // The time_too_early row passes one time twice because equality already counts as too early. In
  // the immature spend row the heights agree with the text: 1000 + 100 = 1100, and the spend at
  // 1050 comes before that. The anchor rows tell a missing height or index, printed as None, from
  // a present one, printed as Some(...); index 0 is present and must print as Some(0).
  const std::vector<Case> cases = {
      {E::brelm_btc("BTC SPV v2: no header"), "Brelm BTC: BTC SPV v2: no header"},
      {E::block_previously_invalidated(bh), "block hash " + bh_display + " was previously invalidated"},
      {E::not_ready_to_be_committed(), "block parent not found in any chain, or not enough blocks in chain"},
      {E::orphaned_block(Height(5), Height(9)),
       "block height Height(5) is lower than the current finalized height Height(9)"},
      {E::non_sequential_block(Height(7), Height(5)),
       "block height Height(7) is not one greater than its parent block's height Height(5)"},
      {E::non_sequential_finalized_child(Height(7), Height(5)),
       "block height Height(7) is not one greater than its finalized parent block's height Height(5)"},
      {E::time_too_early(t0, t0),
       "block time 2023-11-14 22:13:20 UTC is less than or equal to the median-time-past for the block "
       "2023-11-14 22:13:20 UTC"},
      {E::time_too_late(t1, t0),
       "block time 2023-11-14 23:43:20 UTC is greater than the median-time-past for the block plus 90 minutes "
       "2023-11-14 22:13:20 UTC"},
      {E::invalid_difficulty_threshold(norla_chain::work::CompactDifficulty(0x1f07ffff),
                                       norla_chain::work::CompactDifficulty(0x200f0f0f)),
       "block difficulty threshold " + norla_chain::work::CompactDifficulty(0x1f07ffff).debug() +
           " is not equal to the expected difficulty for the block " +
           norla_chain::work::CompactDifficulty(0x200f0f0f).debug()},
      {E::duplicate_transparent_spend(op, norla_state::kSameBlock),
       "transparent double-spend: " + op.debug() + " is spent twice in the same block"},
      {E::duplicate_transparent_spend(op, norla_state::kNonFinalizedChain),
       "transparent double-spend: " + op.debug() + " is spent twice in the non-finalized chain"},
      {E::missing_transparent_output(op, norla_state::kNonFinalizedAndFinalizedChain),
       "missing transparent output: possible double-spend of " + op.debug() +
           " in the non-finalized and finalized chain"},
      {E::early_transparent_spend(op),
       "out-of-order transparent spend: " + op.debug() + " is created by a later transaction in the same block"},
      {E::unshielded_transparent_coinbase_spend(op),
       "unshielded transparent coinbase spend: " + op.debug() +
           " must be spent in a transaction which only has shielded outputs"},
      {E::immature_transparent_coinbase_spend(op, Height(1050), Height(1100), Height(1000)),
       "immature transparent coinbase spend: attempt to spend " + op.debug() +
           " at Height(1050), but spends are invalid before Height(1100), which is 100 blocks after it was "
           "created at Height(1000)"},
      {E::duplicate_nullifier(K::DuplicateMulvecNullifier, nf, false),
       "mulvec double-spend: duplicate nullifier: " + nf_hex + ", in finalized state: false"},
      {E::duplicate_nullifier(K::DuplicateVelmontNullifier, nf, true),
       "velmont double-spend: duplicate nullifier: " + nf_hex + ", in finalized state: true"},
      {E::duplicate_nullifier(K::DuplicateTesmaraNullifier, nf, false),
       "tesmara double-spend: duplicate nullifier: " + nf_hex + ", in finalized state: false"},
      {E::duplicate_nullifier(K::DuplicateHarvenelNullifier, nf, true),
       "harvenel double-spend: duplicate nullifier: " + nf_hex + ", in finalized state: true"},
      {E::remaining_transaction_value(K::NegativeRemainingTransactionValue, amount_error, Height(4), 2, txh),
       "the remaining value in the transparent transaction value pool MUST be nonnegative:\n" +
           amount_error.debug() + ",\nHeight(4), index in block: 2, " + txh.debug()},
      {E::remaining_transaction_value(K::CalculateRemainingTransactionValue, amount_error, Height(4), 2, txh),
       "error calculating the remaining value in the transaction value pool:\n" + amount_error.debug() +
           ",\nHeight(4), index in block: 2, " + txh.debug()},
      {E::calculate_transaction_value_balances(vb_error, Height(4), 2, txh),
       "error calculating value balances for the remaining value in the transaction value pool:\n" +
           vb_error.debug() + ",\nHeight(4), index in block: 2, " + txh.debug()},
      {E::calculate_block_chain_value_change(vb_error, Height(4), bh, 3, 1),
       "error calculating the block chain value pool change:\n" + vb_error.debug() + ",\nHeight(4), " + bh.debug() +
           ",\ntransactions: 3, spent UTXOs: 1"},
      {E::add_value_pool(vb_error, {}, {}, Height(4)),
       "error adding value balances to the chain value pool:\n" + vb_error.debug() + ",\n" +
           norla_chain::ValueBalance<norla_chain::NonNegative>{}.debug() + ",\n" +
           norla_chain::ValueBalance<norla_chain::NegativeAllowed>{}.debug() + ",\nSome(Height(4))"},
      {E::invalid_subsidy("funding stream missing", Height(4), bh),
       "invalid block subsidy, funding stream, or miner fee payment in block " + bh.debug() +
           " at Height(4): funding stream missing"},
      {E::note_commitment_tree_error({norla_chain::parallel::tree::NoteCommitmentTreeError::Kind::Velmont}),
       "error updating a note commitment tree: velmont error: The note commitment tree is full"},
      {E::invalid_block_commitment(norla_chain::block::CommitmentError::invalid_chain_history_root(nf, {})),
       "block contains an invalid commitment: " +
           norla_chain::block::CommitmentError::invalid_chain_history_root(nf, {}).message()},
      {E::unknown_anchor(K::UnknownMulvecAnchor, nf, Height(8), 1, txh),
       "unknown Mulvec anchor: " + nf_hex + ",\nSome(Height(8)), index in block: Some(1), " + txh.debug()},
      {E::unknown_anchor(K::UnknownVelmontAnchor, nf, std::nullopt, std::nullopt, txh),
       "unknown Velmont anchor: " + nf_hex + ",\nNone, index in block: None, " + txh.debug()},
      {E::unknown_anchor(K::UnknownTesmaraAnchor, nf, Height(8), 0, txh),
       "unknown Tesmara anchor: " + nf_hex + ",\nSome(Height(8)), index in block: Some(0), " + txh.debug()},
      {E::unknown_anchor(K::UnknownHarvenelAnchor, nf, Height(8), 0, txh),
       "unknown Harvenel anchor: " + nf_hex + ",\nSome(Height(8)), index in block: Some(0), " + txh.debug()},
      {E::ancestor_rejected(bh, E::not_ready_to_be_committed()),
       "ancestor block " + bh_display + " failed contextual validation"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the kind's name
  // shows which row failed, since the loop has no other label.
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message) << E::kind_name(c.error.kind);
  // An error without fields has a debug text that is just its kind's name, with no braces after
  // it.
  EXPECT_EQ(E::not_ready_to_be_committed().debug(), "NotReadyToBeCommitted");
}

// An error that wraps another exposes it through source, and source_message() gives the wrapped
// error's text. This matters most for a rejected ancestor: its own message names just the block,
// so the reason can be reached only through the source.
TEST(CheckValidateContextError, SourcesChainToTheWrappedError) {
  auto inner = E::orphaned_block(Height(1), Height(2));
  auto outer = E::ancestor_rejected(norla_chain::block::Hash{}, inner);
  // Has to be an ASSERT, because the next line dereferences the pointer.
  ASSERT_TRUE(outer.source);
  EXPECT_EQ(outer.source->message(), inner.message());
  EXPECT_EQ(outer.source_message(), inner.message());
  auto tree = E::note_commitment_tree_error({norla_chain::parallel::tree::NoteCommitmentTreeError::Kind::Mulvec});
  // The comparison is exact, and the wording differs by pool: the Mulvec text has a lower-case
  // "the" after the prefix, while the Velmont row in the table has "The".
  EXPECT_EQ(tree.source_message(), "mulvec error: the note commitment tree is full");
  EXPECT_FALSE(E::not_ready_to_be_committed().source_message());
  // Carrying fields is not the same as having a source: inner holds two heights but wraps no
  // error, so it has nothing to report.
  EXPECT_FALSE(inner.source_message());
}

// UtxoWaitError is filled in as kind, number, text, and a kind prints just the parts that concern
// it: Lagged shows the number 7, ReadStateFailed shows the text, and Cancelled shows neither.
TEST(CheckValidateContextError, UtxoWaitMessages) {
  // The extra parentheses keep the commas inside the braces from being read as separators between
  // macro arguments.
  EXPECT_EQ((UtxoWaitError{UtxoWaitError::Kind::Cancelled, 0, {}}).message(),
            "the state stopped responding before the UTXO arrived");
  EXPECT_EQ((UtxoWaitError{UtxoWaitError::Kind::Lagged, 7, {}}).message(),
            "internal channel error while waiting for the UTXO: receiver lagged by 7");
  EXPECT_EQ((UtxoWaitError{UtxoWaitError::Kind::ReadStateFailed, 0, "disk gone"}).message(),
            "the read state service returned an error: disk gone");
}

}  // namespace
