#pragma once
// Decoding a stored key or address checks its points and derives its parts (constant-time hashes to the
// curve among them): most of the time of a read that names an account, on every call. A wallet holds few
// keys and addresses and a stored encoding never changes, so each one is decoded once per process and the
// decoded value copied after, keyed by the network and the exact text: the answer is the decoding's own. A
// text that fails to decode is decoded (and fails) every time. Past kMaxEntries texts the memo starts over.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "dravo_protocol/network.hpp"
#include "platform/thread_annotations.hpp"

namespace dravo_client_sqlite::wallet {

template <class Value>
class DecodedMemo {
 public:
  // `decode()` gives a result holding a Value or an error.
  template <class Decode>
  auto get(dravo_protocol::NetworkType network, std::string_view text, Decode&& decode) -> decltype(decode()) {
    auto key = std::pair(network, std::string(text));
    {
      platform::MutexLock lock(mu_);
      if (auto it = values_.find(key); it != values_.end()) return it->second;
    }
    auto decoded = decode();
    if (!decoded) return decoded;
    platform::MutexLock lock(mu_);
    if (values_.size() >= kMaxEntries) values_.clear();
    values_.emplace(std::move(key), *decoded);
    return decoded;
  }

 private:
  static constexpr std::size_t kMaxEntries = 1024;
  platform::Mutex mu_;
  std::map<std::pair<dravo_protocol::NetworkType, std::string>, Value> values_ GUARDED_BY(mu_);
};

// The process's memo of one kind of decoded value; never torn down, as a store call may run while the
// process exits.
template <class Value>
DecodedMemo<Value>& decoded_memo() {
  static auto* memo = new DecodedMemo<Value>;
  return *memo;
}

}  // namespace dravo_client_sqlite::wallet
