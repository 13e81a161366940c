#pragma once
// Equihash definitions shared with the verifier (parameters, index hash, bit packing), the (200, 9)
// collision solver and its driver.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "equihash/blake2b.hpp"

namespace equihash {

// Parameters (n, k) and the values derived from them.
struct Params {
  std::uint32_t n = 200;
  std::uint32_t k = 9;

  constexpr std::uint32_t c_bit_len() const { return n / (k + 1); }
  constexpr std::uint32_t index_bit_len() const { return c_bit_len() + 1; }
  constexpr std::uint64_t index_count() const { return std::uint64_t{1} << index_bit_len(); }
  constexpr std::uint32_t indices_per_hash_output() const { return 512 / n; }
  constexpr std::uint32_t hash_output_len() const { return (512 - 512 % n) / 8; }
  constexpr std::uint32_t collision_byte_len() const { return (c_bit_len() + 7) / 8; }
  constexpr std::uint64_t solution_indices() const { return std::uint64_t{1} << k; }
  constexpr std::uint64_t minimal_solution_len() const { return index_bit_len() * solution_indices() / 8; }
  friend constexpr bool operator==(const Params&, const Params&) = default;
};

inline constexpr Params kParams200_9{200, 9};
inline constexpr std::size_t kSolutionBytes200_9 = 1344;
static_assert(kParams200_9.minimal_solution_len() == kSolutionBytes200_9);

// BLAKE2b with the given digest length, no key, personalisation "DravoPoW" || n || k (u32 LE).
Blake2bState equihash_hash_state(std::uint32_t n, std::uint32_t k, std::size_t digest_len);

// Big-endian bit fields of bit_len bits <-> groups of ceil(bit_len / 8) + pad_bytes bytes, each
// group holding its field right-aligned under pad_bytes zero bytes. Bit lengths outside 8..=25 are
// a broken precondition (panic).
std::vector<std::uint8_t> unpack_bits(std::span<const std::uint8_t> in, std::size_t bit_len, std::size_t pad_bytes);
std::vector<std::uint8_t> pack_bits(std::span<const std::uint8_t> in, std::size_t bit_len, std::size_t pad_bytes);

// The indices, in solution order, packed at the index bit length of p.
std::vector<std::uint8_t> solution_to_minimal(const Params& p, std::span<const std::uint32_t> indices);
inline std::vector<std::uint8_t> solution_to_minimal(std::span<const std::uint32_t> indices) {
  return solution_to_minimal(kParams200_9, indices);
}

// ---- Collision solver for (200, 9) ----

inline constexpr std::uint32_t kBuckets = 4096;
inline constexpr std::uint32_t kSlotsPerBucket = 658;
inline constexpr std::uint32_t kSlotUnits = 7;
inline constexpr std::uint32_t kMaxSolutions = 8;
inline constexpr std::uint32_t kSolutionIndices = 512;
inline constexpr std::size_t kTableBytes = std::size_t{kBuckets} * kSlotsPerBucket * kSlotUnits * 4;
static_assert(kTableBytes == 75'464'704);

// The solver reaches the BLAKE2b state only through these. finalize writes the first len bytes of
// the digest without consuming the state. hash_blocks is optional: when given, round 0 asks it for
// the digests of `count` consecutive blocks starting at `first` (each 50 bytes, back to back)
// instead of cloning, feeding, finalizing and freeing a state per block.
struct HashCallbacks {
  void* (*clone)(const void* handle) = nullptr;
  void (*free)(void* handle) = nullptr;
  void (*update)(void* handle, const std::uint8_t* data, std::size_t len) = nullptr;
  void (*finalize)(const void* handle, std::uint8_t* out, std::size_t len) = nullptr;
  void (*hash_blocks)(const void* handle, std::uint32_t first, std::uint32_t count, std::uint8_t* out) = nullptr;
};

struct CollisionSolver;  // opaque; one owner, one thread

// Statistics of discarded work since the last solver_clear_counters.
struct SolverStats {
  std::uint64_t full_bucket = 0;     // index or pair dropped: destination bucket full
  std::uint64_t full_rest_list = 0;  // slot dropped: its rest-value list already held 16 slots
  std::uint64_t equal_last_unit = 0; // pair skipped: equal last hash unit
};

// Zero-filled allocation; aborts the program when memory cannot be had.
void* htalloc_alloc(std::size_t count, std::size_t size);
// Releases what htalloc_alloc(count, size) returned.
void htalloc_free(void* p, std::size_t count, std::size_t size);

CollisionSolver* solver_new(const HashCallbacks& callbacks);
void solver_set_state(CollisionSolver* s, const void* handle);
void solver_round_zero(CollisionSolver* s);
void solver_round_odd(CollisionSolver* s, std::uint32_t r);
void solver_round_even(CollisionSolver* s, std::uint32_t r);
void solver_round_final(CollisionSolver* s);
void solver_clear_counters(CollisionSolver* s);
SolverStats solver_stats(const CollisionSolver* s);
std::uint64_t solver_solution_count(const CollisionSolver* s);
// kMaxSolutions entries of kSolutionIndices indices; the first min(count, 8) are meaningful.
const std::uint32_t* solver_solutions(const CollisionSolver* s);
void solver_free(CollisionSolver* s);

// Callbacks over Blake2bState handles.
const HashCallbacks& blake2b_callbacks();

// One complete run for the state of one nonce (input and nonce fed): the solutions as index lists,
// at most 8, sorted ascending and without duplicates. The solver must use blake2b_callbacks().
std::vector<std::vector<std::uint32_t>> run_solver(CollisionSolver* s, const Blake2bState& state);

// Tries nonces until one yields solutions: before each attempt the counter is increased by one
// (wrapping) and written little-endian into nonce bytes 0..8. Returns that attempt's solutions in
// minimal form, sorted ascending, without duplicates; counter and nonce are left at that attempt.
std::vector<std::vector<std::uint8_t>> solve_pow(std::span<const std::uint8_t> input, std::uint64_t& counter,
                                                 std::array<std::uint8_t, 32>& nonce);

}  // namespace equihash
