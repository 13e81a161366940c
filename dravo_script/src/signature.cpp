/*
 * Checks a signature with its trailing hash type byte and turns it into compact form.
 * `decode_signature` first checks the DER framing by hand, walking r and then s with
 * `read_integer`, so that each fault gets its own error kind; then come the hash type rules, and
 * last libsecp256k1 parses the same bytes. A result is a decoded signature, an error, or success
 * without a signature. The error types build their text from the nested error they hold.
 */
#include "dravo_script/signature.hpp"

#include <secp256k1.h>

namespace dravo_script {

namespace {

using R = platform::Result<std::optional<DecodedSignature>, SignatureError>;

std::string byte_list(const Bytes& b) {
  std::string s = "[";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(b[i]);
  }
  return s + "]";
}

R der_error(DerError e) { return R(platform::err(SignatureError{SignatureError::Kind::SigDER, {}, std::move(e)})); }

// The value is copied, so the error does not depend on the caller's buffer staying alive.
R component_error(const char* name, ByteView value, DerIntegerError e) {
  DerError d;
  d.kind = DerError::Kind::InvalidComponent;
  d.name = name;
  d.value.assign(value.begin(), value.end());
  d.error = e;
  return der_error(std::move(d));
}

// Reads one DER integer from the front of `rest`; `exact` requires it to fill `rest`.
std::optional<R> read_integer(const char* name, ByteView& rest, bool exact) {
  using K = DerIntegerError::Kind;
  // Here and in the next two checks the reported value is all that is left, tag included; later
  // checks report only the integer's own bytes.
  if (rest.empty() || rest[0] != 0x02) return component_error(name, rest, {K::NotAnInteger});
  if (rest.size() < 2) return component_error(name, rest, {K::IncorrectLength, 1, 0});
  const std::size_t len = rest[1];
  const std::size_t avail = rest.size() - 2;
  // s follows r, so r's length only has to fit; s must end exactly where the body ends.
  if (exact ? len != avail : len > avail) return component_error(name, rest, {K::IncorrectLength, len, avail});
  const ByteView v = rest.subspan(2, len);
  if (len == 0) return component_error(name, v, {K::ZeroLength});
  // 00 7f is refused since 7f alone means the same, but 00 80 is needed: without the zero, the top
  // bit would make it negative.
  if (v[0] == 0x00 && len > 1 && (v[1] & 0x80) == 0) return component_error(name, v, {K::LeadingNullByte});
  if (v[0] & 0x80) return component_error(name, v, {K::Negative});
  // Advancing the caller's view lets the next call start at s; on error it stays put.
  rest = rest.subspan(2 + len);
  return std::nullopt;
}

}  // namespace

HashType HashType::from_byte(std::uint8_t b) {
  HashType h;
  h.raw = b;
  const unsigned low = b & 0x1f;
  // Values other than 2 and 3 count as All: 0x84 has low bits 4, so it gives All with
  // `anyone_can_pay`, while `raw` keeps 0x84.
  h.signed_outputs = low == 2 ? SignedOutputs::None : low == 3 ? SignedOutputs::Single : SignedOutputs::All;
  h.anyone_can_pay = (b & 0x80) != 0;
  return h;
}

std::string DerIntegerError::message() const {
  switch (kind) {
    case Kind::NotAnInteger: return "missing the 0x02 integer encoding byte";
    case Kind::IncorrectLength:
      return "the integer was expected to be " + std::to_string(expected) + " bytes, but it was " +
             std::to_string(actual) + " bytes";
    case Kind::ZeroLength: return "integers can’t be zero-length";
    case Kind::LeadingNullByte:
      return "leading 0x00 bytes are disallowed, unless it would otherwise be interpreted as a negative number.";
    case Kind::Negative: return "integers can’t be negative";
  }
  return {};
}

std::string DerIntegerError::debug() const {
  switch (kind) {
    case Kind::NotAnInteger: return "NotAnInteger";
    case Kind::IncorrectLength:
      return "IncorrectLength { actual: " + std::to_string(actual) + ", expected: " + std::to_string(expected) + " }";
    case Kind::ZeroLength: return "ZeroLength";
    case Kind::LeadingNullByte: return "LeadingNullByte";
    case Kind::Negative: return "Negative";
  }
  return {};
}

std::string DerError::message() const {
  switch (kind) {
    case Kind::WrongType: return "didn’t start with 0x30, or was missing the length";
    case Kind::TooLong: return "the signature can’t be longer than 70 bytes";
    case Kind::IncorrectLength:
      return "the signature was expected to be " + std::to_string(expected) + " bytes, but it was " +
             std::to_string(actual) + " bytes";
    case Kind::InvalidComponent:
      return "the " + name + " component (" + byte_list(value) + ") failed: " + error.message();
  }
  return {};
}

std::string DerError::debug() const {
  switch (kind) {
    case Kind::WrongType: return "WrongType";
    case Kind::TooLong: return "TooLong";
    case Kind::IncorrectLength:
      return "IncorrectLength { actual: " + std::to_string(actual) + ", expected: " + std::to_string(expected) + " }";
    case Kind::InvalidComponent:
      return "InvalidComponent { name: \"" + name + "\", value: " + byte_list(value) + ", error: " + error.debug() +
             " }";
  }
  return {};
}

std::string HashTypeError::message() const {
  return kind == Kind::InvalidSignedOutputs ? "invalid signed outputs" : "extra bits set";
}

std::string SignatureError::message() const {
  switch (kind) {
    case Kind::SigHashType:
      return hash_type ? "signature hash type error: " + hash_type->message() : "unknown signature hash type error";
    case Kind::SigDER:
      return der ? "signature DER encoding error: " + der->message() : "unknown signature DER encoding error";
    case Kind::SigHighS: return "signature s value is too high";
  }
  return {};
}

R decode_signature(ByteView sig, bool require_low_s, bool strict_hash_type) {
  // An empty signature is no error, only an absent one.
  if (sig.empty()) return R(std::optional<DecodedSignature>{});
  if (sig.size() <= 2 || sig[0] != 0x30) return der_error(DerError::make(DerError::Kind::WrongType));
  if (sig[1] > 70) return der_error(DerError::make(DerError::Kind::TooLong));
  // Three bytes lie outside the counted length: 0x30, the length byte and the hash type. The size
  // is at least 3 here, so the subtraction cannot wrap; 8 bytes with a length byte of 6 report
  // expected 6, actual 5.
  if (sig[1] != sig.size() - 3) {
    DerError d = DerError::make(DerError::Kind::IncorrectLength);
    d.expected = sig[1];
    d.actual = sig.size() - 3;
    return der_error(std::move(d));
  }
  ByteView body = sig.subspan(2, sig.size() - 3);
  if (auto e = read_integer("r", body, false)) return std::move(*e);
  if (auto e = read_integer("s", body, true)) return std::move(*e);

  const std::uint8_t ht = sig.back();
  if (strict_hash_type) {
    // The mask leaves out the bits 0x80, 0x02 and 0x01: 0x21 & 0x7c = 0x20 is refused here, while
    // 0x80 passes and fails the next test.
    if (ht & 0x7c)
      return R(platform::err(SignatureError{SignatureError::Kind::SigHashType,
                                            HashTypeError{HashTypeError::Kind::ExtraBitsSet,
                                                          static_cast<std::uint8_t>(ht & 0x7c)},
                                            {}}));
    if ((ht & 0x03) == 0)
      return R(platform::err(SignatureError{SignatureError::Kind::SigHashType,
                                            HashTypeError{HashTypeError::Kind::InvalidSignedOutputs, 0}, {}}));
  }

  secp256k1_ecdsa_signature parsed;
  // The hash type byte is not part of the DER data, hence size - 1. A parse failure counts as no
  // signature, not as an error.
  if (!secp256k1_ecdsa_signature_parse_der(secp256k1_context_static, &parsed, sig.data(), sig.size() - 1))
    return R(std::optional<DecodedSignature>{});
  // With a null output this only reports whether s is high and leaves `parsed` unchanged, so
  // without the flag a high s is passed on as it came.
  if (require_low_s && secp256k1_ecdsa_signature_normalize(secp256k1_context_static, nullptr, &parsed))
    return R(platform::err(SignatureError{SignatureError::Kind::SigHighS, {}, {}}));
  DecodedSignature out;
  secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, out.compact.data(), &parsed);
  out.hash_type = HashType::from_byte(ht);
  return R(std::optional<DecodedSignature>{out});
}

}  // namespace dravo_script
