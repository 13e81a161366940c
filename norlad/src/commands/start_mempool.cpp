#include "commands/start_mempool.hpp"

#include <condition_variable>
#include <mutex>

namespace norlad::commands {

namespace {

using Value = platform::Result<std::string, std::string>;

class NotActiveMempool final : public norla_rpc::MempoolService {
 public:
  platform::Result<norla_rpc::node_mempool::MempoolResponse, std::string> call(
      norla_rpc::node_mempool::MempoolRequest) override {
    return platform::err(std::string(norla_rpc::node_mempool::kNotActiveError));
  }
};

TaskHandle::Body until_stopped() {
  return [](std::stop_token stop) -> Value {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    return std::string("()");
  };
}

}  // namespace

std::shared_ptr<MempoolPeerRequests> peer_set_requests(norla_network::peer_set::NetworkService) { return nullptr; }

MempoolAssembly assemble_mempool(MempoolAssemblyInputs) {
  return MempoolAssembly{std::make_shared<NotActiveMempool>(), nullptr, nullptr, {}, until_stopped(), until_stopped(),
                         until_stopped()};
}

std::shared_ptr<components::mempool::ScriptPolicy> node_script_policy() { return nullptr; }
std::shared_ptr<components::mempool::ZaviRules> node_zavi_rules(const norla_chain::parameters::Network&) {
  return std::make_shared<components::mempool::NoZaviRules>();
}
components::mempool::NetworkView mempool_network_view(const norla_chain::parameters::Network&) { return {}; }

}  // namespace norlad::commands
