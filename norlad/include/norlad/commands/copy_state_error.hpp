/*
 * Each failure is a plain struct that holds the facts of one failure and builds its texts on
 * demand, and `CopyStateError` joins them into the single error type that `copy_state_blocks`
 * returns. Kinds with a `cause` hand that text on unchanged in `message()`, while the others build
 * a sentence around heights, hashes or responses. Where a kind has fields, `debug()` puts its name
 * and field names around the same values. The structs share no state and check nothing, so whoever
 * creates one must fill in its fields.
 */
#pragma once
// Why `copy-state` stopped: one struct per kind. `message()` is the text the command has always logged as
// its failure; a failure of either state keeps that state's own text.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norlad::commands {

namespace copy_state_error {
// The target's configuration file did not load; `cause` is the configuration error.
struct TargetConfig {
  // `debug()` spells this name again in its own literal, so a rename has to change both.
  static constexpr std::string_view kName = "TargetConfig";
  std::string cause;
  // Returned without a prefix, so the log line alone does not say which kind it was; `debug()`
  // does, through the kind's name.
  std::string message() const { return cause; }
  std::string debug() const { return "TargetConfig { cause: \"" + cause + "\" }"; }
};
// Carries no fields, so its text is fixed and there is no `debug()` beside it.
struct SourceStartCancelled {
  static constexpr std::string_view kName = "SourceStartCancelled";
  std::string message() const { return std::string("the source state start-up was cancelled"); }
};
// The source state did not open read-only; `cause` is the state's text.
struct SourceOpen {
  static constexpr std::string_view kName = "SourceOpen";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "SourceOpen { cause: \"" + cause + "\" }"; }
};
// A read of the source state failed; `cause` is the read service's text.
struct SourceRead {
  static constexpr std::string_view kName = "SourceRead";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "SourceRead { cause: \"" + cause + "\" }"; }
};
// A request to the target state failed; `cause` is the state service's text.
struct TargetRequest {
  static constexpr std::string_view kName = "TargetRequest";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "TargetRequest { cause: \"" + cause + "\" }"; }
};
// The answer to a block request on the source was of an unexpected kind; `response` holds that
// answer as text. An absent block has its own kind, `MissingSourceBlock`.
struct SourceBlockResponse {
  static constexpr std::string_view kName = "SourceBlockResponse";
  // The default 0 is also the genesis block's height, so a zero here does not show that the field
  // was left unset.
  std::uint32_t height = 0;
  std::string response;
  std::string message() const {
    // The space between the comma and the line break is part of the text. `TargetBlockResponse`
    // has none there, and for equal fields that is the only difference between the two messages.
    return "unexpected response to Block request, height: " + std::to_string(height) + ", \n response: " + response;
  }
  std::string debug() const {
    return "SourceBlockResponse { height: " + std::to_string(height) + ", response: \"" + response + "\" }";
  }
};
// The target answered a checkpoint commit with something unexpected. Height 7 and response "X"
// give "..., height: 7", a line break, then " response: X", with no comma before the break.
struct CommitResponse {
  static constexpr std::string_view kName = "CommitResponse";
  std::uint32_t height = 0;
  std::string response;
  std::string message() const {
    return "unexpected response to CommitCheckpointVerifiedBlock request, height: " + std::to_string(height) +
           "\n response: " + response;
  }
  std::string debug() const {
    return "CommitResponse { height: " + std::to_string(height) + ", response: \"" + response + "\" }";
  }
};
// The counterpart of `SourceBlockResponse` for reading a block back from the target.
struct TargetBlockResponse {
  static constexpr std::string_view kName = "TargetBlockResponse";
  std::uint32_t height = 0;
  std::string response;
  std::string message() const {
    return "unexpected response to Block request, height: " + std::to_string(height) + ",\n response: " + response;
  }
  std::string debug() const {
    return "TargetBlockResponse { height: " + std::to_string(height) + ", response: \"" + response + "\" }";
  }
};
// Holds no height, because a tip request does not name one.
struct TipResponse {
  static constexpr std::string_view kName = "TipResponse";
  std::string response;
  std::string message() const { return "unexpected response to Tip request: " + response; }
  std::string debug() const { return "TipResponse { response: \"" + response + "\" }"; }
};
struct DepthResponse {
  static constexpr std::string_view kName = "DepthResponse";
  std::string response;
  std::string message() const { return "unexpected response to Depth request: " + response; }
  std::string debug() const { return "DepthResponse { response: \"" + response + "\" }"; }
};
// Kept apart from `SourceBlockResponse`: here there is no answer to quote, so the height is the
// only detail.
struct MissingSourceBlock {
  static constexpr std::string_view kName = "MissingSourceBlock";
  std::uint32_t height = 0;
  std::string message() const { return "unexpected missing source block, height: " + std::to_string(height); }
  std::string debug() const { return "MissingSourceBlock { height: " + std::to_string(height) + " }"; }
};
struct MissingTargetBlock {
  static constexpr std::string_view kName = "MissingTargetBlock";
  std::uint32_t height = 0;
  std::string message() const { return "unexpected missing target block, height: " + std::to_string(height); }
  std::string debug() const { return "MissingTargetBlock { height: " + std::to_string(height) + " }"; }
};
// The block read back from the target (or the hash it committed) differs from the source's.
struct BlockMismatch {
  static constexpr std::string_view kName = "BlockMismatch";
  // This is the copy's upper limit, not the height of the differing block; that block is
  // identified by the hashes and block texts below.
  std::uint32_t max_copy_height = 0;
  // These five strings share one type, so a positional initialiser with two of them swapped still
  // compiles; the order here must match the one used where the struct is built.
  std::string source_hash;
  std::string target_commit_hash;
  std::string target_data_hash;
  std::string source_block;
  std::string target_block;
  std::string message() const {
    return "unexpected mismatch between source and target blocks,\n max copy height: " +
           std::to_string(max_copy_height) + ",\n source hash: " + source_hash +
           ",\n target commit hash: " + target_commit_hash + ",\n target data hash: " + target_data_hash +
           ",\n source block: " + source_block + ",\n target block: " + target_block;
  }
  // Same values as `message()` in the same order, but without the added line breaks, so the labels
  // stay on one line.
  std::string debug() const {
    return "BlockMismatch { max_copy_height: " + std::to_string(max_copy_height) + ", source_hash: \"" + source_hash +
           "\", target_commit_hash: \"" + target_commit_hash + "\", target_data_hash: \"" + target_data_hash +
           "\", source_block: \"" + source_block + "\", target_block: \"" + target_block + "\" }";
  }
};
// A fixed text, since without blocks there is no height or hash to report.
struct EmptySource {
  static constexpr std::string_view kName = "EmptySource";
  std::string message() const { return std::string("empty source state: no blocks to copy"); }
};
// Differs from `TipMismatch`, which has a target tip to show; here the target has none after
// blocks should have been written.
struct EmptyTarget {
  static constexpr std::string_view kName = "EmptyTarget";
  std::string message() const { return std::string("empty target state: expected written blocks"); }
};
// After the copy the target's tip is not where the source says it should be.
struct TipMismatch {
  static constexpr std::string_view kName = "TipMismatch";
  std::uint32_t max_copy_height = 0;
  std::string source_tip;
  std::string target_tip;
  // Both depths arrive as finished text and are printed as given; nothing here compares them or
  // turns them into numbers.
  std::string actual_depth;
  std::string expected_depth;
  std::string message() const {
    return "unexpected mismatch between source and target tips,\n max copy height: " + std::to_string(max_copy_height) +
           ",\n source tip: " + source_tip + ",\n target tip: " + target_tip +
           ",\n actual target tip depth in source: " + actual_depth +
           ",\n expect target tip depth in source: " + expected_depth;
  }
  std::string debug() const {
    return "TipMismatch { max_copy_height: " + std::to_string(max_copy_height) + ", source_tip: \"" + source_tip +
           "\", target_tip: \"" + target_tip + "\", actual_depth: \"" + actual_depth + "\", expected_depth: \"" +
           expected_depth + "\" }";
  }
};
}  // namespace copy_state_error

using CopyStateError =
    platform::ErrorKinds<copy_state_error::TargetConfig, copy_state_error::SourceStartCancelled,
                         copy_state_error::SourceOpen, copy_state_error::SourceRead, copy_state_error::TargetRequest,
                         copy_state_error::SourceBlockResponse, copy_state_error::CommitResponse,
                         copy_state_error::TargetBlockResponse, copy_state_error::TipResponse,
                         copy_state_error::DepthResponse, copy_state_error::MissingSourceBlock,
                         copy_state_error::MissingTargetBlock, copy_state_error::BlockMismatch,
                         copy_state_error::EmptySource, copy_state_error::EmptyTarget, copy_state_error::TipMismatch>;

}  // namespace norlad::commands
