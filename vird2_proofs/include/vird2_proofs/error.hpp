#pragma once
// Errors of the proof system that a caller can act on.
#include <cstdint>
#include <string>

#include "vird2_proofs/circuit.hpp"

namespace vird2_proofs {

struct PlonkError {
  enum class Kind : std::uint8_t {
    Synthesis,
    InvalidInstances,
    ConstraintSystemFailure,
    BoundsFailure,
    Opening,
    Transcript,
    NotEnoughRowsAvailable,
    InstanceTooLarge,
    NotEnoughColumnsForConstants,
    ColumnNotInPermutation,
    TableError,
    IllegalHashFromPrivatePoint,
  };
  Kind kind = Kind::Synthesis;
  std::string detail;          // Transcript: the I/O error's Debug text; TableError: the table error's
  std::uint32_t current_k = 0;  // NotEnoughRowsAvailable
  Column column{};             // ColumnNotInPermutation
  std::string message_text;    // Transcript: the I/O error's own message

  static PlonkError of(Kind k) { return {k, {}, 0, {}, {}}; }
  static PlonkError transcript(std::string io_debug) { return {Kind::Transcript, std::move(io_debug), 0, {}, {}}; }
  static PlonkError not_enough_rows(std::uint32_t k) { return {Kind::NotEnoughRowsAvailable, {}, k, {}, {}}; }
  static PlonkError column_not_in_permutation(Column c) { return {Kind::ColumnNotInPermutation, {}, 0, c, {}}; }
  static PlonkError table_error(std::string table_debug) { return {Kind::TableError, std::move(table_debug), 0, {}, {}}; }
};

std::string debug(const PlonkError& e);
// The text shown to callers, one fixed form per variant.
std::string message(const PlonkError& e);

}  // namespace vird2_proofs
