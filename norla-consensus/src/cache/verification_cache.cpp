/*
 * Builds keys for proof and script checks and remembers a bounded number of them in memory. A key
 * carries a tag, and equality and hashing read just the fields that tag uses. CacheState pairs a
 * set for lookups with a ring that records insertion order, both changed under one mutex, so the
 * oldest insertion leaves first.
 */
#include "norla_consensus/cache/verification_cache.hpp"

#include <cstring>
#include <new>

#include "platform/random.hpp"

namespace norla_consensus::cache {

namespace {

// Drawn once on first use, so hashes are stable while the process runs but differ between runs.
std::uint64_t process_seed() {
  static const std::uint64_t seed = platform::os_random_u64();
  return seed;
}

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ULL;
  return h ^ (h >> 29);
}

inline std::uint64_t mix32(std::uint64_t h, const Bytes32& b) {
  for (std::size_t i = 0; i < 32; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, b.data() + i, 8);
    h = mix(h, w);
  }
  return h;
}

}  // namespace

VerificationCacheKey VerificationCacheKey::proof(const Bytes32& digest, std::uint8_t kind, const Bytes32& value) {
  VerificationCacheKey k;
  k.tag = Tag::Proof;
  k.digest = digest;
  k.kind = kind;
  k.selector = 0;
  k.first = value;
  return k;
}
VerificationCacheKey VerificationCacheKey::proof2(const Bytes32& digest, std::uint8_t kind, const Bytes32& a,
                                                  const Bytes32& b) {
  VerificationCacheKey k = proof(digest, kind, a);
  // Selector 1 makes the second value count in equality and hashing, so this key never equals a
  // one-value key with the same first value.
  k.selector = 1;
  k.second = b;
  return k;
}
VerificationCacheKey VerificationCacheKey::script(std::uint64_t input_index, const Bytes32& tx_digest) {
  VerificationCacheKey k;
  k.tag = Tag::Script;
  k.input_index = input_index;
  k.digest = tx_digest;
  return k;
}

bool operator==(const VerificationCacheKey& a, const VerificationCacheKey& b) noexcept {
  if (a.tag != b.tag) return false;
  if (a.tag == VerificationCacheKey::Tag::Script) return a.input_index == b.input_index && a.digest == b.digest;
  if (a.digest != b.digest || a.kind != b.kind || a.selector != b.selector || a.first != b.first) return false;
  return a.selector != 1 || a.second == b.second;
}

// Has to read the same fields as operator==, or equal keys could hash apart and miss.
std::size_t VerificationCacheKeyHasher::operator()(const VerificationCacheKey& k) const noexcept {
  std::uint64_t h = mix(process_seed(), static_cast<std::uint64_t>(k.tag));
  h = mix32(h, k.digest);
  if (k.tag == VerificationCacheKey::Tag::Script) return static_cast<std::size_t>(mix(h, k.input_index));
  h = mix(h, (std::uint64_t{k.kind} << 8) | k.selector);
  h = mix32(h, k.first);
  if (k.selector == 1) h = mix32(h, k.second);
  return static_cast<std::size_t>(h);
}

CacheState::CacheState(std::size_t capacity, std::string label) : capacity_(capacity), label_(std::move(label)) {
  set_.reserve(capacity_);
  ring_.resize(capacity_);
  const platform::metrics::Label l{"verifier", label_};
  hit_ = platform::metrics::counter("norla.consensus.cache.hit", {l});
  miss_ = platform::metrics::counter("norla.consensus.cache.miss", {l});
  insert_ = platform::metrics::counter("norla.consensus.cache.insert", {l});
  evict_ = platform::metrics::counter("norla.consensus.cache.evict", {l});
  size_ = platform::metrics::gauge("norla.consensus.cache.size", {l});
}

bool CacheState::contains(const VerificationCacheKey& key) {
  platform::MutexLock g(m_);
  if (poisoned_) return false;
  return set_.count(key) != 0;
}

void CacheState::insert(const VerificationCacheKey& key) {
  if (capacity_ == 0) return;
  std::size_t evicted = 0, size = 0;
  {
    platform::MutexLock g(m_);
    if (poisoned_) return;
    try {
      // A duplicate returns here and keeps its old place in the ring: eviction follows insertion,
      // not use.
      if (!set_.insert(key).second) return;
      // With capacity 3, head_ 0 and len_ 3, slot 0 is evicted, head_ becomes 1, len_ 2, and the
      // new key goes to (1 + 2) % 3 = 0.
      while (len_ >= capacity_) {
        set_.erase(ring_[head_]);
        head_ = (head_ + 1) % capacity_;
        --len_;
        ++evicted;
      }
      ring_[(head_ + len_) % capacity_] = key;
      ++len_;
      size = set_.size();
    } catch (const std::bad_alloc&) {  // the only failure of the set and ring updates
      // The set may now hold a key the ring lacks, which eviction could not remove, so from here
      // lookups miss and inserts do nothing.
      poisoned_ = true;
      return;
    }
  }
  insert_.increment();
  if (evicted > 0) evict_.increment(evicted);
  size_.set(static_cast<double>(size));
}

void CacheState::clear() {
  {
    platform::MutexLock g(m_);
    set_.clear();
    // Old keys stay in the ring slots, but len_ 0 puts them out of reach until overwritten.
    head_ = 0;
    len_ = 0;
  }
  size_.set(0);
}

std::size_t CacheState::size() const {
  platform::MutexLock g(m_);
  return set_.size();
}

}  // namespace norla_consensus::cache
