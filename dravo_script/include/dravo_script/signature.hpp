#pragma once
// Decoding of the signatures that scripts carry: strict DER, hash type byte and low s.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "dravo_script/opcode.hpp"

namespace dravo_script {

enum class SignedOutputs : std::uint8_t { All, Single, None };

struct HashType {
  std::uint32_t raw = 1;
  SignedOutputs signed_outputs = SignedOutputs::All;
  bool anyone_can_pay = false;
  static HashType from_byte(std::uint8_t b);
  friend bool operator==(const HashType&, const HashType&) = default;
};

// The compact (r, s) form libsecp256k1's DER parser gives, with the hash type.
struct DecodedSignature {
  std::array<std::uint8_t, 64> compact{};
  HashType hash_type;
};

struct DerIntegerError {
  enum class Kind : std::uint8_t { NotAnInteger, IncorrectLength, ZeroLength, LeadingNullByte, Negative };
  Kind kind = Kind::NotAnInteger;
  std::size_t expected = 0, actual = 0;  // IncorrectLength
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const DerIntegerError&, const DerIntegerError&) = default;
};

struct DerError {
  enum class Kind : std::uint8_t { WrongType, TooLong, IncorrectLength, InvalidComponent };
  Kind kind = Kind::WrongType;
  std::size_t expected = 0, actual = 0;  // IncorrectLength
  std::string name;                      // InvalidComponent: "r" or "s"
  Bytes value;                           // InvalidComponent
  DerIntegerError error;                 // InvalidComponent
  static DerError make(Kind k) {
    DerError e;
    e.kind = k;
    return e;
  }
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const DerError&, const DerError&) = default;
};

struct HashTypeError {
  enum class Kind : std::uint8_t { InvalidSignedOutputs, ExtraBitsSet };
  Kind kind = Kind::InvalidSignedOutputs;
  std::uint8_t bits = 0;  // ExtraBitsSet: the byte masked with 0x7c
  std::string message() const;
  friend bool operator==(const HashTypeError&, const HashTypeError&) = default;
};

struct SignatureError {
  enum class Kind : std::uint8_t { SigHashType, SigDER, SigHighS };
  Kind kind = Kind::SigDER;
  std::optional<HashTypeError> hash_type;
  std::optional<DerError> der;
  std::string message() const;
  friend bool operator==(const SignatureError&, const SignatureError&) = default;
};

// None for an empty signature or one libsecp256k1 does not parse (the check then yields false).
[[nodiscard]] platform::Result<std::optional<DecodedSignature>, SignatureError> decode_signature(
    ByteView sig, bool require_low_s, bool strict_hash_type);

}  // namespace dravo_script
