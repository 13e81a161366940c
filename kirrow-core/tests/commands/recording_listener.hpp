// A listener a test binds on a port another program may send to, standing in for another user of the
// machine: it keeps every request it is sent (its Authorization header, then its body) and answers each
// with the body it was given.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/jsonrpc/http_server.hpp"

namespace kirrow_test {

class RecordingHandler final : public platform::jsonrpc::HttpHandler {
 public:
  explicit RecordingHandler(std::string answer) : answer_(std::move(answer)) {}
  platform::jsonrpc::HttpAnswer handle(const platform::jsonrpc::HttpRequest& request) const override {
    std::lock_guard lock(mu_);
    seen_.push_back(request.authorization.value_or("(none)") + " " + request.body);
    platform::jsonrpc::HttpAnswer a;
    a.content_type = "application/json";
    a.body = answer_;
    return a;
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  const std::string answer_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> seen_;
};

struct RecordingListener {
  std::shared_ptr<RecordingHandler> handler;
  std::unique_ptr<platform::jsonrpc::HttpServer> server;
  RecordingListener(std::uint16_t port, std::string answer)
      : handler(std::make_shared<RecordingHandler>(std::move(answer))) {
    platform::jsonrpc::HttpServerSettings s;
    s.listen_addr = platform::jsonrpc::Endpoint::loopback_v4(port);
    s.worker_threads = 2;
    auto bound = platform::jsonrpc::HttpServer::bind(s, handler);
    EXPECT_TRUE(bound.ok()) << "port " << port;
    if (bound.ok()) server = std::move(bound).value();
  }
  std::uint16_t port() const { return server->local_addr().port; }
};

}  // namespace kirrow_test
