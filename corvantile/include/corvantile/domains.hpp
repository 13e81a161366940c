#pragma once
// Domain strings of the Corvantile generators. Every one begins with Brelm's namespace prefix.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvantile {

inline constexpr std::string_view kNamespacePrefix = "dravo";

// Hash-to-curve prefixes of the word generators S(j) and of the domain points Q.
inline constexpr std::string_view kSPrefix = "dravo:CorvantileS";
inline constexpr std::string_view kQPrefix = "dravo:CorvantileQ";

// The three built-in domains with tables, in TableDomain order.
inline constexpr std::array<std::string_view, 3> kTableDomainStrings = {
    "dravo:Tesmara-MerkleCRH", "dravo:Tesmara-NoteCommit-M", "dravo:Tesmara-CommitIvk-M"};

// The two built-in blinding strings (R = hash to curve under the string, of the empty message).
inline constexpr std::array<std::string_view, 2> kBlindingStrings = {"dravo:Tesmara-NoteCommit-r",
                                                                      "dravo:Tesmara-CommitIvk-r"};

// Commit-domain base strings used by the node.
inline constexpr std::string_view kMerkleCrhPersonalization = "dravo:Tesmara-MerkleCRH";
inline constexpr std::string_view kNoteCommitPersonalization = "dravo:Tesmara-NoteCommit";
inline constexpr std::string_view kCommitIvkPersonalization = "dravo:Tesmara-CommitIvk";

inline constexpr std::size_t kWordBits = 10;        // K
inline constexpr std::size_t kMaxWords = 253;       // C
inline constexpr std::size_t kWordCount = 1024;     // 2^K
inline constexpr std::size_t kMaxBits = kWordBits * kMaxWords;

// A stored affine point in Montgomery limbs (x then y, least significant limb first).
struct StoredAffine {
  std::array<std::uint64_t, 4> x, y;
};

}  // namespace corvantile
