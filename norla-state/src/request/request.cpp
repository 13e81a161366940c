/*
 * Narrows general state requests to read requests, counts both kinds and builds the semantically
 * verified form of a block. A conversion moves the payload across when the read family holds the
 * same alternative type, and otherwise returns an error code whose text the expecting form puts
 * into a panic. Counting is independent of conversion: it looks up one counter by the variant's
 * index in a table made on first use.
 */
#include "norla_state/request.hpp"

#include <string>

#include "norla_chain/transparent/utxo.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace norla_state::request {

const char* request_conversion_error_message(RequestConversionError e) noexcept {
  switch (e) {
    case RequestConversionError::PendingUtxos:
      return "ReadService does not track pending UTXOs. Manually convert the request to ReadRequest::AnyChainUtxo, and "
             "handle pending UTXOs";
    case RequestConversionError::QueuedBlocks: return "ReadService does not track queued blocks";
    case RequestConversionError::WritesBlocks: return "ReadService does not write blocks";
  }
  // The switch has no default label, so a compiler's switch check can point out an enumerator
  // added without a text.
  return "";
}

platform::Result<ReadRequest, RequestConversionError> read_request_from_request(Request request) {
  // `request` owns the payload: a refused one is released when it goes out of scope here.
  return std::visit(
      [](auto&& r) -> platform::Result<ReadRequest, RequestConversionError> {
        using T = std::remove_cvref_t<decltype(r)>;
        if constexpr (detail::is_alternative_v<T, ReadRequest::Variant>) {
          return ReadRequest(std::move(r));
        } else if constexpr (std::is_same_v<T, Request::AwaitUtxo>) {
          return platform::err(RequestConversionError::PendingUtxos);
        } else if constexpr (std::is_same_v<T, Request::KnownBlock>) {
          return platform::err(RequestConversionError::QueuedBlocks);
        } else {
          // This is the catch-all: a new request type that neither reads nor writes blocks needs
          // its own branch above, or it is reported as a writer.
          return platform::err(RequestConversionError::WritesBlocks);
        }
      },
      std::move(request).variant());
}

ReadRequest expect_read_request(Request request) {
  auto converted = read_request_from_request(std::move(request));
  if (!converted.ok()) {
    platform::panic(std::string("ReadRequest conversion should not fail: ") +
                    request_conversion_error_message(converted.error()));
  }
  return std::move(converted).value();
}

namespace {

template <std::size_t N>
struct RequestCounters {
  std::array<platform::metrics::Counter, N> counters;
  RequestCounters(std::string_view service, const std::array<std::string_view, N>& labels) {
    for (std::size_t i = 0; i < N; ++i)
      counters[i] = platform::metrics::counter("state.requests", {{"service", service}, {"type", labels[i]}});
  }
};

}  // namespace

// Every series is registered on first use, so later counts are one atomic add.
void count_request(const Request& request) {
  // The label at position i has to name alternative i of the request, since the variant's index
  // picks the counter.
  static const RequestCounters<REQUEST_LABELS.size()> counters("state", REQUEST_LABELS);
  counters.counters[request.index()].increment();
}

void count_read_request(const ReadRequest& request) {
  static const RequestCounters<READ_REQUEST_LABELS.size()> counters("read_state", READ_REQUEST_LABELS);
  counters.counters[request.index()].increment();
}

SemanticallyVerifiedBlock semantically_verified_block_new(SharedBlock block, std::optional<BlockHash> hash) {
  BRELM_ASSERT(block != nullptr, "semantically verified block needs a block");
  const auto height = block->coinbase_height();
  if (!height) platform::panic("semantically verified block should have a coinbase height");
  SemanticallyVerifiedBlock v;
  // A hash passed in spares the computation and is stored as given, so it has to be this block's
  // own.
  v.hash = hash ? *hash : block->hash();
  v.height = *height;
  std::vector<norla_chain::transaction::Hash> hashes;
  hashes.reserve(block->transactions.size());
  for (const auto& tx : block->transactions) hashes.push_back(tx->hash());
  // Relies on hashes[i] belonging to transactions[i], and has to run before the next lines move
  // the hashes and the block away.
  v.new_outputs = norla_chain::transparent::ordered_utxos_at(height->value, block->transactions, hashes);
  v.transaction_hashes = std::make_shared<const std::vector<norla_chain::transaction::Hash>>(std::move(hashes));
  v.block = std::move(block);
  return v;
}

}  // namespace norla_state::request
