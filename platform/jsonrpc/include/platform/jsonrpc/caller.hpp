#pragma once
// The client behind the request that the current thread is handling. The HTTP server watches a request's
// connection while its handler runs, so a long handler (block generation, say) can stop working for a
// client that has hung up instead of running on for nobody.
#include <stop_token>

namespace platform::jsonrpc {

// Asked to stop once the connection of the request this thread handles has closed or failed; a token that
// never stops on a thread that handles no request.
std::stop_token caller_stop_token();

// Makes `token` the current request's for the life of the scope, on this thread. The server sets it around
// each handler; a test or an embedding server that runs handlers itself can do the same.
class CallerScope {
 public:
  explicit CallerScope(std::stop_token token);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  std::stop_token previous_;
};

}  // namespace platform::jsonrpc
