#pragma once
// Why the wallet's own steps on a PCDT refuse it: reading a "kirrow.v1.*" entry, closing the PCDT's
// inputs and outputs, and completing its transparent spends. One struct per kind; `message()` is the
// text these steps have always reported (callers wrap it into their own errors).
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace dravo_client_backend::data_api {

namespace metadata_entry_error {
struct WrongLength {
  static constexpr std::string_view kName = "WrongLength";
  std::string key;
  std::size_t expected = 0;
  std::size_t actual = 0;
  std::string message() const {
    return key + " must be " + std::to_string(expected) + " bytes, found " + std::to_string(actual);
  }
  std::string debug() const {
    return "WrongLength { key: \"" + key + "\", expected: " + std::to_string(expected) +
           ", actual: " + std::to_string(actual) + " }";
  }
};
struct UnknownPolicy {
  static constexpr std::string_view kName = "UnknownPolicy";
  std::string key;
  std::string message() const { return key + " names no privacy policy"; }
  std::string debug() const { return "UnknownPolicy { key: \"" + key + "\" }"; }
};
}  // namespace metadata_entry_error

using MetadataEntryError = platform::ErrorKinds<metadata_entry_error::WrongLength, metadata_entry_error::UnknownPolicy>;

namespace finalize_io_error {
struct NoSpends {
  static constexpr std::string_view kName = "NoSpends";
  std::string message() const { return "NoSpends"; }
};
struct NoOutputs {
  static constexpr std::string_view kName = "NoOutputs";
  std::string message() const { return "NoOutputs"; }
};
struct UnsupportedConsensusBranchId {
  static constexpr std::string_view kName = "UnsupportedConsensusBranchId";
  std::string message() const { return "UnsupportedConsensusBranchId"; }
};
struct UnsupportedTxVersion {
  static constexpr std::string_view kName = "UnsupportedTxVersion";
  std::string message() const { return "UnsupportedTxVersion"; }
};
// Harvenel actions in a version 5 transaction.
struct HarvenelNotSupported {
  static constexpr std::string_view kName = "HarvenelNotSupported";
  std::string message() const { return "HarvenelNotSupported"; }
};
// A section that does not parse; `section` is "Transparent", "Velmont", "Tesmara" or "Harvenel", `detail`
// the parser's own text.
struct SectionParse {
  static constexpr std::string_view kName = "SectionParse";
  std::string section;
  std::string detail;
  std::string message() const { return section + "Parse(" + detail + ")"; }
};
// The transaction the PCDT describes cannot be formed; `detail` is that refusal's debug form.
struct Effects {
  static constexpr std::string_view kName = "Effects";
  std::string detail;
  std::string message() const { return detail; }
  std::string debug() const { return "Effects(" + detail + ")"; }
};
// A shielded bundle refuses to close; `pool` is "Velmont", "Tesmara" or "Harvenel".
struct BundleFinalize {
  static constexpr std::string_view kName = "BundleFinalize";
  std::string pool;
  std::string detail;
  std::string message() const { return pool + "(" + detail + ")"; }
};
}  // namespace finalize_io_error

using FinalizeIoError =
    platform::ErrorKinds<finalize_io_error::NoSpends, finalize_io_error::NoOutputs,
                         finalize_io_error::UnsupportedConsensusBranchId, finalize_io_error::UnsupportedTxVersion,
                         finalize_io_error::HarvenelNotSupported, finalize_io_error::SectionParse,
                         finalize_io_error::Effects, finalize_io_error::BundleFinalize>;

namespace finalize_spends_error {
// The transparent section does not parse; `detail` is the parser's text, reported as it stands.
struct TransparentParse {
  static constexpr std::string_view kName = "TransparentParse";
  std::string detail;
  std::string message() const { return detail; }
  std::string debug() const { return "TransparentParse(" + detail + ")"; }
};
// An unsigned input whose script is not P2PKH.
struct UnsupportedScriptPubkey {
  static constexpr std::string_view kName = "UnsupportedScriptPubkey";
  std::string message() const { return "UnsupportedScriptPubkey"; }
};
// No partial signature by the key the script names.
struct MissingSignature {
  static constexpr std::string_view kName = "MissingSignature";
  std::string message() const { return "MissingSignature"; }
};
// Empty, or too long to push in one opcode.
struct InvalidPartialSignature {
  static constexpr std::string_view kName = "InvalidPartialSignature";
  std::string message() const { return "InvalidPartialSignature"; }
};
}  // namespace finalize_spends_error

using FinalizeSpendsError =
    platform::ErrorKinds<finalize_spends_error::TransparentParse, finalize_spends_error::UnsupportedScriptPubkey,
                         finalize_spends_error::MissingSignature, finalize_spends_error::InvalidPartialSignature>;

}  // namespace dravo_client_backend::data_api
