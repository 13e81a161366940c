#pragma once
// How many TCP connections the machine holds with one end on a loopback port, from the kernel's table:
// open ones and closed ones still in TIME_WAIT (about a minute on Linux), both ends counted, so a test can
// tell one kept connection from a new connection per request.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace norlad_test {

inline std::size_t tcp_connections_on_port(std::uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  std::size_t n = 0;
  while (std::getline(in, line)) {
    // "sl local_address rem_address st ...", addresses as HEXIP:HEXPORT, the state in hexadecimal.
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A") continue;  // a listener
    const auto port_of = [](const std::string& address) {
      const auto colon = address.find(':');
      return colon == std::string::npos ? 0ul : std::stoul(address.substr(colon + 1), nullptr, 16);
    };
    if (port_of(local) == port || port_of(remote) == port) ++n;
  }
  return n;
}

}  // namespace norlad_test
