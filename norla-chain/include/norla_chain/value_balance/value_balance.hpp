#pragma once
// One Amount per value pool. Pool order (fields, bytes, error reporting): transparent, mulvec,
// velmont, tesmara, deferred, harvenel, nsm.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "norla_chain/amount/amount.hpp"

namespace norla_chain::value_balance {

inline constexpr std::size_t kPoolCount = 7;

struct ValueBalanceError {
  enum class Kind : std::uint8_t { Transparent, Mulvec, Velmont, Tesmara, Deferred, Harvenel, Nsm, Total, Unparsable };
  Kind kind = Kind::Unparsable;
  AmountError source;  // unused for Unparsable

  static ValueBalanceError pool(std::size_t index, AmountError e) {
    return {static_cast<Kind>(index), e};
  }
  // "Velmont(Constraint { value: -5, range: 0..=2100000000000000 })" or "Unparsable".
  std::string debug() const;
  friend bool operator==(const ValueBalanceError&, const ValueBalanceError&) = default;
};

const char* pool_name(std::size_t index);

template <class C>
class ValueBalance {
 public:
  using A = Amount<C>;
  using R = platform::Result<ValueBalance, ValueBalanceError>;

  ValueBalance() = default;
  static ValueBalance zero() { return ValueBalance(); }
  static ValueBalance from_transparent(A a) { return with(0, a); }
  static ValueBalance from_mulvec(A a) { return with(1, a); }
  static ValueBalance from_velmont(A a) { return with(2, a); }
  static ValueBalance from_tesmara(A a) { return with(3, a); }
  static ValueBalance from_deferred(A a) { return with(4, a); }
  static ValueBalance from_harvenel(A a) { return with(5, a); }
  static ValueBalance from_nsm(A a) { return with(6, a); }

  A transparent() const { return p_[0]; }
  A mulvec() const { return p_[1]; }
  A velmont() const { return p_[2]; }
  A tesmara() const { return p_[3]; }
  A deferred() const { return p_[4]; }
  A harvenel() const { return p_[5]; }
  A nsm() const { return p_[6]; }
  void set_transparent(A a) { p_[0] = a; }
  void set_mulvec(A a) { p_[1] = a; }
  void set_velmont(A a) { p_[2] = a; }
  void set_tesmara(A a) { p_[3] = a; }
  void set_deferred(A a) { p_[4] = a; }
  void set_harvenel(A a) { p_[5] = a; }
  void set_nsm(A a) { p_[6] = a; }
  const std::array<A, kPoolCount>& pools() const { return p_; }

  R checked_add(const ValueBalance& o) const {
    ValueBalance out;
    for (std::size_t i = 0; i < kPoolCount; ++i) {
      auto r = p_[i].checked_add(o.p_[i]);
      if (!r.ok()) return platform::err(ValueBalanceError::pool(i, r.error()));
      out.p_[i] = *r;
    }
    return out;
  }
  R checked_sub(const ValueBalance& o) const {
    ValueBalance out;
    for (std::size_t i = 0; i < kPoolCount; ++i) {
      auto r = p_[i].checked_sub(o.p_[i]);
      if (!r.ok()) return platform::err(ValueBalanceError::pool(i, r.error()));
      out.p_[i] = *r;
    }
    return out;
  }
  ValueBalance<NegativeAllowed> neg() const {
    ValueBalance<NegativeAllowed> out;
    for (std::size_t i = 0; i < kPoolCount; ++i) out.set(i, p_[i].neg());
    return out;
  }
  template <class D>
  platform::Result<ValueBalance<D>, ValueBalanceError> constrain() const {
    ValueBalance<D> out;
    for (std::size_t i = 0; i < kPoolCount; ++i) {
      auto r = p_[i].template constrain<D>();
      if (!r.ok()) return platform::err(ValueBalanceError::pool(i, r.error()));
      out.set(i, *r);
    }
    return out;
  }

  // Fee of a transaction: transparent + mulvec + velmont + tesmara + harvenel, each partial sum
  // within +-MAX_MONEY and the result within 0..=MAX_MONEY.
  platform::Result<Amount<NonNegative>, AmountError> remaining_value() const {
    std::int64_t s = 0;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u}) {
      s += p_[i].value();  // both within +-MAX_MONEY*2 at most: cannot overflow i64
      if (!NegativeAllowed::contains(s)) return platform::err(AmountError::constraint(s, -MAX_MONEY, MAX_MONEY));
    }
    return Amount<NonNegative>::from_i64(s);
  }

  // "ValueBalance { transparent: Amount<...>(0), mulvec: ..., ... }"
  std::string debug() const {
    std::string s = "ValueBalance { ";
    for (std::size_t i = 0; i < kPoolCount; ++i) {
      if (i) s += ", ";
      s += pool_name(i);
      s += ": ";
      s += p_[i].debug();
    }
    return s + " }";
  }

  void set(std::size_t i, A a) { p_[i] = a; }
  friend bool operator==(const ValueBalance&, const ValueBalance&) = default;

 private:
  static ValueBalance with(std::size_t i, A a) {
    ValueBalance v;
    v.p_[i] = a;
    return v;
  }
  std::array<A, kPoolCount> p_{};
};

template <class C, class Range>
platform::Result<ValueBalance<C>, ValueBalanceError> value_balance_sum(const Range& items) {
  ValueBalance<C> acc;
  for (const auto& v : items) {
    auto r = acc.checked_add(v);
    if (!r.ok()) return platform::err(r.error());
    acc = *r;
  }
  return acc;
}

// Applies a block's change to the chain value pools: every pool must stay non-negative and the
// circulating total (every pool but nsm) at most MAX_MONEY.
platform::Result<ValueBalance<NonNegative>, ValueBalanceError> add_to_chain_value_pool(
    const ValueBalance<NonNegative>& pools, const ValueBalance<NegativeAllowed>& change);

// 56 bytes: the seven pools as u64 little-endian, in pool order.
std::array<std::uint8_t, 56> value_balance_to_bytes(const ValueBalance<NonNegative>& v);
// Accepts the 32-, 40-, 48- and 56-byte forms of older and current databases.
platform::Result<ValueBalance<NonNegative>, ValueBalanceError> value_balance_from_bytes(
    std::span<const std::uint8_t> bytes);

}  // namespace norla_chain::value_balance

namespace norla_chain {
using value_balance::ValueBalance;
using value_balance::ValueBalanceError;
}  // namespace norla_chain
