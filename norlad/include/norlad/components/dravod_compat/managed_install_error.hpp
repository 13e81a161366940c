#pragma once
// Why the managed legacy node could not be downloaded, unpacked, verified or found: one struct per kind.
// `message()` is the text the managed install has always reported.
#include <cstdint>
#include <string>
#include <string_view>

#include "norlad/components/dravod_compat/install_lock_error.hpp"
#include "norlad/components/dravod_compat/os_error_text.hpp"
#include "platform/error_kinds.hpp"

namespace norlad::components::dravod_compat::managed {

namespace managed_install_error {
namespace detail = dravod_compat::detail;

// A file step of the install (cache directory, temporary file, digest read, mode, marker) failed.
struct Os {
  static constexpr std::string_view kName = "Os";
  int os_error = 0;
  std::string message() const { return detail::os_error_text(os_error); }
  std::string debug() const { return "Os { os_error: " + std::to_string(os_error) + " }"; }
};
// The pinned release has no archive for this build's target.
struct UnsupportedPlatform {
  static constexpr std::string_view kName = "UnsupportedPlatform";
  std::string os;
  std::string arch;
  std::string message() const {
    return "dravod-compat managed downloads are unsupported for this platform (" + os + "/" + arch + ")";
  }
  std::string debug() const { return "UnsupportedPlatform { os: \"" + os + "\", arch: \"" + arch + "\" }"; }
};
struct InvalidUrl {
  static constexpr std::string_view kName = "InvalidUrl";
  std::string url;
  std::string cause;
  std::string message() const { return "invalid managed dravod URL '" + url + "': " + cause; }
  std::string debug() const { return "InvalidUrl { url: \"" + url + "\", cause: \"" + cause + "\" }"; }
};
// The archive's address is not of the policy's scheme; refused before connecting.
struct SchemeRefused {
  static constexpr std::string_view kName = "SchemeRefused";
  std::string scheme;
  std::string url;
  std::string message() const { return "managed dravod URL must use " + scheme + ": " + url; }
  std::string debug() const { return "SchemeRefused { scheme: \"" + scheme + "\", url: \"" + url + "\" }"; }
};
struct HttpClient {
  static constexpr std::string_view kName = "HttpClient";
  std::string message() const {
    return std::string("failed building managed dravod HTTP client: curl_easy_init failed");
  }
};
struct ArchiveTooLarge {
  static constexpr std::string_view kName = "ArchiveTooLarge";
  std::uint64_t max_bytes = 0;
  std::string message() const {
    return "managed dravod archive exceeds the maximum allowed size of " + std::to_string(max_bytes) +
           " bytes; aborting download";
  }
  std::string debug() const { return "ArchiveTooLarge { max_bytes: " + std::to_string(max_bytes) + " }"; }
};
// The downloaded archive could not be written to (or synced in) the cache.
struct CacheWrite {
  static constexpr std::string_view kName = "CacheWrite";
  int os_error = 0;
  std::string message() const {
    return "failed writing managed dravod archive to cache: " + detail::os_error_text(os_error);
  }
  std::string debug() const { return "CacheWrite { os_error: " + std::to_string(os_error) + " }"; }
};
// The transfer itself failed; `cause` is the HTTP client's text.
struct Transfer {
  static constexpr std::string_view kName = "Transfer";
  std::string cause;
  std::string message() const { return "failed downloading managed dravod archive: " + cause; }
  std::string debug() const { return "Transfer { cause: \"" + cause + "\" }"; }
};
struct RedirectSchemeRefused {
  static constexpr std::string_view kName = "RedirectSchemeRefused";
  std::string scheme;
  std::string message() const {
    return "failed downloading managed dravod archive: managed dravod download redirected to a non-" + scheme + " URL";
  }
  std::string debug() const { return "RedirectSchemeRefused { scheme: \"" + scheme + "\" }"; }
};
struct TooManyRedirects {
  static constexpr std::string_view kName = "TooManyRedirects";
  std::string message() const { return std::string("failed downloading managed dravod archive: too many redirects"); }
};
struct HttpStatus {
  static constexpr std::string_view kName = "HttpStatus";
  long status = 0;
  std::string message() const { return "managed dravod download failed with HTTP status " + std::to_string(status); }
  std::string debug() const { return "HttpStatus { status: " + std::to_string(status) + " }"; }
};
// The address the transfer ended at is not of the policy's scheme.
struct FinalUrlSchemeRefused {
  static constexpr std::string_view kName = "FinalUrlSchemeRefused";
  std::string scheme;
  std::string url;
  std::string message() const { return "managed dravod download redirected to non-" + scheme + " URL: " + url; }
  std::string debug() const { return "FinalUrlSchemeRefused { scheme: \"" + scheme + "\", url: \"" + url + "\" }"; }
};
struct ArchiveReaderAlloc {
  static constexpr std::string_view kName = "ArchiveReaderAlloc";
  std::string message() const { return std::string("failed to allocate archive reader"); }
};
// Not a readable tar+gzip archive; `cause` is the archive reader's text.
struct ArchiveRead {
  static constexpr std::string_view kName = "ArchiveRead";
  std::string cause;
  std::string message() const { return "failed reading managed dravod archive: " + cause; }
  std::string debug() const { return "ArchiveRead { cause: \"" + cause + "\" }"; }
};
struct MemberNotRegular {
  static constexpr std::string_view kName = "MemberNotRegular";
  std::string member;
  std::string message() const {
    return "failed extracting managed dravod binary: member '" + member + "' is not a regular file";
  }
  std::string debug() const { return "MemberNotRegular { member: \"" + member + "\" }"; }
};
// The extracted binary could not be written.
struct ExtractWrite {
  static constexpr std::string_view kName = "ExtractWrite";
  int os_error = 0;
  std::string message() const { return "failed extracting managed dravod binary: " + detail::os_error_text(os_error); }
  std::string debug() const { return "ExtractWrite { os_error: " + std::to_string(os_error) + " }"; }
};
// The member's data could not be read; `cause` is the archive reader's text.
struct ExtractRead {
  static constexpr std::string_view kName = "ExtractRead";
  std::string cause;
  std::string message() const { return "failed extracting managed dravod binary: " + cause; }
  std::string debug() const { return "ExtractRead { cause: \"" + cause + "\" }"; }
};
struct MemberMissing {
  static constexpr std::string_view kName = "MemberMissing";
  std::string member;
  std::string message() const {
    return "managed dravod archive does not contain expected member path '" + member + "'";
  }
  std::string debug() const { return "MemberMissing { member: \"" + member + "\" }"; }
};
// The archive's SHA-256 is not the pinned one; nothing of it was looked at.
struct DigestMismatch {
  static constexpr std::string_view kName = "DigestMismatch";
  std::string target;
  std::string expected;
  std::string actual;
  std::string message() const {
    return "managed dravod archive hash mismatch for target " + target + ": expected " + expected + ", got " + actual;
  }
  std::string debug() const {
    return "DigestMismatch { target: \"" + target + "\", expected: \"" + expected + "\", actual: \"" + actual + "\" }";
  }
};
struct PersistBinary {
  static constexpr std::string_view kName = "PersistBinary";
  std::string path;
  int os_error = 0;
  std::string message() const {
    return "failed to persist managed dravod binary " + path + ": " + detail::os_error_text(os_error);
  }
  std::string debug() const {
    return "PersistBinary { path: \"" + path + "\", os_error: " + std::to_string(os_error) + " }";
  }
};
// The installation lock could not be taken.
struct Lock {
  static constexpr std::string_view kName = "Lock";
  InstallLockError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Lock { error: " + error.debug() + " }"; }
};
// The configured dravod_path is not an executable regular file.
struct UnresolvedPath {
  static constexpr std::string_view kName = "UnresolvedPath";
  std::string path;
  std::string message() const { return "dravod-compat mode could not resolve dravod_path=" + path; }
  std::string debug() const { return "UnresolvedPath { path: \"" + path + "\" }"; }
};
struct PathNotSet {
  static constexpr std::string_view kName = "PathNotSet";
  std::string message() const {
    return std::string("dravod_compat.dravod_source=path requires dravod_compat.dravod_path to be set");
  }
};
}  // namespace managed_install_error

using ManagedInstallError = platform::ErrorKinds<
    managed_install_error::Os, managed_install_error::UnsupportedPlatform, managed_install_error::InvalidUrl,
    managed_install_error::SchemeRefused, managed_install_error::HttpClient, managed_install_error::ArchiveTooLarge,
    managed_install_error::CacheWrite, managed_install_error::Transfer, managed_install_error::RedirectSchemeRefused,
    managed_install_error::TooManyRedirects, managed_install_error::HttpStatus,
    managed_install_error::FinalUrlSchemeRefused, managed_install_error::ArchiveReaderAlloc,
    managed_install_error::ArchiveRead, managed_install_error::MemberNotRegular,
    managed_install_error::ExtractWrite, managed_install_error::ExtractRead, managed_install_error::MemberMissing,
    managed_install_error::DigestMismatch, managed_install_error::PersistBinary, managed_install_error::Lock,
    managed_install_error::UnresolvedPath, managed_install_error::PathNotSet>;

}  // namespace norlad::components::dravod_compat::managed
