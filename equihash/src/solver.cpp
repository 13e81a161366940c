// The (200, 9) collision solver: 2^21 index hashes sorted into 4096 buckets, nine collision rounds
// over two fixed tables, and index recovery from the tree words the rounds leave behind.
#include "equihash/solver.hpp"

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/panic.hpp"

namespace equihash {

namespace {

constexpr std::uint32_t kBucketUnits = kSlotsPerBucket * kSlotUnits;  // 4606
constexpr std::uint32_t kRestValues = 256;
constexpr std::uint32_t kRestListLen = 16;
constexpr std::uint32_t kRound0Blocks = 1u << 20;
constexpr std::uint32_t kHashOutLen = 50;
constexpr std::uint32_t kStringLen = 25;
static_assert(kBucketUnits * 4 == 18'424);

// Hash bytes kept after round r, their units, and the meaningless leading bytes of the first unit.
constexpr std::uint32_t kept_bytes(std::uint32_t r) { return (195 - 20 * r) / 8; }
constexpr std::uint32_t hash_units(std::uint32_t r) { return (kept_bytes(r) + 3) / 4; }
constexpr std::uint32_t filler(std::uint32_t r) { return hash_units(r) * 4 - kept_bytes(r); }
static_assert(filler(1) == 3 && filler(2) == 1 && filler(4) == 2 && filler(6) == 3 && filler(8) == 0);
static_assert(hash_units(8) == 1);

// Round r's slots are rows of 1 + hash_units(r) units (tree word, then hash), packed back to back
// from unit row_column(r) of the bucket, so a round appends to one contiguous run per destination
// bucket. Once the next round has paired a bucket, it moves the bucket's tree words to the front
// of that run, where they stay (one unit per slot), and the rest of the run is free for round
// r + 2. Round 8's rows are read by the final round and keep their tree words in place.
constexpr std::uint32_t row_units(std::uint32_t r) { return 1 + hash_units(r); }
constexpr std::uint32_t row_column(std::uint32_t r) { return (r / 2) * kSlotsPerBucket; }
constexpr bool rows_fit() {
  for (std::uint32_t r = 0; r <= 8; ++r)
    if (row_column(r) + row_units(r) * kSlotsPerBucket > kBucketUnits) return false;
  return true;
}
static_assert(rows_fit());

}  // namespace

// Outside the anonymous namespace: the solver, which has external linkage, holds one.
struct RestIndex {
  std::uint16_t count[kRestValues];
  std::uint16_t slots[kRestValues][kRestListLen];
};

namespace {

// The pairs of one bucket, (first slot << 16) | second slot, in the order they are claimed. Each
// slot pairs with at most the 15 slots listed before it; 3 entries of slack for the 4-wide store.
constexpr std::size_t kPairListLen = std::size_t{kSlotsPerBucket} * (kRestListLen - 1) + 3;
constexpr std::uint32_t kPairWidth = 4;

// Lists every bucket slot under its rest value and appends its pairs with the slots listed before
// it. The first 4 partners are copied unconditionally (entries past the list's end are overwritten
// later): how many partners a slot has is not predictable, and a loop over them mispredicts.
template <typename RestOf>
[[gnu::always_inline]] inline std::uint32_t list_pairs(RestIndex& rest, std::uint32_t size, std::uint32_t* pairs,
                                                       std::uint64_t& full_rest_list, RestOf rest_of) {
  std::memset(rest.count, 0, sizeof rest.count);
  std::uint32_t n = 0;
  for (std::uint32_t s1 = 0; s1 < size; ++s1) {
    const std::uint32_t rv = rest_of(s1);
    const std::uint32_t listed = rest.count[rv];
    if (listed >= kRestListLen) {
      ++full_rest_list;
      continue;
    }
    const std::uint16_t* l = rest.slots[rv];
#if defined(__SSE2__)
    // (l[j] << 16) | s1 for j = 0..3: the 16-bit halves interleaved.
    const __m128i first4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + n),
                     _mm_unpacklo_epi16(_mm_set1_epi16(static_cast<short>(s1)), first4));
#else
    for (std::uint32_t j = 0; j < kPairWidth; ++j) pairs[n + j] = (std::uint32_t{l[j]} << 16) | s1;
#endif
    if (listed > kPairWidth) [[unlikely]] {
      for (std::uint32_t j = kPairWidth; j < listed; ++j) pairs[n + j] = (std::uint32_t{l[j]} << 16) | s1;
    }
    n += listed;
    rest.slots[rv][listed] = static_cast<std::uint16_t>(s1);
    rest.count[rv] = static_cast<std::uint16_t>(listed + 1);
  }
  return n;
}

}  // namespace

struct CollisionSolver {
  HashCallbacks cb;
  void* state = nullptr;
  std::uint32_t* table[2] = {nullptr, nullptr};  // even, odd
  std::uint32_t* counters[2] = {nullptr, nullptr};
  std::uint32_t* solutions = nullptr;
  std::uint64_t solution_count = 0;
  SolverStats stats;
  RestIndex* rest = nullptr;
  std::uint32_t* pairs = nullptr;
  std::uint32_t scratch[kSolutionIndices];
  std::uint32_t sorted[kSolutionIndices];
};

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLargeAlloc = kHugePage;

[[noreturn]] void out_of_memory() {
  std::fputs("equihash: cannot allocate solver memory\n", stderr);
  std::abort();
}
}  // namespace

void* htalloc_alloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) out_of_memory();
  const std::size_t bytes = count * size;
  if (bytes >= kLargeAlloc) {
    // The tables are written at random bucket positions every round: huge pages spare the TLB.
    // Anonymous mappings are zero-filled.
    const std::size_t len = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) out_of_memory();
    (void)madvise(p, len, MADV_HUGEPAGE);  // advice only; ordinary pages work too
    return p;
  }
  void* p = std::calloc(count, size);
  if (p == nullptr) out_of_memory();
  return p;
}

void htalloc_free(void* p, std::size_t count, std::size_t size) {
  if (p == nullptr) return;
  const std::size_t bytes = count * size;
  if (bytes >= kLargeAlloc) {
    munmap(p, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    return;
  }
  std::free(p);
}

CollisionSolver* solver_new(const HashCallbacks& callbacks) {
  BRELM_ASSERT(callbacks.clone && callbacks.free && callbacks.update && callbacks.finalize,
               "solver_new: missing hash callback");
  auto* s = new (htalloc_alloc(1, sizeof(CollisionSolver))) CollisionSolver{};
  s->cb = callbacks;
  for (int t = 0; t < 2; ++t) {
    s->table[t] = static_cast<std::uint32_t*>(htalloc_alloc(std::size_t{kBuckets} * kBucketUnits, 4));
    s->counters[t] = static_cast<std::uint32_t*>(htalloc_alloc(kBuckets, 4));
  }
  s->solutions = static_cast<std::uint32_t*>(htalloc_alloc(std::size_t{kMaxSolutions} * kSolutionIndices, 4));
  s->rest = static_cast<RestIndex*>(htalloc_alloc(1, sizeof(RestIndex)));
  s->pairs = static_cast<std::uint32_t*>(htalloc_alloc(kPairListLen, 4));
  return s;
}

void solver_free(CollisionSolver* s) {
  if (s == nullptr) return;
  if (s->state) s->cb.free(s->state);
  for (int t = 0; t < 2; ++t) {
    htalloc_free(s->table[t], std::size_t{kBuckets} * kBucketUnits, 4);
    htalloc_free(s->counters[t], kBuckets, 4);
  }
  htalloc_free(s->solutions, std::size_t{kMaxSolutions} * kSolutionIndices, 4);
  htalloc_free(s->rest, 1, sizeof(RestIndex));
  htalloc_free(s->pairs, kPairListLen, 4);
  s->~CollisionSolver();
  htalloc_free(s, 1, sizeof(CollisionSolver));
}

void solver_set_state(CollisionSolver* s, const void* handle) {
  if (s->state) s->cb.free(s->state);
  s->state = handle ? s->cb.clone(handle) : nullptr;
  std::memset(s->counters[0], 0, kBuckets * 4);
  s->solution_count = 0;
}

void solver_clear_counters(CollisionSolver* s) { s->stats = SolverStats{}; }
SolverStats solver_stats(const CollisionSolver* s) { return s->stats; }
std::uint64_t solver_solution_count(const CollisionSolver* s) { return s->solution_count; }
const std::uint32_t* solver_solutions(const CollisionSolver* s) { return s->solutions; }

namespace {

void hash_chunk(CollisionSolver* s, std::uint32_t first, std::uint32_t count, std::uint8_t* digests) {
  if (s->cb.hash_blocks) {
    s->cb.hash_blocks(s->state, first, count, digests);
    return;
  }
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint32_t b = first + j;
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8),
                                static_cast<std::uint8_t>(b >> 16), static_cast<std::uint8_t>(b >> 24)};
    void* h = s->cb.clone(s->state);
    s->cb.update(h, le, 4);
    s->cb.finalize(h, digests + j * kHashOutLen, kHashOutLen);
    s->cb.free(h);
  }
}

}  // namespace

void solver_round_zero(CollisionSolver* s) {
  BRELM_ASSERT(s->state != nullptr, "solver_round_zero: no hash state");
  std::uint32_t* table = s->table[0];
  std::uint32_t* cnt = s->counters[0];
  // Blocks are hashed in chunks; the slots of one chunk are claimed and prefetched, and written
  // only after the next chunk is hashed, so the hashing hides the cache misses of the writes.
  constexpr std::uint32_t kChunk = 64;
  constexpr std::uint32_t kNone = ~0u;
  std::uint8_t digests[2][kChunk * kHashOutLen];
  std::uint32_t offsets[2][kChunk * 2];
  auto claim = [&](int buf, std::uint32_t first) {
    for (std::uint32_t j = 0; j < kChunk * 2; ++j) {
      const std::uint8_t* str = digests[buf] + (j / 2) * kHashOutLen + (j % 2) * kStringLen;
      const std::uint32_t bucket = (std::uint32_t{str[0]} << 4) | (str[1] >> 4);
      const std::uint32_t slot = cnt[bucket]++;
      if (slot >= kSlotsPerBucket) {
        ++s->stats.full_bucket;
        offsets[buf][j] = kNone;
        continue;
      }
      offsets[buf][j] = bucket * kBucketUnits + row_column(0) + slot * row_units(0);
      __builtin_prefetch(table + offsets[buf][j], 1);
      __builtin_prefetch(table + offsets[buf][j] + row_units(0) - 1, 1);
    }
    (void)first;
  };
  auto write = [&](int buf, std::uint32_t first) {
    for (std::uint32_t j = 0; j < kChunk * 2; ++j) {
      if (offsets[buf][j] == kNone) continue;
      const std::uint8_t* str = digests[buf] + (j / 2) * kHashOutLen + (j % 2) * kStringLen;
      std::uint32_t* dst = table + offsets[buf][j];
      dst[0] = 2 * first + j;  // index 2b + h
      std::memcpy(dst + 1, str + 1, 24);
    }
  };
  int cur = 0;
  hash_chunk(s, 0, kChunk, digests[cur]);
  claim(cur, 0);
  for (std::uint32_t first = kChunk; first < kRound0Blocks; first += kChunk) {
    hash_chunk(s, first, kChunk, digests[cur ^ 1]);
    write(cur, first - kChunk);
    cur ^= 1;
    claim(cur, first);
  }
  write(cur, kRound0Blocks - kChunk);
}

namespace {

// Round r reads the rows of round r - 1 and appends its own rows to the table of its parity.
template <std::uint32_t R>
void collision_round(CollisionSolver* s) {
  constexpr bool kOdd = R % 2 == 1;
  constexpr std::uint32_t kPrevUnits = hash_units(R - 1);
  constexpr std::uint32_t kNextUnits = hash_units(R);
  constexpr std::uint32_t kDrop = kPrevUnits - kNextUnits;
  constexpr std::uint32_t kP = filler(R - 1);
  constexpr std::uint32_t kSrcRow = row_units(R - 1);
  constexpr std::uint32_t kDstRow = row_units(R);

  std::uint32_t* src = s->table[(R - 1) % 2];
  std::uint32_t* src_cnt = s->counters[(R - 1) % 2];
  std::uint32_t* dst = s->table[R % 2];
  std::uint32_t* dst_cnt = s->counters[R % 2];
  RestIndex& rest = *s->rest;
  SolverStats& st = s->stats;

  for (std::uint32_t bucket = 0; bucket < kBuckets; ++bucket) {
    const std::uint32_t size = std::min(src_cnt[bucket], kSlotsPerBucket);
    src_cnt[bucket] = 0;
    std::uint32_t* run = src + std::size_t{bucket} * kBucketUnits + row_column(R - 1);
    const std::uint32_t* base = run + 1;  // first hash unit
    std::uint32_t* pairs = s->pairs;
    const std::uint32_t npairs = list_pairs(rest, size, pairs, st.full_rest_list, [&](std::uint32_t slot) {
      const auto* b = reinterpret_cast<const std::uint8_t*>(base + slot * kSrcRow);
      return kOdd ? ((b[kP] & 0x0F) << 4) | (b[kP + 1] >> 4) : std::uint32_t{b[kP]};
    });
    for (std::uint32_t i = 0; i < npairs; ++i) {
      const std::uint32_t s0 = pairs[i] >> 16, s1 = pairs[i] & 0xFFFF;
      const std::uint32_t* h0 = base + s0 * kSrcRow;
      const std::uint32_t* h1 = base + s1 * kSrcRow;
      if (h0[kPrevUnits - 1] == h1[kPrevUnits - 1]) {
        ++st.equal_last_unit;
        continue;
      }
      const auto* b0 = reinterpret_cast<const std::uint8_t*>(h0);
      const auto* b1 = reinterpret_cast<const std::uint8_t*>(h1);
      const std::uint32_t db =
          kOdd ? (((b0[kP + 1] ^ b1[kP + 1]) & 0x0F) << 8) | (b0[kP + 2] ^ b1[kP + 2])
               : (std::uint32_t(b0[kP + 1] ^ b1[kP + 1]) << 4) | ((b0[kP + 2] ^ b1[kP + 2]) >> 4);
      const std::uint32_t slot = dst_cnt[db]++;
      if (slot >= kSlotsPerBucket) {
        ++st.full_bucket;
        continue;
      }
      // Each destination bucket fills its run front to back, so the line after the one written
      // is the one this bucket needs next: fetching it now hides that miss.
      std::uint32_t* out = dst + std::size_t{db} * kBucketUnits + row_column(R) + slot * kDstRow;
      std::uint32_t row[kDstRow];
      row[0] = (bucket << 20) | (s0 << 10) | s1;
      for (std::uint32_t u = 0; u < kNextUnits; ++u) row[1 + u] = h0[kDrop + u] ^ h1[kDrop + u];
      std::memcpy(out, row, sizeof row);
      {
        // Only when the bucket's next row will reach into the following line: fetched earlier,
        // that line would take cache room for longer.
        const auto end = reinterpret_cast<std::uintptr_t>(out + kDstRow);
        const bool next_crosses = (end & 63) + kDstRow * 4 > 64;
        __builtin_prefetch(reinterpret_cast<const void*>(next_crosses ? end + 64 : end), 1);
      }
    }
    // Tree words to the front of the run: slot i moves from unit i * kSrcRow to unit i, so no row
    // is overwritten before it is read.
    for (std::uint32_t i = 1; i < size; ++i) run[i] = run[i * kSrcRow];
  }
}

// The tree word of slot `slot` in `bucket` as round r wrote it.
inline std::uint32_t tree_word(const CollisionSolver* s, std::uint32_t r, std::uint32_t bucket, std::uint32_t slot) {
  const std::uint32_t* b = s->table[r % 2] + std::size_t{bucket} * kBucketUnits + row_column(r);
  return r == 8 ? b[slot * row_units(8)] : b[slot];
}

// Lists the 2^level indices under a tree word of the given level, the half with the smaller first
// index first at every node.
void recover(const CollisionSolver* s, std::uint32_t level, std::uint32_t word, std::uint32_t* out) {
  if (level == 0) {
    out[0] = word;
    return;
  }
  const std::uint32_t bucket = word >> 20, s0 = (word >> 10) & 0x3FF, s1 = word & 0x3FF;
  const std::uint32_t half = 1u << (level - 1);
  recover(s, level - 1, tree_word(s, level - 1, bucket, s0), out);
  recover(s, level - 1, tree_word(s, level - 1, bucket, s1), out + half);
  if (out[half] < out[0]) std::swap_ranges(out, out + half, out + half);
}

// Whether the 512 leaves under a candidate are all distinct. Equal tree words at any level name the
// same subtree, so the level-by-level test stops at the first shared slot (the usual fault of a
// candidate) without recovering every index; at level 0 the words are the indices themselves.
bool candidate_distinct(CollisionSolver* s, std::uint32_t word) {
  std::uint32_t* cur = s->scratch;
  std::uint32_t* next = s->sorted;
  cur[0] = word;
  std::uint32_t count = 1;
  for (std::uint32_t level = 9; level > 0; --level) {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t w = cur[i], bucket = w >> 20;
      next[2 * i] = tree_word(s, level - 1, bucket, (w >> 10) & 0x3FF);
      next[2 * i + 1] = tree_word(s, level - 1, bucket, w & 0x3FF);
    }
    count *= 2;
    std::swap(cur, next);
    std::sort(cur, cur + count);
    if (std::adjacent_find(cur, cur + count) != cur + count) return false;
  }
  return true;
}

void record_candidate(CollisionSolver* s, std::uint32_t word) {
  if (!candidate_distinct(s, word)) return;
  const std::uint64_t before = s->solution_count++;
  if (before < kMaxSolutions) recover(s, 9, word, s->solutions + before * kSolutionIndices);
}

}  // namespace

void solver_round_odd(CollisionSolver* s, std::uint32_t r) {
  switch (r) {
    case 1: return collision_round<1>(s);
    case 3: return collision_round<3>(s);
    case 5: return collision_round<5>(s);
    case 7: return collision_round<7>(s);
    default: platform::panic("solver_round_odd: round must be 1, 3, 5 or 7");
  }
}

void solver_round_even(CollisionSolver* s, std::uint32_t r) {
  switch (r) {
    case 2: return collision_round<2>(s);
    case 4: return collision_round<4>(s);
    case 6: return collision_round<6>(s);
    case 8: return collision_round<8>(s);
    default: platform::panic("solver_round_even: round must be 2, 4, 6 or 8");
  }
}

void solver_round_final(CollisionSolver* s) {
  // Source: round 8's rows in the even table, one hash unit each holding the last 28 bits.
  const std::uint32_t* src = s->table[0];
  std::uint32_t* cnt = s->counters[0];
  RestIndex& rest = *s->rest;
  std::uint32_t* pairs = s->pairs;
  for (std::uint32_t bucket = 0; bucket < kBuckets; ++bucket) {
    const std::uint32_t size = std::min(cnt[bucket], kSlotsPerBucket);
    cnt[bucket] = 0;
    const std::uint32_t* base = src + std::size_t{bucket} * kBucketUnits + row_column(8) + 1;
    const std::uint32_t npairs = list_pairs(rest, size, pairs, s->stats.full_rest_list, [&](std::uint32_t slot) {
      const auto* b = reinterpret_cast<const std::uint8_t*>(base + slot * row_units(8));
      return ((b[0] & 0x0F) << 4) | (b[1] >> 4);
    });
    for (std::uint32_t i = 0; i < npairs; ++i) {
      const std::uint32_t s0 = pairs[i] >> 16, s1 = pairs[i] & 0xFFFF;
      if (base[s0 * row_units(8)] == base[s1 * row_units(8)]) [[unlikely]]
        record_candidate(s, (bucket << 20) | (s0 << 10) | s1);
    }
  }
}

// ---- Driver ----

namespace {

void* cb_clone(const void* h) { return h ? new Blake2bState(*static_cast<const Blake2bState*>(h)) : nullptr; }
void cb_free(void* h) { delete static_cast<Blake2bState*>(h); }
void cb_update(void* h, const std::uint8_t* data, std::size_t len) {
  BRELM_ASSERT(h != nullptr, "hash_state_update: no state");
  static_cast<Blake2bState*>(h)->update(data, len);
}
void cb_finalize(const void* h, std::uint8_t* out, std::size_t len) {
  static_cast<const Blake2bState*>(h)->finalize(out, len);
}
void cb_hash_blocks(const void* h, std::uint32_t first, std::uint32_t count, std::uint8_t* out) {
  std::uint32_t words[256];
  const auto* st = static_cast<const Blake2bState*>(h);
  BRELM_ASSERT(st->out_len() == kHashOutLen, "hash_blocks: digest length must be 50");
  while (count > 0) {
    const std::uint32_t n = std::min<std::uint32_t>(count, 256);
    for (std::uint32_t i = 0; i < n; ++i) words[i] = first + i;
    st->finalize_words(words, n, out);
    first += n;
    count -= n;
    out += std::size_t{n} * kHashOutLen;
  }
}

const HashCallbacks kBlake2bCallbacks{cb_clone, cb_free, cb_update, cb_finalize, cb_hash_blocks};

}  // namespace

const HashCallbacks& blake2b_callbacks() { return kBlake2bCallbacks; }

std::vector<std::vector<std::uint32_t>> run_solver(CollisionSolver* s, const Blake2bState& state) {
  solver_set_state(s, &state);
  solver_round_zero(s);
  solver_clear_counters(s);
  for (std::uint32_t r = 1; r <= 8; ++r) {
    if (r % 2 == 1)
      solver_round_odd(s, r);
    else
      solver_round_even(s, r);
    solver_clear_counters(s);
  }
  solver_round_final(s);
  const std::uint64_t kept = std::min<std::uint64_t>(solver_solution_count(s), kMaxSolutions);
  std::vector<std::vector<std::uint32_t>> out;
  for (std::uint64_t i = 0; i < kept; ++i) {
    const std::uint32_t* sol = solver_solutions(s) + i * kSolutionIndices;
    out.emplace_back(sol, sol + kSolutionIndices);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::vector<std::uint8_t>> solve_pow(std::span<const std::uint8_t> input, std::uint64_t& counter,
                                                 std::array<std::uint8_t, 32>& nonce) {
  Blake2bState base = equihash_hash_state(kParams200_9.n, kParams200_9.k, kHashOutLen);
  base.update(input);
  CollisionSolver* s = solver_new(kBlake2bCallbacks);
  std::vector<std::vector<std::uint32_t>> found;
  while (found.empty()) {
    ++counter;  // wraps at 2^64
    for (int i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    Blake2bState st = base;
    st.update(nonce);
    found = run_solver(s, st);
  }
  solver_free(s);
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& sol : found) out.push_back(solution_to_minimal(sol));
  // Byte-wise order, written out: GCC 12 misreads std::vector's operator< here (-Wstringop-overread).
  std::sort(out.begin(), out.end(), [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return c != 0 ? c < 0 : a.size() < b.size();
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace equihash
