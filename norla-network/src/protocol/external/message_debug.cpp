// The Debug form of a wire message: its variant name and fields, as handshake errors show it.
#include <type_traits>

#include "norla_network/protocol/external/message.hpp"
#include "platform/debug_text.hpp"
#include "platform/hex.hpp"

namespace norla_network {

namespace {

// each is called once per item, in order, and must return something that can be appended to a
// string. An empty vector gives "[]".
template <class T, class F>
std::string list(const std::vector<T>& items, F&& each) {
  std::string s = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) s += ", ";
    s += each(items[i]);
  }
  return s + "]";
}

// Prints decimal, not hex: the bytes 0a ff become "[10, 255]".
std::string bytes_debug(std::span<const std::uint8_t> bytes) {
  std::string s = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(bytes[i]);
  }
  return s + "]";
}

// A free function, so that list can take it as its callable for block hashes.
std::string hash_debug(const BlockHash& h) { return h.debug(); }

std::string optional_hash(const std::optional<BlockHash>& h) { return h ? "Some(" + h->debug() + ")" : "None"; }

// version_debug sends both of its address fields through here, and a further address field would
// need the same to stay redacted.
std::string addr_in_version(const AddrInVersion& a) {
  // The peer's IP address never reaches logs: the redacted text form stands for it.
  return "AddrInVersion { untrusted_services: " + services_debug(a.untrusted_services) + ", addr: " + redacted_addr(a.addr) + " }";
}

// A null pointer prints as None, but a present transaction gets no Some(...) around it, unlike
// optional_hash.
std::string transaction_debug(const TransactionPtr& tx) { return tx ? tx->debug() : "None"; }

// user_agent is free text, so it goes through debug_quoted instead of being joined in raw. relay
// is spelled out because std::to_string would print 1 or 0.
std::string version_debug(const VersionMessage& v) {
  return "VersionMessage { version: Version(" + std::to_string(v.version) + "), services: " + services_debug(v.services) +
         ", timestamp: " + std::to_string(v.timestamp) + ", address_recv: " + addr_in_version(v.address_recv) +
         ", address_from: " + addr_in_version(v.address_from) + ", nonce: Nonce(" + std::to_string(v.nonce) +
         "), user_agent: " + platform::debug_quoted(v.user_agent) + ", start_height: " + v.start_height.debug() +
         ", relay: " + (v.relay ? "true" : "false") + " }";
}

// The body_debug overloads cover the message types one by one, and message_debug selects among
// them by static type. The outer name is the variant's and the inner one the payload's, hence
// "Version(VersionMessage { ... })".
std::string body_debug(const msg::Version& m) { return "Version(" + version_debug(m.body) + ")"; }
std::string body_debug(const msg::Verack&) { return "Verack"; }
std::string body_debug(const msg::Ping& m) { return "Ping(Nonce(" + std::to_string(m.nonce) + "))"; }
std::string body_debug(const msg::Pong& m) { return "Pong(Nonce(" + std::to_string(m.nonce) + "))"; }
// Absent data prints as None and present but empty data as Some([]), so the two can be told apart.
// message and reason are free text and are quoted.
std::string body_debug(const msg::Reject& m) {
  return "Reject { message: " + platform::debug_quoted(m.message) + ", ccode: " + reject_reason_name(m.ccode) +
         ", reason: " + platform::debug_quoted(m.reason) +
         ", data: " + (m.data ? "Some(" + bytes_debug(*m.data) + ")" : std::string("None")) + " }";
}
std::string body_debug(const msg::GetAddr&) { return "GetAddr"; }
// The lambda is needed because list calls each(item), while debug is a member function.
std::string body_debug(const msg::Addr& m) {
  return "Addr(" + list(m.addrs, [](const MetaAddr& a) { return a.debug(); }) + ")";
}
// A request without a stop hash shows "stop: None".
std::string body_debug(const msg::GetBlocks& m) {
  return "GetBlocks { known_blocks: " + list(m.known_blocks, hash_debug) + ", stop: " + optional_hash(m.stop) + " }";
}
// Inv, GetData and NotFound share inventory_list_debug, so the same items read the same in all
// three.
std::string body_debug(const msg::Inv& m) { return "Inv(" + inventory_list_debug(m.items) + ")"; }
std::string body_debug(const msg::GetHeaders& m) {
  return "GetHeaders { known_blocks: " + list(m.known_blocks, hash_debug) + ", stop: " + optional_hash(m.stop) + " }";
}
std::string body_debug(const msg::Headers& m) {
  return "Headers(" + list(m.headers, [](const CountedHeader& h) { return h.debug(); }) + ")";
}
std::string body_debug(const msg::GetData& m) { return "GetData(" + inventory_list_debug(m.items) + ")"; }
std::string body_debug(const msg::Block& m) { return "Block(" + (m.block ? m.block->debug() : std::string("None")) + ")"; }
std::string body_debug(const msg::SendCompact& m) {
  // The std::string wrapper is required: a literal plus the const char* from the conditional would
  // add two pointers, which does not compile.
  return "SendCompact { high_bandwidth: " + std::string(m.high_bandwidth ? "true" : "false") +
         ", version: " + std::to_string(m.version) + " }";
}
// The block and its header can each be null and are tested separately, so a block without a header
// still prints its other fields. Short ids use hex_encode, not the reversed form that inventory
// hashes get.
std::string body_debug(const msg::CompactBlock& m) {
  if (!m.block) return "CompactBlock(None)";
  const auto& b = *m.block;
  return "CompactBlock(CompactBlock { header: " + (b.header ? b.header->debug() : std::string("None")) +
         ", nonce: " + std::to_string(b.nonce) +
         ", short_ids: " + list(b.short_ids, [](const ShortId& id) { return platform::hex_encode(id); }) +
         ", prefilled: " + list(b.prefilled, [](const PrefilledTransaction& p) {
           return "PrefilledTransaction { index: " + std::to_string(p.index) +
                  ", transaction: " + transaction_debug(p.transaction) + " }";
         }) +
         " })";
}
std::string body_debug(const msg::GetBlockTransactions& m) {
  return "GetBlockTransactions(BlockTransactionsRequest { block_hash: " + m.request.block_hash.debug() +
         ", indexes: " + list(m.request.indexes, [](std::uint64_t i) { return std::to_string(i); }) + " })";
}
// Takes transaction_debug as the callable, so a null entry prints as None in its place and the
// positions of the others stay readable.
std::string body_debug(const msg::BlockTransactions& m) {
  return "BlockTransactions(BlockTransactions { block_hash: " + m.response.block_hash.debug() +
         ", transactions: " + list(m.response.transactions, transaction_debug) + " })";
}
// Unmined transactions stay private in every debug text.
std::string body_debug(const msg::Tx& m) { return "Tx(" + m.tx.debug() + ")"; }
std::string body_debug(const msg::NotFound& m) { return "NotFound(" + inventory_list_debug(m.items) + ")"; }
std::string body_debug(const msg::Mempool&) { return "Mempool"; }
// Every filter byte is printed, at up to five characters each as in "255, ", so a large filter
// makes a long text.
std::string body_debug(const msg::FilterLoad& m) {
  return "FilterLoad { filter: Filter(" + bytes_debug(m.filter) +
         "), hash_functions_count: " + std::to_string(m.hash_functions_count) + ", tweak: Tweak(" +
         std::to_string(m.tweak) + "), flags: " + std::to_string(m.flags) + " }";
}
std::string body_debug(const msg::FilterAdd& m) { return "FilterAdd { data: " + bytes_debug(m.data) + " }"; }
std::string body_debug(const msg::FilterClear&) { return "FilterClear"; }

}  // namespace

// std::visit instantiates the lambda for every alternative, so a message type with no usable
// body_debug overload fails to compile. The overloads must be declared above this point to be
// found.
std::string message_debug(const Message& m) {
  return std::visit([](const auto& body) { return body_debug(body); }, m);
}

}  // namespace norla_network
