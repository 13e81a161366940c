/*
 * Computes Merkle nodes for a note commitment tree by running one raw SHA-256 compression over two
 * 32-byte children. Node::combine feeds sha256_compress, and the table of empty roots is built
 * once by combining the empty leaf with itself layer after layer. NoteCommitmentTree::append
 * pushes a commitment into the frontier as a leaf and reports a full tree instead of growing past
 * its depth. The legacy functions carry the frontier and the cached root across without
 * recomputing the root.
 */
#include "norla_chain/mulvec/tree.hpp"

#include "platform/hex.hpp"

namespace norla_chain::mulvec::tree {

namespace {
constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
    0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
    0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};
constexpr std::uint32_t kH0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
// n must stay within 1 to 31, because n = 0 would shift left by 32, which is undefined for a
// 32-bit value. The callers pass constants from 2 to 25.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The FIPS 180-4 compression of one 64-byte block from H(0), without padding.
std::array<std::uint8_t, 32> sha256_compress(const std::uint8_t block[64]) {
  std::uint32_t w[64];
  // The bytes are read big-endian, and the top ones are widened to 32 unsigned bits first, so that
  // a byte of 0x80 or more isn't shifted into the sign bit of an int.
  for (int i = 0; i < 16; ++i)
    w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
           (std::uint32_t{block[4 * i + 2]} << 8) | block[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = kH0[0], b = kH0[1], c = kH0[2], d = kH0[3], e = kH0[4], f = kH0[5], g = kH0[6], h = kH0[7];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
    std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The registers move from h back to a, so each one is read before it is overwritten; e = d +
    // t1 has to run before d takes the value of c.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  std::uint32_t s[8] = {a + kH0[0], b + kH0[1], c + kH0[2], d + kH0[3],
                        e + kH0[4], f + kH0[5], g + kH0[6], h + kH0[7]};
  std::array<std::uint8_t, 32> out;
  // Words go out most significant byte first: 0x12345678 becomes 12 34 56 78, with shifts of 24,
  // 16, 8 and 0.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(s[i] >> (24 - 8 * j));
  return out;
}
}  // namespace

// The level is ignored, so equal children give the same parent at any height. Left and right are
// not interchangeable, since they fill different halves of the block.
Node Node::combine(incrementalmerkletree::Level, const Node& left, const Node& right) {
  std::uint8_t block[64];
  std::copy(left.b.begin(), left.b.end(), block);
  std::copy(right.b.begin(), right.b.end(), block + 32);
  return Node{sha256_compress(block)};
}

const std::array<Node, 30>& mulvec_empty_roots() {
  static const std::array<Node, 30> roots = [] {
    std::array<Node, 30> r;
    r[29] = Node{};
    // The table runs from the root side at index 0 to the empty leaf at index 29. With h = 0 the
    // leaf pair gives r[28], and with h = 28 the pair of r[1] gives r[0].
    for (int h = 0; h < 29; ++h) r[28 - h] = Node::combine(incrementalmerkletree::Level(0), r[29 - h], r[29 - h]);
    return r;
  }();
  return roots;
}

Node Node::empty_root(incrementalmerkletree::Level height) {
  if (height.value() > kDepth)
    platform::panic("index out of bounds: the len is 30 but the index is " + std::to_string(height.value()));
  // Heights count up from the leaves while the table counts down from the root, hence the
  // subtraction.
  return mulvec_empty_roots()[kDepth - height.value()];
}

std::string Node::debug_string() const { return "Node(\"" + platform::hex_encode(b) + "\")"; }

platform::Status<TreeFullError> NoteCommitmentTree::append(const std::array<std::uint8_t, 32>& cm) {
  // The full check comes first so that a refused append leaves the cached root as it was.
  const auto& ne = non_empty();
  if (ne && ne->position().is_complete_subtree(incrementalmerkletree::Level(kDepth))) return platform::err(TreeFullError{});
  if (!frontier_mut().append(Node{cm})) return platform::err(TreeFullError{});
  return {};
}

std::string NoteCommitmentTree::debug_string() const {
  auto c = cached_root();
  std::string inner = non_empty() ? "Frontier { frontier: Some(" + non_empty()->debug_string() + ") }"
                                  : "Frontier { frontier: None }";
  return "NoteCommitmentTree { inner: " + inner + ", cached_root: " +
         (c ? "Some(Root(\"" + platform::hex_encode(*c) + "\"))" : std::string("None")) + " }";
}

namespace legacy {
LegacyNoteCommitmentTree to_legacy(const NoteCommitmentTree& t) {
  return {parallel::tree::frontier_to_legacy(t.frontier()), t.cached_root()};
}
NoteCommitmentTree from_legacy(const LegacyNoteCommitmentTree& l) {
  // An absent cached root stays absent rather than being computed here.
  std::optional<Node> root;
  if (l.cached_root) root = Node{*l.cached_root};
  return NoteCommitmentTree(parallel::tree::frontier_from_legacy<Node, kDepth>(l.inner), root);
}
}  // namespace legacy

}  // namespace norla_chain::mulvec::tree
