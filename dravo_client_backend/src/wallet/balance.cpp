/*
 * Keeps wallet amounts sorted by state and holds the counted ones within MAX_MONEY. A Balance has
 * four counted states plus uneconomic value, which total() leaves out; an AccountBalance joins
 * three shielded balances, a transparent one and a coinbase one. The free functions at the end put
 * pool sums or a single output into one of these five and then check the account total, because a
 * check inside one balance cannot see the others. Overflow while adding or combining comes back as
 * an error, while the getters that sum over pools panic.
 */
#include "dravo_client_backend/wallet/balance.hpp"

#include "platform/panic.hpp"

namespace dravo_client_backend::wallet {

using dravo_protocol::dribs_checked_add;

namespace {

// The limit is inclusive: an output of 1000 dribs is uneconomic and one of 1001 is not. It is
// applied to single transparent and coinbase outputs only; pool sums arrive with their uneconomic
// part already separated.
constexpr std::uint64_t kUneconomicLimit = 1000;

AmountRangeError overflow() { return AmountRangeError{AmountRangeError::Kind::Overflow}; }

Dribs add_or_panic(Dribs a, Dribs b, const char* message) {
  auto s = dribs_checked_add(a, b);
  if (!s) platform::panic(message);
  return *s;
}

}  // namespace

// A field never exceeds MAX_MONEY, so sums of up to five fields fit in 64 bits; these run once per
// note of the wallet summary, so they sum plainly and check the range once.
platform::Status<AmountRangeError> Balance::add_counted(Dribs Balance::*field, Dribs v) {
  // Zero cannot change the sum, so it skips the range check. Otherwise the check covers the four
  // counted fields together, not just the one being raised, and comes before the write, so a
  // refused amount leaves the balance as it was.
  if (v.value() == 0) return {};
  const std::uint64_t total = this->total().value() + v.value();
  if (total > dravo_protocol::kMaxMoney) return platform::err(overflow());
  this->*field = dravo_protocol::dribs_const_from_u64((this->*field).value() + v.value());
  return {};
}

platform::Status<AmountRangeError> Balance::add_spendable(Dribs v) { return add_counted(&Balance::spendable_, v); }
platform::Status<AmountRangeError> Balance::add_locked(Dribs v) { return add_counted(&Balance::locked_, v); }
platform::Status<AmountRangeError> Balance::add_pending_spendability(Dribs v) {
  return add_counted(&Balance::pending_spendability_, v);
}
platform::Status<AmountRangeError> Balance::add_pending_confirmation(Dribs v) {
  return add_counted(&Balance::pending_confirmation_, v);
}
platform::Status<AmountRangeError> Balance::add_uneconomic(Dribs v) {
  // Uneconomic value is range-checked against itself alone, since total() does not include it. A
  // balance already holding MAX_MONEY in counted value can still take more here.
  auto s = dribs_checked_add(uneconomic_, v);
  if (!s) return platform::err(overflow());
  uneconomic_ = *s;
  return {};
}

Dribs Balance::total() const {
  const std::uint64_t sum =
      spendable_.value() + locked_.value() + pending_spendability_.value() + pending_confirmation_.value();
  // A panic and not an error: add_counted and combine refuse a change that would push the four
  // counted fields past the limit, so a larger sum here means that invariant is broken.
  if (sum > dravo_protocol::kMaxMoney) platform::panic("Balance cannot overflow MAX_MONEY");
  return dravo_protocol::dribs_const_from_u64(sum);
}

platform::Result<Balance, AmountRangeError> Balance::combine(const Balance& o) const {
  auto s = dribs_checked_add(spendable_, o.spendable_);
  auto l = dribs_checked_add(locked_, o.locked_);
  auto ps = dribs_checked_add(pending_spendability_, o.pending_spendability_);
  auto pc = dribs_checked_add(pending_confirmation_, o.pending_confirmation_);
  auto u = dribs_checked_add(uneconomic_, o.uneconomic_);
  if (!s || !l || !ps || !pc || !u) return platform::err(overflow());
  // Fields that fit one by one may still be too large together. With MAX_MONEY spendable on one
  // side and 1 drib locked on the other, both field sums pass, but adding them as t1 fails. The
  // uneconomic sum stays out of this chain, as it does in total().
  auto t1 = dribs_checked_add(*s, *l);
  auto t2 = t1 ? dribs_checked_add(*t1, *ps) : std::nullopt;
  auto t3 = t2 ? dribs_checked_add(*t2, *pc) : std::nullopt;
  if (!t3) return platform::err(overflow());
  Balance b;
  b.spendable_ = *s;
  b.locked_ = *l;
  b.pending_spendability_ = *ps;
  b.pending_confirmation_ = *pc;
  b.uneconomic_ = *u;
  return b;
}

platform::Result<Dribs, AmountRangeError> AccountBalance::total() const {
  std::uint64_t sum = 0;
  for (const Balance* b : {&velmont_balance, &tesmara_balance, &harvenel_balance, &transparent_balance,
                           &coinbase_balance})
    sum += b->total().value();
  // One check after the loop is enough, because b->total() has already limited the five terms to
  // MAX_MONEY. Going over is an error here, since the five balances are bounded separately and may
  // exceed the limit together.
  if (sum > dravo_protocol::kMaxMoney) return platform::err(overflow());
  return dravo_protocol::dribs_const_from_u64(sum);
}

namespace {

constexpr const char* kAccountOverflow = "Account balance cannot overflow MAX_MONEY";

template <class F>
Dribs shielded_sum(const AccountBalance& a, F field) {
  return add_or_panic(add_or_panic(field(a.velmont_balance), field(a.tesmara_balance), kAccountOverflow),
                      field(a.harvenel_balance), kAccountOverflow);
}

}  // namespace

Dribs AccountBalance::spendable_shielded() const {
  return shielded_sum(*this, [](const Balance& b) { return b.spendable_value(); });
}
Dribs AccountBalance::pending_spendability_shielded() const {
  return shielded_sum(*this, [](const Balance& b) { return b.pending_spendability_value(); });
}
Dribs AccountBalance::pending_confirmation_shielded() const {
  return shielded_sum(*this, [](const Balance& b) { return b.pending_confirmation_value(); });
}
Dribs AccountBalance::uneconomic_total() const {
  Dribs sum = shielded_sum(*this, [](const Balance& b) { return b.uneconomic_value(); });
  sum = add_or_panic(sum, transparent_balance.uneconomic_value(), kAccountOverflow);
  return add_or_panic(sum, coinbase_balance.uneconomic_value(), kAccountOverflow);
}
Balance AccountBalance::unshielded_balance() const {
  // States are added pairwise and stay apart in the result, so locked coinbase value, for
  // instance, does not become spendable.
  auto b = transparent_balance.combine(coinbase_balance);
  if (!b.ok()) platform::panic(kAccountOverflow);
  return b.value();
}

namespace {

// The balance b must be one of the account's own, or the closing account.total() would not see
// what was added. The first failing step ends the call, and amounts added by earlier steps stay in
// b: if locked overflows, spendable has already been raised.
platform::Status<AmountRangeError> add_sums(AccountBalance& account, Balance& b, const PoolSums& s) {
  using Adder = platform::Status<AmountRangeError> (Balance::*)(Dribs);
  const std::pair<Adder, Dribs> steps[] = {{&Balance::add_spendable, s.spendable},
                                           {&Balance::add_locked, s.locked},
                                           {&Balance::add_pending_spendability, s.pending_spendability},
                                           {&Balance::add_pending_confirmation, s.pending_confirmation}};
  for (const auto& [add, v] : steps) {
    auto r = (b.*add)(v);
    if (!r.ok()) return r;
  }
  auto u = b.add_uneconomic(s.uneconomic);
  if (!u.ok()) return u;
  auto t = account.total();
  if (!t.ok()) return platform::err(t.error());
  return {};
}

enum class Route : std::uint8_t { Spendable, Pending };

platform::Status<AmountRangeError> add_output(AccountBalance& account, Balance& b, const TransparentOutputFacts& o,
                                              Route route) {
  platform::Status<AmountRangeError> r;
  // The order of the tests matters. Size comes first, so a locked output of 1000 dribs counts as
  // uneconomic, not locked. A lock holds through its expiry height: with target height 120, an
  // expiry of 120 still locks and 119 does not. Only an output that passes both tests follows the
  // route chosen by the caller.
  if (o.value.value() <= kUneconomicLimit)
    r = b.add_uneconomic(o.value);
  else if (o.lock_expiry_height && *o.lock_expiry_height >= o.target_height)
    r = b.add_locked(o.value);
  else
    r = route == Route::Spendable ? b.add_spendable(o.value) : b.add_pending_confirmation(o.value);
  if (!r.ok()) return r;
  auto t = account.total();
  if (!t.ok()) return platform::err(t.error());
  return {};
}

}  // namespace

platform::Status<AmountRangeError> add_velmont_sums(AccountBalance& a, const PoolSums& s) {
  return add_sums(a, a.velmont_balance, s);
}
platform::Status<AmountRangeError> add_tesmara_sums(AccountBalance& a, const PoolSums& s) {
  return add_sums(a, a.tesmara_balance, s);
}
platform::Status<AmountRangeError> add_harvenel_sums(AccountBalance& a, const PoolSums& s) {
  return add_sums(a, a.harvenel_balance, s);
}
platform::Status<AmountRangeError> add_confirmed_transparent_output(AccountBalance& a, const TransparentOutputFacts& o) {
  return add_output(a, a.transparent_balance, o, Route::Spendable);
}
platform::Status<AmountRangeError> add_unconfirmed_transparent_output(AccountBalance& a,
                                                                     const TransparentOutputFacts& o) {
  return add_output(a, a.transparent_balance, o, Route::Pending);
}
platform::Status<AmountRangeError> add_confirmed_coinbase_output(AccountBalance& a, const TransparentOutputFacts& o) {
  // An immature coinbase output is counted as pending confirmation even though it is confirmed.
  // The other three callers of add_output do not look at mature.
  return add_output(a, a.coinbase_balance, o, o.mature ? Route::Spendable : Route::Pending);
}
platform::Status<AmountRangeError> add_unconfirmed_coinbase_output(AccountBalance& a, const TransparentOutputFacts& o) {
  return add_output(a, a.coinbase_balance, o, Route::Pending);
}

}  // namespace dravo_client_backend::wallet
