/*
 * Maps an error's kind to its fixed name; only IoError adds detail, the message held in io, and a
 * kind outside the listed cases falls through to "unknown".
 */
#include "karvel/r1cs.hpp"

namespace karvel {

std::string R1csError::to_string() const {
  switch (kind) {
    case Kind::AssignmentMissing:
      return "AssignmentMissing";
    case Kind::DivisionByZero:
      return "DivisionByZero";
    case Kind::Unsatisfiable:
      return "Unsatisfiable";
    case Kind::PolynomialDegreeTooLarge:
      return "PolynomialDegreeTooLarge";
    case Kind::UnexpectedIdentity:
      return "UnexpectedIdentity";
    case Kind::IoError:
      return "IoError(" + io.message + ")";
    case Kind::UnconstrainedVariable:
      return "UnconstrainedVariable";
  }
  return "unknown";
}

}  // namespace karvel
