#pragma once
// What each wallet account must hold, computed from a node alone: the transparent outputs of its best
// chain (and mempool) that pay the account's addresses and nothing spends, block rewards included; and
// for each transaction a test made, its shielded value flow as the node decodes it (the pool's value
// balance, so the fee is inputs - outputs). A shielded output is opaque to the node, so the test names the
// shielded payments it asked for; the pool's net flow less those is the sender's.
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "start_node.hpp"

namespace kirrow_test {

// Funds of one account as dribs.
struct Holdings {
  std::uint64_t regular = 0;            // unspent non-coinbase transparent outputs, mined or in the mempool
  std::uint64_t regular_mined = 0;      // of those, the mined ones
  std::uint64_t coinbase = 0;           // unspent block rewards
  std::uint64_t coinbase_mature = 0;    // of those, the ones spendable at the next block
  std::map<std::string, std::int64_t> shielded;  // per pool ("harvenel", ...), mined or in the mempool
  std::map<std::string, std::int64_t> shielded_mined;
  std::uint64_t transparent() const { return regular + coinbase; }
  std::int64_t shielded_total() const {
    std::int64_t t = 0;
    for (const auto& [pool, v] : shielded) t += v;
    return t;
  }
};

// One transaction as the node decodes it.
struct NodeTx {
  std::string txid;
  std::optional<std::uint32_t> height;  // none: in the mempool
  bool coinbase = false;
  struct Out {
    std::uint64_t value = 0;
    std::string address;
  };
  std::vector<Out> vout;
  std::vector<std::pair<std::string, std::uint32_t>> prevouts;
  std::vector<std::string> nullifiers;  // of the shielded spends, every pool
  std::map<std::string, std::int64_t> value_balance;  // per shielded pool with a bundle
};

class NodeLedger {
 public:
  static constexpr std::uint32_t kCoinbaseMaturity = 100;

  explicit NodeLedger(const Node& node) : node_(&node) {}
  void use_node(const Node& node) { node_ = &node; }

  // An account, by the test's name for it, and its transparent addresses.
  void account(const std::string& name, std::set<std::string> taddrs = {}) { taddrs_[name] = std::move(taddrs); }
  // A transaction the test had `from` make, with the shielded payments it asked for to other accounts.
  void sent(const std::string& txid, const std::string& from, std::map<std::string, std::int64_t> shielded_to = {}) {
    sends_[txid] = {from, std::move(shielded_to)};
  }
  bool knows(const std::string& txid) const { return sends_.contains(txid); }

  // The node's best chain from block 1 to its tip, then its mempool.
  std::vector<NodeTx> transactions() {
    std::vector<NodeTx> out;
    const std::uint32_t tip = node_->height();
    for (std::uint32_t h = 1; h <= tip; ++h) {
      std::string at = "[";
      at.append(std::to_string(h)).append("]");
      const std::string hash = node_->result("getblockhash", at).string;
      auto it = blocks_.find(hash);
      if (it == blocks_.end()) {
        const auto block = node_->result("getblock", "[\"" + hash + "\",2]");
        std::vector<NodeTx> txs;
        const auto* list = block.find("tx");
        if (!list) throw std::runtime_error("getblock without tx: " + hash);
        for (std::size_t i = 0; i < list->array.size(); ++i) txs.push_back(decode(list->array[i], h, i == 0));
        it = blocks_.emplace(hash, std::move(txs)).first;
      }
      out.insert(out.end(), it->second.begin(), it->second.end());
    }
    for (const auto& id : node_->result("getrawmempool").array)
      out.push_back(decode(node_->result("getrawtransaction", "[\"" + id.string + "\",1]"), std::nullopt, false));
    return out;
  }

  // What every account holds; a shielded flow of a transaction nobody registered fails.
  std::map<std::string, Holdings> holdings() {
    const auto txs = transactions();
    const std::uint32_t next = node_->height() + 1;
    std::set<std::pair<std::string, std::uint32_t>> spent;
    for (const auto& t : txs)
      for (const auto& p : t.prevouts) spent.insert(p);
    std::map<std::string, Holdings> h;
    for (const auto& [name, addrs] : taddrs_) h[name];
    std::map<std::pair<std::string, std::uint32_t>, std::uint64_t> values;
    for (const auto& t : txs) {
      for (std::uint32_t n = 0; n < t.vout.size(); ++n) {
        values[{t.txid, n}] = t.vout[n].value;
        if (spent.contains({t.txid, n})) continue;
        for (const auto& [name, addrs] : taddrs_) {
          if (!addrs.contains(t.vout[n].address)) continue;
          auto& a = h[name];
          const std::uint64_t v = t.vout[n].value;
          if (t.coinbase) {
            a.coinbase += v;
            if (t.height && next - *t.height >= kCoinbaseMaturity) a.coinbase_mature += v;
          } else {
            a.regular += v;
            if (t.height) a.regular_mined += v;
          }
        }
      }
      if (t.value_balance.empty()) continue;
      bool moves = false;
      for (const auto& [pool, vb] : t.value_balance) moves = moves || vb != 0;
      auto send = sends_.find(t.txid);
      if (send == sends_.end()) {
        if (moves) throw std::runtime_error("a shielded flow the test did not make: " + t.txid);
        continue;
      }
      // Outputs were added to the pool with a bundle of actions; the pool's net inflow is -value_balance.
      std::string pool;
      for (const auto& [p, vb] : t.value_balance) {
        if (vb != 0 || pool.empty()) pool = p;
      }
      std::int64_t inflow = -t.value_balance.at(pool);
      for (const auto& [to, amount] : send->second.shielded_to) {
        h[to].shielded[pool] += amount;
        if (t.height) h[to].shielded_mined[pool] += amount;
        inflow -= amount;
      }
      h[send->second.from].shielded[pool] += inflow;
      if (t.height) h[send->second.from].shielded_mined[pool] += inflow;
    }
    values_ = std::move(values);
    return h;
  }

  // inputs - outputs, by the node's decoding (after `holdings`, which reads the spent outputs' values).
  std::optional<std::int64_t> fee(const NodeTx& t) const {
    std::int64_t fee = 0;
    for (const auto& p : t.prevouts) {
      auto it = values_.find(p);
      if (it == values_.end()) return std::nullopt;
      fee += static_cast<std::int64_t>(it->second);
    }
    for (const auto& o : t.vout) fee -= static_cast<std::int64_t>(o.value);
    for (const auto& [pool, vb] : t.value_balance) fee += vb;
    return fee;
  }

 private:
  static std::int64_t integer(const platform::json::JsonValue* v) {
    if (!v) return 0;
    return v->kind == platform::json::JsonValue::Kind::Int ? v->sint : static_cast<std::int64_t>(v->uint);
  }
  static NodeTx decode(const platform::json::JsonValue& tx, std::optional<std::uint32_t> height, bool coinbase) {
    NodeTx t;
    t.txid = tx.find("txid")->string;
    t.height = height;
    t.coinbase = coinbase;
    if (const auto* vout = tx.find("vout"))
      for (const auto& o : vout->array) {
        NodeTx::Out out;
        out.value = static_cast<std::uint64_t>(integer(o.find("valueDrib")));
        if (const auto* spk = o.find("scriptPubKey"))
          if (const auto* addrs = spk->find("addresses"); addrs && !addrs->array.empty()) out.address = addrs->array[0].string;
        t.vout.push_back(std::move(out));
      }
    if (const auto* vin = tx.find("vin"))
      for (const auto& i : vin->array)
        if (const auto* id = i.find("txid")) t.prevouts.emplace_back(id->string, static_cast<std::uint32_t>(integer(i.find("vout"))));
    for (const char* pool : {"tesmara", "harvenel"})
      if (const auto* b = tx.find(pool)) {
        const auto* actions = b->find("actions");
        if (!actions || actions->array.empty()) continue;
        t.value_balance[pool] = integer(b->find("valueBalanceDrib"));
        for (const auto& a : actions->array) t.nullifiers.push_back(a.find("nullifier")->string);
      }
    const auto* spends = tx.find("vShieldedSpend");
    const auto* outputs = tx.find("vShieldedOutput");
    if ((spends && !spends->array.empty()) || (outputs && !outputs->array.empty())) {
      t.value_balance["velmont"] = integer(tx.find("valueBalanceDrib"));
      if (spends)
        for (const auto& s : spends->array) t.nullifiers.push_back(s.find("nullifier")->string);
    }
    return t;
  }

  const Node* node_;
  std::map<std::string, std::set<std::string>> taddrs_;
  struct Send {
    std::string from;
    std::map<std::string, std::int64_t> shielded_to;
  };
  std::map<std::string, Send> sends_;
  std::map<std::string, std::vector<NodeTx>> blocks_;  // by block hash: a block's content never changes
  std::map<std::pair<std::string, std::uint32_t>, std::uint64_t> values_;
};

}  // namespace kirrow_test
