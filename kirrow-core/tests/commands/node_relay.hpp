#pragma once
// The running wallet reaching its node through a relay in the test, which can drop or hold the wallet's
// broadcasts, or hold its mempool listings, while every other call goes through.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/base64.hpp"
#include "platform/test_support/raw_http_client.hpp"
#include "start_node.hpp"

namespace kirrow_test {

// The node's JSON-RPC as the wallet reaches it, through a relay that can drop or hold its broadcasts
// (`sendrawtransaction`): a node that does not take a send, then one that keeps the wallet waiting. It can
// also hold the wallet's mempool listings (`getrawmempool`), so that the node can restart before the wallet
// has listed what it holds.
class NodeRelay {
 public:
  enum class Broadcasts { Pass, Drop, Hold };

  // With `cookie`, each request logs in with the node's cookie file as it is at that moment, so that the
  // wallet's calls reach a restarted node, which writes a new cookie.
  explicit NodeRelay(std::uint16_t node_port, std::filesystem::path cookie = {})
      : node_port_(node_port), cookie_(std::move(cookie)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("relay socket");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~NodeRelay() {
    {
      std::lock_guard l(m_);
      stopping_ = true;
      mode_ = Broadcasts::Pass;
      hold_listings_ = false;
      for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& t : relays_) t.join();
  }
  std::uint16_t port() const { return port_; }
  void set(Broadcasts mode) {
    {
      std::lock_guard l(m_);
      mode_ = mode;
    }
    cv_.notify_all();
  }
  // While set, each mempool listing waits in the relay until it is cleared.
  void hold_listings(bool hold) {
    {
      std::lock_guard l(m_);
      hold_listings_ = hold;
    }
    cv_.notify_all();
  }
  // Waits (bounded) until a listing is held.
  bool wait_listing_held(std::chrono::seconds bound) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, bound, [&] { return held_listings_ > 0; });
  }
  // Broadcasts held now.
  int held() {
    std::lock_guard l(m_);
    return held_;
  }
  // Broadcasts dropped so far.
  int dropped() {
    std::lock_guard l(m_);
    return dropped_;
  }
  // Waits (bounded) until a broadcast is held.
  bool wait_held(std::chrono::seconds bound) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, bound, [&] { return held_ > 0; });
  }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard l(m_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      clients_.push_back(fd);
      relays_.emplace_back([this, fd] { relay(fd); });
    }
  }
  // One client connection: each request in turn to a fresh connection of the node, its answer back.
  void relay(int fd) {
    std::string in;
    char buf[65536];
    for (;;) {
      const auto head_end = in.find("\r\n\r\n");
      std::size_t need = std::string::npos;
      if (head_end != std::string::npos) {
        std::string head = in.substr(0, head_end);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto cl = head.find("content-length:");
        need = head_end + 4 + (cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 15)));
      }
      if (need != std::string::npos && in.size() >= need) {
        std::string request = in.substr(0, need);
        in.erase(0, need);
        if (request.find("\"sendrawtransaction\"") != std::string::npos && !pass_broadcast()) break;
        if (request.find("\"getrawmempool\"") != std::string::npos) pass_listing();
        if (!cookie_.empty()) log_in_with_cookie(request);
        norlad_test::RawConn node(node_port_);
        node.send(request);
        const std::string answer = node.read_response(120'000);
        if (answer.empty() || ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
          break;
        continue;
      }
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    std::lock_guard l(m_);
    ::close(fd);
    clients_.erase(std::find(clients_.begin(), clients_.end(), fd));
  }
  // False: the broadcast is dropped with its connection. A held one waits until the mode changes.
  bool pass_broadcast() {
    std::unique_lock l(m_);
    if (mode_ == Broadcasts::Hold) {
      ++held_;
      cv_.notify_all();
      cv_.wait(l, [&] { return mode_ != Broadcasts::Hold; });
      --held_;
    }
    if (mode_ == Broadcasts::Drop) ++dropped_;
    return mode_ == Broadcasts::Pass;
  }

  // A held listing waits until listings are no longer held.
  void pass_listing() {
    std::unique_lock l(m_);
    if (!hold_listings_) return;
    ++held_listings_;
    cv_.notify_all();
    cv_.wait(l, [&] { return !hold_listings_; });
    --held_listings_;
  }
  // The request's credential replaced by the node's present cookie.
  void log_in_with_cookie(std::string& request) const {
    std::string credential;
    std::getline(std::ifstream(cookie_), credential);
    std::string lower = request.substr(0, request.find("\r\n\r\n"));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lower.find("\r\nauthorization:");
    if (at == std::string::npos) return;
    const auto end = request.find("\r\n", at + 2);
    request.replace(at, end - at, "\r\nAuthorization: Basic " + platform::base64_encode(credential));
  }

  std::uint16_t node_port_;
  std::filesystem::path cookie_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::mutex m_;
  std::condition_variable cv_;
  Broadcasts mode_ = Broadcasts::Pass;
  int held_ = 0;
  int dropped_ = 0;
  bool hold_listings_ = false;
  int held_listings_ = 0;
  bool stopping_ = false;
  std::vector<int> clients_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

// The wallet's configuration file with `from` replaced by `to`.
inline void edit_config(const RunningWallet& w, const std::string& from, const std::string& to) {
  std::ifstream in(w.dir.path() / "kirrow.toml");
  std::stringstream text;
  text << in.rdbuf();
  std::string config = text.str();
  const auto at = config.find(from);
  if (at == std::string::npos) throw std::runtime_error("no " + from + " in the configuration");
  config.replace(at, from.size(), to);
  std::ofstream(w.dir.path() / "kirrow.toml") << config;
}


// The wallet configured to reach the started `node` through `relay`. The node's cookie goes only to an
// address the node published with it, never to a relay: through the relay the wallet logs in with the
// cookie's credential as a configured user and password.
inline void route_through(const RunningWallet& w, const Node& node, const NodeRelay& relay) {
  edit_config(w, "validator_address = \"127.0.0.1:" + std::to_string(node.place.rpc_port) + "\"",
              "validator_address = \"127.0.0.1:" + std::to_string(relay.port()) + "\"");
  std::string credential;
  std::getline(std::ifstream(node.cookie()), credential);
  const auto colon = credential.find(':');
  if (colon == std::string::npos) throw std::runtime_error("no credential in the node's cookie: " + credential);
  edit_config(w, "validator_cookie_path = \"" + node.cookie().string() + "\"",
              "validator_user = \"" + credential.substr(0, colon) + "\"\nvalidator_password = \"" +
                  credential.substr(colon + 1) + "\"");
}

}  // namespace kirrow_test
