/*
 * Assembles the consensus parameters of configurable test networks through a chain of steps that
 * consume the builder and hand it back or return an error. A step checks what it can see alone,
 * while rules that span several settings wait for to_network, which tests a provisional copy
 * before wrapping it in a Network. Activation heights and the halving interval must be set before
 * the funding streams, which lock them, and the genesis hash before a genesis-only checkpoint
 * list. The Testnet, Brelm and Regtest sets start from the same builder and write some fields
 * directly where a step would refuse them or has no setter.
 */
#include "norla_chain/parameters/builder.hpp"

#include <clocale>
#include <cwctype>
#include <fstream>
#include <locale.h>
#include <sstream>

#include "genesis_constants.hpp"
#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "platform/utf8.hpp"
#include "platform/panic.hpp"
#include "subsidy_internal.hpp"

namespace norla_chain::parameters {

// Write access to the record behind the builder and the predefined sets.
struct ParametersAccess {
  // Changes made through this reference skip the checks of the with_ steps, and the caller answers
  // for them.
  static Parameters& of(ParametersBuilder& b) { return b.p_; }
  static const Parameters& of(const ParametersBuilder& b) { return b.p_; }
  static bool& lock(ParametersBuilder& b) { return b.lock_funding_streams_; }
  static void set_name(Parameters& p, std::string n) { p.network_name_ = std::move(n); }
  static void set_magic(Parameters& p, const Magic& m) { p.network_magic_ = m; }
  static void set_calculated(Parameters& p, std::optional<Height> h) { p.calculated_reissuance_height_ = h; }
  static void set_policies(Parameters& p, const NodePolicies& n) { p.node_policies_ = n; }
  // The shift is derived from the interval, 20'000 giving 10'000, so it has to be set again after
  // the interval changes. provisional() does this for every copy it makes.
  static void set_shift(Parameters& p) { p.slow_start_shift_ = p.slow_start_interval_ / 2; }
  static void set_tesmara(Parameters& p, std::optional<Height> h) { p.temporary_tesmara_disabling_soft_fork_height_ = h; }
};

namespace {

using Kind = ParametersBuilderError::Kind;
using A = ParametersAccess;

BuilderStepError step_error(Kind k) { return BuilderStepError{ParametersBuilderError::of(k)}; }
BuilderStepError step_error(ParametersBuilderError e) { return BuilderStepError{std::move(e)}; }
// Carries free text, where step_error carries a kind that callers can tell apart.
BuilderStepError config_error(std::string text) { return BuilderStepError{ConfigError{std::move(text)}}; }

constexpr Height kTestnetStream3End = 4'476'000;

// The end of the last default test-network stream under a schedule's first upgrade at or after Nu7.
Height nu7_stream_end(const ActivationList& map) {
  for (const auto& [h, u] : map) {
    // The blocks left between the upgrade and the usual end are tripled: h + 3 * (4'476'000 - h)
    // equals 13'428'000 - 2 * h. The default height 4'465'026 leaves 10'974 blocks, which become
    // 32'922, so the stream ends at 4'497'948. An upgrade at or past the usual end changes
    // nothing.
    if (u >= NetworkUpgrade::Nu7) return h < kTestnetStream3End ? 13'428'000 - 2 * h : kTestnetStream3End;
  }
  return kTestnetStream3End;
}

// Looks for any upgrade from Nu7 on, not for Nu7 itself, because a later upgrade at the same
// height takes its place in the map. The map is ordered by height, so the first match is the
// lowest.
std::optional<Height> first_at_or_after_nu7(const ActivationList& map) {
  for (const auto& [h, u] : map)
    if (u >= NetworkUpgrade::Nu7) return h;
  return std::nullopt;
}

const ActivationList& default_testnet_activation_list() {
  // Keyed by height, with one upgrade for each height; an upgrade that shares a height with a
  // later one has no entry of its own.
  static const ActivationList list = {
      {0, NetworkUpgrade::Genesis},          {1, NetworkUpgrade::BeforeCravensole},
      {207'500, NetworkUpgrade::Cravensole}, {280'000, NetworkUpgrade::Velmont},
      {584'000, NetworkUpgrade::Farrund},    {903'800, NetworkUpgrade::Lunderset},
      {1'028'500, NetworkUpgrade::Worsel},   {1'842'420, NetworkUpgrade::Nu5},
      {2'976'000, NetworkUpgrade::Nu6},      {3'536'500, NetworkUpgrade::Nu6_1},
      {4'052'000, NetworkUpgrade::Nu6_2},    {4'134'000, NetworkUpgrade::Nu6_3},
      {4'465'026, NetworkUpgrade::Nu7},
  };
  return list;
}

bool is_unicode_alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // A fixed UTF-8 locale is opened once and kept for the life of the process, so the answer
  // doesn't depend on the locale the program runs under. If it can't be opened, every non-ASCII
  // character is refused.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  return iswalnum_l(static_cast<wint_t>(c), loc) != 0;
}

// Decodes UTF-8; false on a malformed sequence.
bool decode_utf8(std::string_view s, std::vector<char32_t>& out) {
  for (std::size_t i = 0; i < s.size();) {
    // The call moves i past the sequence it read, which is why the loop has no step of its own. On
    // failure the code points decoded so far stay in out.
    const auto c = platform::utf8_next_code_point(s, i);
    if (!c) return false;
    out.push_back(*c);
  }
  return true;
}

// Folds the ASCII letters alone, so bytes of multi-byte characters must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

// A throwaway network over a provisional record, for the subsidy functions.
Network provisional_network(const ParametersBuilder& b) {
  // The network holds a snapshot, so changes made to the builder afterwards don't show in it.
  return Network::configured(std::make_shared<const Parameters>(b.provisional()));
}

// The subsidy-schedule check shared by `to_network` and `extend_funding_streams`.
platform::Status<BuilderStepError> check_subsidy_schedule(const ParametersBuilder& b, const Network& net) {
  const Parameters& p = *net.parameters();
  // A schedule without a first halving is refused before anything else is worked out from it.
  if (!halving_start_height(1, net)) return platform::err(step_error(Kind::InvalidHalvingInterval));
  const std::int64_t post = p.post_farrund_halving_interval();
  const std::int64_t pre = p.pre_farrund_halving_interval();
  // Streams need a nonzero address period, so a post-Farrund interval from -47 to 47 is refused
  // when streams are present. A halving interval of 23 gives 46 and fails with streams, while 24
  // gives 48 and passes this test.
  if (!b.funding_streams().empty() && (post > -48 && post < 48))
    return platform::err(step_error(Kind::InvalidHalvingInterval));
  if (first_at_or_after_nu7(p.activation_heights())) {
    // The product is taken in 128 bits so that it can't overflow. Keeping it between 1 and
    // kNsmIssuanceNumerator means that the numerator divided by it is at least 1, which gives
    // reissuance a positive coefficient.
    const __int128 three_post = 3 * static_cast<__int128>(post);
    if (three_post < 1 || three_post > static_cast<__int128>(kNsmIssuanceNumerator))
      return platform::err(step_error(Kind::InvalidHalvingInterval));
  }
  const auto farrund = network_upgrade_activation_height(NetworkUpgrade::Farrund, net);
  if (!farrund) return platform::err(step_error(Kind::InvalidHalvingInterval));
  {
    const std::int64_t s = p.slow_start_shift();
    const std::int64_t F = *farrund;
    // The numerator is the distance from the slow start shift to Farrund when the shift is at or
    // past Farrund, and zero otherwise. It is then never positive, and the quotient below tells
    // whether the halving index would start below zero.
    __int128 num = s < F ? 0 : F - s;
    __int128 den = s < F ? pre : post;
    const auto nu7 = network_upgrade_activation_height(NetworkUpgrade::Nu7, net);
    if (nu7 && static_cast<std::int64_t>(*nu7) <= s) {
      // When Nu7 also lies at or before the shift, the fraction is brought to the denominator 3 *
      // post. With a shift of 10'000 and both upgrades at height 1, the numerator is 3 * -9'999 +
      // 2 * -9'999 = -49'995.
      num = 3 * num + 2 * (static_cast<std::int64_t>(*nu7) - s);
      den = 3 * static_cast<__int128>(post);
    }
    // Zero is tested first to keep the division defined. Division truncates toward zero, so a
    // small negative fraction passes: -49'995 / 5'040'000 is 0 for an interval of 1'680'000, but
    // -49'995 / 432 is -115 for an interval of 144 and is refused.
    if (den == 0 || num / den < 0) return platform::err(step_error(Kind::InvalidHalvingInterval));
  }
  auto issued = scheduled_issuance(kMaxHeight, net);
  if (!issued.ok()) return platform::err(step_error(Kind::InvalidSubsidySchedule));
  Amount genesis_subsidy;
  if (p.slow_start_interval() != 0) {
    // The genesis subsidy can't be spent, so it is taken out of the total. With slow start on, the
    // shift is zero just for an interval of 1, and the genesis block then counts for the full
    // quotient; longer intervals give it nothing.
    genesis_subsidy = p.slow_start_shift() == 0 ? kMaxBlockSubsidy / p.slow_start_interval() : 0;
  } else {
    auto g = halving_schedule_subsidy(0, net);
    if (!g.ok()) return platform::err(step_error(Kind::InvalidSubsidySchedule));
    genesis_subsidy = *g;
  }
  // Tested before the subtraction, so that the difference compared with kMaxMoney can't be
  // negative.
  if (*issued < genesis_subsidy) return platform::err(step_error(Kind::InvalidSubsidySchedule));
  if (*issued - genesis_subsidy > kMaxMoney) return platform::err(step_error(Kind::InvalidSubsidySchedule));
  return {};
}

platform::Status<BuilderStepError> check_nsm_reissuance_height(const Parameters& p) {
  if (!p.nsm_reissuance_height()) return {};
  if (*p.nsm_reissuance_height() < 1) return platform::err(step_error(Kind::InvalidActivationHeight));
  const auto n7 = first_at_or_after_nu7(p.activation_heights());
  // The Nu7 height itself is allowed. A reissuance height without any upgrade at or after Nu7 is
  // refused as well.
  if (!n7 || *p.nsm_reissuance_height() < *n7) return platform::err(step_error(Kind::NsmReissuanceHeightBeforeNu7));
  return {};
}

platform::Status<BuilderStepError> check_funding_stream_shape(const Parameters& p) {
  const auto& streams = p.funding_streams();
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const auto& r = streams[i].height_range;
    if (!r.empty()) {
      for (std::size_t j = 0; j < i; ++j) {
        const auto& e = streams[j].height_range;
        // Ranges are half-open, so 1 to 10 and 10 to 20 touch without overlapping. Empty ranges
        // are left out on both sides, since they cover no block.
        if (!e.empty() && e.start < r.end && r.start < e.end) {
          auto err = ParametersBuilderError::of(Kind::OverlappingFundingStreamRanges);
          // first is the stream earlier in the list, whatever its height, and second the later
          // one.
          err.first = e;
          err.second = r;
          return platform::err(step_error(std::move(err)));
        }
      }
    }
    for (const auto& [receiver, rec] : streams[i].recipients) {
      // The deferred receiver isn't paid to an address, so there is nothing to check.
      if (receiver == FundingStreamReceiver::Deferred) continue;
      for (const auto& a : rec.addresses) {
        if (a.is_tex()) {
          auto err = ParametersBuilderError::of(Kind::UnsupportedFundingStreamAddress);
          err.receiver = receiver;
          err.address = a.to_string();
          return platform::err(step_error(std::move(err)));
        }
      }
    }
  }
  return {};
}

// Lockbox texts must parse and their amounts must be a valid total: otherwise the payout block, or
// the value-pool accounting there, would stop the node.
platform::Status<BuilderStepError> check_lockbox(const Parameters& p) {
  Amount total = 0;
  for (const auto& d : p.lockbox_disbursements()) {
    // Gives every failure here the same kind, with the reason as its text.
    auto fail = [](std::string reason) {
      auto e = ParametersBuilderError::of(Kind::InvalidLockboxDisbursements);
      e.reason = std::move(reason);
      return platform::err(step_error(std::move(e)));
    };
    if (!PayoutAddress::parse(d.address).ok()) return fail("address " + d.address + " is not a transparent address");
    if (d.amount < 0 || d.amount > kMaxMoney) return fail("amount " + std::to_string(d.amount) + " is not a valid amount");
    // Compares with the room left instead of adding first, so the sum can't overflow. The test
    // above has already put the amount within range, and total never passes kMaxMoney.
    if (d.amount > kMaxMoney - total) return fail("the total exceeds MAX_MONEY");
    total += d.amount;
  }
  return {};
}

}  // namespace

// ---- Errors ----

std::string_view ParametersBuilderError::variant_name() const {
  // Indexed by the numeric value of kind, so the names must stand in the order of the enumerators;
  // a new kind needs its name at the matching place.
  static constexpr std::string_view names[] = {
      "ReservedNetworkName",        "NetworkNameTooLong",
      "InvalidCharacter",           "ReservedNetworkMagic",
      "InvalidGenesisHash",         "LockFundingStreams",
      "InvalidActivationHeight",    "InvalidHeightZero",
      "InvalidHalvingInterval",     "InvalidSubsidySchedule",
      "OutOfOrderUpgrades",         "MissingBranchId",
      "InvaildDifficultyLimits",    "HalvingIntervalAfterFundingStreams",
      "InsufficientFundingStreamAddresses", "OverlappingFundingStreamRanges",
      "UnsupportedFundingStreamAddress",    "InvalidCheckpointsFormat",
      "FailedToParseDefaultCheckpoint",     "FailedToReadCheckpointFile",
      "FailedToParseCheckpointFile",        "InvalidCustomCheckpoints",
      "CheckpointGenesisMismatch",          "InsufficientCheckpointCoverage",
      "NsmReissuanceHeightBeforeNu7",       "InvalidLockboxDisbursements",
      "MissingWorselActivationHeight",      "ZeroDifficultyLimit"};
  return names[static_cast<std::size_t>(kind)];
}

std::string ParametersBuilderError::message() const {
  // A kind that puts details into its text reads the fields its creator filled in, so code that
  // raises one must set those fields before wrapping the error.
  switch (kind) {
    case Kind::ReservedNetworkName: {
      std::string list = "[";
      for (std::size_t i = 0; i < kReservedNetworkNames.size(); ++i) {
        if (i) list += ", ";
        list.append("\"").append(kReservedNetworkNames[i]).append("\"");
      }
      list += "]";
      return "cannot use reserved network name '" + network_name + "' as configured Testnet name, reserved names: " +
             list;
    }
    case Kind::NetworkNameTooLong:
      return "network name " + network_name + " is too long, must be " + std::to_string(max_length) +
             " characters or less";
    case Kind::InvalidCharacter: return "network name must include only alphanumeric characters or '_'";
    case Kind::ReservedNetworkMagic: return "network magic should be distinct from reserved network magics";
    case Kind::InvalidGenesisHash: return "configured genesis hash must parse";
    case Kind::LockFundingStreams:
      return "activation heights on ParametersBuilder must not be set after setting funding streams";
    case Kind::InvalidActivationHeight: return "activation height must be valid";
    case Kind::InvalidHeightZero: return "Height(0) is reserved for the `Genesis` upgrade";
    case Kind::InvalidHalvingInterval:
      return "halving interval must be in 1..=Height::MAX and produce supported halving indices and heights; "
             "configured funding streams require a nonzero address period, and reissuance requires a positive NSM "
             "coefficient";
    case Kind::InvalidSubsidySchedule:
      return "scheduled issuance through the maximum supported height, excluding unspendable genesis issuance, must "
             "not exceed MAX_MONEY; early spacing upgrades may require slow_start_interval = 0";
    case Kind::OutOfOrderUpgrades: return "network upgrades must be activated in order specified by the protocol";
    case Kind::MissingBranchId:
      return "network upgrade " + std::string(to_string(upgrade)) +
             " has no consensus branch ID in this build, so it can't be given an activation height";
    case Kind::InvaildDifficultyLimits: return "difficulty limits are valid expanded values";
    case Kind::HalvingIntervalAfterFundingStreams:
      return "halving interval on ParametersBuilder must not be set after setting funding streams";
    case Kind::InsufficientFundingStreamAddresses:
      return "funding stream recipient " + std::string(to_string(receiver)) + " requires " + std::to_string(required) +
             " addresses, but only " + std::to_string(provided) + " were provided";
    case Kind::OverlappingFundingStreamRanges:
      return "funding stream height ranges " + first.debug_string() + " and " + second.debug_string() + " overlap";
    case Kind::UnsupportedFundingStreamAddress:
      return "funding stream recipient " + std::string(to_string(receiver)) + " uses unsupported address " + address +
             "; only P2SH and P2PKH addresses are supported";
    case Kind::InvalidCheckpointsFormat: return "checkpoints file format must be valid";
    case Kind::FailedToParseDefaultCheckpoint: return "must parse checkpoints";
    case Kind::FailedToReadCheckpointFile:
      return "could not read file at configured checkpoints file path: " + path_buf;
    case Kind::FailedToParseCheckpointFile:
      return "could not parse checkpoints at the provided path: " + path_buf + ", err: " + err;
    case Kind::InvalidCustomCheckpoints: return "configured checkpoints must be valid";
    case Kind::CheckpointGenesisMismatch: return "first checkpoint hash must match genesis hash";
    case Kind::InsufficientCheckpointCoverage:
      return "checkpoints must be provided for block heights below the mandatory checkpoint height";
    case Kind::NsmReissuanceHeightBeforeNu7:
      return "the NSM reissuance height must be at or after the NU7 activation height";
    case Kind::InvalidLockboxDisbursements: return "lockbox disbursements must be valid: " + reason;
    case Kind::MissingWorselActivationHeight:
      return "activation heights must include Worsel, which sets the mandatory checkpoint height";
    case Kind::ZeroDifficultyLimit: return "the target difficulty limit must not be zero";
  }
  return {};
}

std::string BuilderStepError::message() const {
  // The variant holds either a builder error or a configuration error, which makes the std::get
  // below the remaining case.
  if (auto* b = builder_error()) return b->message();
  return std::get<ConfigError>(error).message;
}

// ---- Builder ----

ParametersBuilder::ParametersBuilder() {
  Parameters& p = p_;
  A::set_name(p, "UnknownTestnet");
  A::set_magic(p, kDefaultTestnetMagic);
  auto genesis = block_hash_from_hex(genesis::kTestnetGenesisHash);
  // The text is a constant of the program, so a failure here is a programming error and not
  // something a caller could handle.
  if (!genesis.ok()) platform::panic("hard-coded hash parses");
  p.genesis_hash_ = *genesis;
  p.activation_heights_ = default_testnet_activation_list();
  p.slow_start_interval_ = 20'000;
  p.funding_streams_ = default_testnet_funding_streams();
  // Has to follow the activation list, because the end depends on where Nu7 sits in it. The range
  // end in the shared default table is left alone; the builder's copy is what changes.
  p.funding_streams_.back().height_range.end = nu7_stream_end(p.activation_heights_);
  p.target_difficulty_limit_.be.fill(0xFF);
  // This limit is kept in full precision, whereas with_target_difficulty_limit stores the value
  // rounded through the compact form.
  p.target_difficulty_limit_.be[0] = 0x07;  // 2^251 - 1
  p.pre_farrund_halving_interval_ = 840'000;
  // Twice the earlier interval, the same ratio that with_halving_interval keeps.
  p.post_farrund_halving_interval_ = 1'680'000;
  for (std::size_t i = 0; i < kLockboxDisbursementCount; ++i)
    p.lockbox_disbursements_.push_back({std::string(default_testnet_lockbox_address()), kLockboxDisbursementAmount});
  p.checkpoints_ = CheckpointList::testnet();
  p.temporary_tesmara_disabling_soft_fork_height_ = 4'048'500;
}

ParametersBuilder::Step<ParametersBuilder> ParametersBuilder::with_network_name(std::string_view name) && {
  for (auto reserved : kReservedNetworkNames) {
    // Case is ignored, so a reserved name can't be taken by changing its capitals.
    if (ascii_iequal(name, reserved)) {
      auto e = ParametersBuilderError::of(Kind::ReservedNetworkName);
      e.network_name = std::string(name);
      return platform::err(step_error(std::move(e)));
    }
  }
  // The size is counted in UTF-8 bytes, so a letter outside ASCII uses up more than one.
  if (name.size() > kMaxNetworkNameLength) {
    auto e = ParametersBuilderError::of(Kind::NetworkNameTooLong);
    e.network_name = std::string(name);
    e.max_length = kMaxNetworkNameLength;
    return platform::err(step_error(std::move(e)));
  }
  std::vector<char32_t> chars;
  if (!decode_utf8(name, chars)) return platform::err(step_error(Kind::InvalidCharacter));
  for (char32_t c : chars)
    if (c != U'_' && !is_unicode_alnum(c)) return platform::err(step_error(Kind::InvalidCharacter));
  // Written after all the tests, with the name's original capitals.
  A::set_name(p_, std::string(name));
  return std::move(*this);
}

ParametersBuilder::Step<ParametersBuilder> ParametersBuilder::with_network_magic(const Magic& magic) && {
  // Nodes tell networks apart by the magic, so a configured network may not take these two.
  // new_regtest sets its own through ParametersAccess.
  if (magic == kRegtestMagic || magic == kMainnetMagic) return platform::err(step_error(Kind::ReservedNetworkMagic));
  A::set_magic(p_, magic);
  return std::move(*this);
}

ParametersBuilder::Step<ParametersBuilder> ParametersBuilder::with_genesis_hash(std::string_view hex) && {
  auto h = block_hash_from_hex(hex);
  if (!h.ok()) return platform::err(step_error(Kind::InvalidGenesisHash));
  // A genesis-only checkpoint list copies this hash when it is made. Changing the hash afterwards
  // leaves the old one in the list, and to_network then reports CheckpointGenesisMismatch.
  p_.genesis_hash_ = *h;
  return std::move(*this);
}

ParametersBuilder ParametersBuilder::with_slow_start_interval(Height interval) && {
  // The shift isn't updated here; provisional() derives it when the record is copied.
  p_.slow_start_interval_ = interval;
  return std::move(*this);
}

ParametersBuilder::Step<ParametersBuilder> ParametersBuilder::with_target_difficulty_limit(const Target256& limit) && {
  // Must come before the conversion, since target_to_compact asserts that its input is not zero.
  if (limit.is_zero()) return platform::err(step_error(Kind::ZeroDifficultyLimit));
  Target256 rounded;
  // The limit is stored as the compact form can express it: the bytes below the three of the
  // mantissa become zero. A limit of 0x0F in all 32 bytes keeps its first three and loses the
  // other 29.
  if (!target_from_compact(target_to_compact(limit), rounded))
    return platform::err(step_error(Kind::InvaildDifficultyLimits));
  p_.target_difficulty_limit_ = rounded;
  return std::move(*this);
}

ParametersBuilder ParametersBuilder::with_disable_pow(bool disable) && {
  p_.disable_pow_ = disable;
  return std::move(*this);
}

ParametersBuilder::Step<ParametersBuilder> ParametersBuilder::with_activation_heights(
    const ConfiguredActivationHeights& heights) && {
  // Default stream ranges may have been worked out from the heights, so the heights can't move
  // once the streams are set.
  if (lock_funding_streams_) return platform::err(step_error(Kind::LockFundingStreams));
  std::vector<std::pair<Height, NetworkUpgrade>> given;
  std::optional<std::uint32_t> previous;
  for (std::size_t i = 0; i < heights.heights.size(); ++i) {
    const auto& slot = heights.heights[i];
    if (!slot) continue;
    // Slot 0 stands for the upgrade with value 1, because Genesis has value 0 and no slot.
    const auto upgrade = static_cast<NetworkUpgrade>(i + 1);
    if (*slot > kMaxHeight) return platform::err(step_error(Kind::InvalidActivationHeight));
    if (*slot == 0) return platform::err(step_error(Kind::InvalidHeightZero));
    // Equal heights are fine, since several upgrades may activate together; a later upgrade at a
    // lower height is refused.
    if (previous && *slot < *previous) return platform::err(step_error(Kind::OutOfOrderUpgrades));
    // The upgrades before Cravensole are let through without a branch ID.
    if (upgrade >= NetworkUpgrade::Cravensole && !branch_id(upgrade)) {
      auto e = ParametersBuilderError::of(Kind::MissingBranchId);
      e.upgrade = upgrade;
      return platform::err(step_error(std::move(e)));
    }
    previous = *slot;
    given.emplace_back(*slot, upgrade);
  }
  auto& map = p_.activation_heights_;
  // The given heights replace the old list whole, apart from height 0, so a default upgrade that
  // isn't given again is gone.
  map.erase(map.upper_bound(0), map.end());
  map[0] = NetworkUpgrade::Genesis;
  // Upgrades are written in protocol order, so at a shared height the latest one remains. Velmont
  // and Farrund both at 1 leave a single entry for Farrund.
  for (const auto& [h, u] : given) map[h] = u;
  // The lock was still open above, so these are the default streams, and their last end has to
  // follow the new Nu7 height.
  if (!p_.funding_streams_.empty()) p_.funding_streams_.back().height_range.end = nu7_stream_end(map);
  return std::move(*this);
}

ParametersBuilder::Step<ParametersBuilder> ParametersBuilder::with_halving_interval(std::int64_t interval) && {
  if (lock_funding_streams_) return platform::err(step_error(Kind::HalvingIntervalAfterFundingStreams));
  // The upper bound also keeps the doubling below within 64 bits. An interval of 144 gives 144
  // before Farrund and 288 after it.
  if (interval < 1 || interval > kMaxHeight) return platform::err(step_error(Kind::InvalidHalvingInterval));
  p_.pre_farrund_halving_interval_ = interval;
  p_.post_farrund_halving_interval_ = 2 * interval;
  return std::move(*this);
}

ParametersBuilder ParametersBuilder::with_nsm_reissuance_height(Height height) && {
  // Stored without a test, because it is compared with the activation heights, which may still
  // change. check_nsm_reissuance_height does that later.
  p_.nsm_reissuance_height_ = height;
  return std::move(*this);
}

ParametersBuilder ParametersBuilder::with_initial_nsm_value_balance(Amount amount) && {
  p_.initial_nsm_value_balance_ = amount;
  return std::move(*this);
}

ParametersBuilder ParametersBuilder::with_temporary_tesmara_disabling_soft_fork_height(Height height) && {
  p_.temporary_tesmara_disabling_soft_fork_height_ = height;
  return std::move(*this);
}

ParametersBuilder::Step<ParametersBuilder> ParametersBuilder::with_funding_streams(
    const std::vector<ConfiguredFundingStreams>& streams) && {
  const auto& defaults = default_testnet_funding_streams();
  std::vector<FundingStreams> out;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    std::optional<FundingStreams> def;
    if (i < defaults.size()) {
      def = defaults[i];
      // The shared table has a fixed end for its last stream, so the end is worked out again from
      // the heights this builder holds now.
      if (i + 1 == defaults.size()) def->height_range.end = nu7_stream_end(p_.activation_heights_);
    }
    FundingStreams s;
    // Range and recipients are filled in separately: either may come from the default stream at
    // the same position. Past the end of the defaults there is nothing to borrow, and both must be
    // given.
    if (streams[i].height_range) {
      s.height_range = *streams[i].height_range;
    } else if (def) {
      s.height_range = def->height_range;
    } else {
      return platform::err(config_error("default required"));
    }
    if (streams[i].recipients) {
      for (const auto& c : *streams[i].recipients) {
        auto r = funding_stream_recipient_from_configured(c);
        if (!r.ok()) return platform::err(BuilderStepError{r.error()});
        // Assigning by receiver means that a receiver listed twice keeps its later entry.
        s.recipients[r->first] = std::move(r->second);
      }
    } else if (def) {
      s.recipients = def->recipients;
    } else {
      return platform::err(config_error("default required"));
    }
    // A range whose end equals its start is accepted and covers no block.
    if (s.height_range.end < s.height_range.start)
      return platform::err(config_error("funding stream end height must be above start height"));
    std::uint64_t sum = 0;
    for (const auto& [recv, rec] : s.recipients) {
      sum += rec.numerator;
      // The numerator is also tested by itself, so a huge one is caught even if adding it made the
      // sum wrap.
      if (sum > kFundingStreamDenominator || rec.numerator > kFundingStreamDenominator)
        return platform::err(config_error("sum of funding stream numerators must not be greater than denominator of " +
                                          std::to_string(kFundingStreamDenominator)));
    }
    out.push_back(std::move(s));
  }
  // Stored once every entry has passed. The lock closes even for an empty list, so heights and
  // halving interval have to be settled by then.
  p_.funding_streams_ = std::move(out);
  lock_funding_streams_ = true;
  return std::move(*this);
}

ParametersBuilder ParametersBuilder::with_lockbox_disbursements(
    const std::vector<ConfiguredLockboxDisbursement>& list) && {
  p_.lockbox_disbursements_.clear();
  // The texts are copied unparsed; check_lockbox rejects bad addresses and amounts when the
  // network is made.
  for (const auto& d : list) p_.lockbox_disbursements_.push_back({d.address, d.amount});
  return std::move(*this);
}

namespace {
bool valid_utf8(const std::string& s) {
  std::vector<char32_t> tmp;
  return decode_utf8(s, tmp);
}
}  // namespace

ParametersBuilder::Step<ParametersBuilder> ParametersBuilder::with_checkpoints(
    const ConfiguredCheckpoints& checkpoints) && {
  // The setting is one of three things: a flag, a file path or a list of pairs. True picks the
  // built-in test-network list, and false makes a list of the genesis block alone, from the hash
  // set so far.
  if (const bool* builtin = std::get_if<bool>(&checkpoints.value)) {
    if (*builtin) {
      p_.checkpoints_ = CheckpointList::testnet();
    } else {
      auto list = CheckpointList::from_list({{0, p_.genesis_hash_}});
      if (!list.ok()) return platform::err(step_error(Kind::FailedToParseDefaultCheckpoint));
      p_.checkpoints_ = std::make_shared<const CheckpointList>(std::move(list).value());
    }
  } else if (const auto* path = std::get_if<std::filesystem::path>(&checkpoints.value)) {
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    // An unopened file, a read error and text that isn't UTF-8 all give the same error. An empty
    // file gets past this test, because the failed copy marks text and not in, and from_str
    // decides about it.
    if (!in || in.bad() || !valid_utf8(text.str())) {
      auto e = ParametersBuilderError::of(Kind::FailedToReadCheckpointFile);
      e.path_buf = path->string();
      return platform::err(step_error(std::move(e)));
    }
    auto list = CheckpointList::from_str(text.str());
    if (!list.ok()) {
      auto e = ParametersBuilderError::of(Kind::FailedToParseCheckpointFile);
      e.path_buf = path->string();
      e.err = list.error().message;
      return platform::err(step_error(std::move(e)));
    }
    p_.checkpoints_ = std::make_shared<const CheckpointList>(std::move(list).value());
  } else {
    // std::get fits here because the other two alternatives were ruled out above.
    const auto& pairs = std::get<std::vector<CheckpointList::Entry>>(checkpoints.value);
    auto list = CheckpointList::from_list(pairs);
    if (!list.ok()) return platform::err(step_error(Kind::InvalidCustomCheckpoints));
    p_.checkpoints_ = std::make_shared<const CheckpointList>(std::move(list).value());
  }
  return std::move(*this);
}

ParametersBuilder ParametersBuilder::with_should_allow_unshielded_coinbase_spends(bool allow) && {
  p_.should_allow_unshielded_coinbase_spends_ = allow;
  return std::move(*this);
}

ParametersBuilder::Step<ParametersBuilder> ParametersBuilder::extend_funding_streams() && {
  // Address periods are counted from the halving schedule, so the schedule has to pass its checks
  // before any stream is measured.
  if (auto st = check_nsm_reissuance_height(p_); !st.ok()) return platform::err(st.error());
  const Network net = provisional_network(*this);
  if (auto st = check_subsidy_schedule(*this, net); !st.ok()) return platform::err(st.error());
  for (auto& stream : p_.funding_streams_) {
    // Counted on the snapshot, while the addresses are added to the builder's own streams.
    const std::size_t n = stream_address_period_count(stream.height_range, net);
    for (const auto& [receiver, rec] : stream.recipients)
      // Refused even when the range spans no period: such a recipient has nothing to extend from.
      if (receiver != FundingStreamReceiver::Deferred && rec.addresses.empty())
        return platform::err(config_error("cannot extend addresses for empty recipient"));
    extend_stream_addresses(stream, n);
  }
  return std::move(*this);
}

Parameters ParametersBuilder::provisional() const {
  // Works on a copy, so the builder can be asked again after further steps. A calculated
  // reissuance height is cleared, since it would belong to an earlier set of values.
  Parameters p = p_;
  A::set_shift(p);
  A::set_calculated(p, std::nullopt);
  A::set_policies(p, NodePolicies{});
  return p;
}

ParametersBuilder::Step<Network> ParametersBuilder::to_network() && {
  if (auto st = check_nsm_reissuance_height(p_); !st.ok()) return platform::err(st.error());
  auto record = std::make_shared<Parameters>(provisional());
  const Network net = Network::configured(record);
  // The order matters: the schedule is checked first, and the period counts below rely on it.
  if (auto st = check_subsidy_schedule(*this, net); !st.ok()) return platform::err(st.error());
  if (auto st = check_funding_stream_shape(*record); !st.ok()) return platform::err(st.error());
  for (const auto& stream : record->funding_streams()) {
    // Each recipient needs at least one address per period its range touches; spare addresses are
    // accepted.
    const std::size_t required = stream_address_period_count(stream.height_range, net);
    for (const auto& [receiver, rec] : stream.recipients) {
      if (receiver == FundingStreamReceiver::Deferred) continue;
      if (rec.addresses.size() < required) {
        auto e = ParametersBuilderError::of(Kind::InsufficientFundingStreamAddresses);
        e.receiver = receiver;
        e.required = required;
        e.provided = rec.addresses.size();
        return platform::err(step_error(std::move(e)));
      }
      for (const auto& a : rec.addresses)
        if (a.network_kind() != NetworkKind::Testnet)
          return platform::err(config_error("configured funding stream addresses must be for Testnet"));
    }
  }
  if (auto st = check_lockbox(*record); !st.ok()) return platform::err(st.error());
  const auto& checkpoints = record->checkpoints();
  // The first checkpoint anchors the list, so it must be the block this record calls genesis.
  if (checkpoints->hash(0) != record->genesis_hash()) return platform::err(step_error(Kind::CheckpointGenesisMismatch));
  const auto worsel = network_upgrade_activation_height(NetworkUpgrade::Worsel, net);
  // Worsel sets the mandatory checkpoint height, so its presence is tested before that height is
  // asked for.
  if (!worsel) return platform::err(step_error(Kind::MissingWorselActivationHeight));
  if (checkpoints->max_height() < net.mandatory_checkpoint_height())
    return platform::err(step_error(Kind::InsufficientCheckpointCoverage));
  // A configured height wins. Otherwise one is calculated and kept in a field of its own, so the
  // record still shows that none was configured.
  if (!record->nsm_reissuance_height()) {
    auto r = compute_reissuance_height(net);
    if (!r.ok()) return platform::err(step_error(Kind::InvalidSubsidySchedule));
    // The record is still owned here alone.
    A::set_calculated(*record, *r);
  }
  return Network::configured(std::move(record));
}

bool operator==(const ParametersBuilder& a, const ParametersBuilder& b) {
  return a.lock_funding_streams_ == b.lock_funding_streams_ && a.p_ == b.p_;
}

bool ParametersBuilder::has_default_values() const {
  ParametersBuilder d;
  Parameters mine = p_;
  // The name and the checkpoints are made equal on both sides, so that changing them doesn't count
  // as leaving the defaults.
  A::set_name(mine, d.p_.network_name());
  mine.checkpoints_ = d.p_.checkpoints_;
  // A balance that spells out the default seed is treated the same as one left unset.
  if (mine.initial_nsm_value_balance_ == kDefaultTestnetNsmSeed) mine.initial_nsm_value_balance_.reset();
  return mine == d.p_;
}

// ---- Predefined sets ----

std::shared_ptr<const Parameters> default_testnet_parameters() {
  // Built on first use and shared from then on. The name is written directly and to_network isn't
  // called, so the one failure handled here is that of the reissuance calculation.
  static const std::shared_ptr<const Parameters> params = [] {
    ParametersBuilder b;
    auto p = std::make_shared<Parameters>(b.provisional());
    A::set_name(*p, "Testnet");
    const Network net = Network::configured(p);
    auto r = compute_reissuance_height(net);
    if (!r.ok()) platform::panic("the hard-coded public Testnet subsidy schedule is valid");
    A::set_calculated(*p, *r);
    return std::shared_ptr<const Parameters>(std::move(p));
  }();
  return params;
}

namespace {
template <class T>
T expect(platform::Result<T, BuilderStepError> r, std::string_view step) {
  if (!r.ok()) platform::panic(std::string(step) + ": " + r.error().message());
  return std::move(r).value();
}
}  // namespace

Network brelm_network_parameters() {
  ParametersBuilder b;
  b = expect(std::move(b).with_network_name("Brelm"), "network name");
  // Written directly into the record, past the test in with_network_magic.
  A::set_magic(A::of(b), kBrelmMagic);
  b = expect(std::move(b).with_genesis_hash(genesis::kBrelmGenesisHash), "genesis hash");
  b = std::move(b).with_slow_start_interval(0);
  Target256 limit;
  limit.be[0] = 0x0F;
  limit.be[1] = 0xFF;
  limit.be[2] = 0xFF;  // 0x0fffff * 2^232
  // These three bytes fit the mantissa exactly, with exponent 32 and mantissa 0x0FFFFF, so
  // rounding changes nothing.
  b = expect(std::move(b).with_target_difficulty_limit(limit), "target difficulty limit");
  // Height 1 holds a single entry, Nu7, which stands for all the upgrades before it. This has to
  // precede the stream step, which locks the heights.
  b = expect(std::move(b).with_activation_heights(ConfiguredActivationHeights{}.set(NetworkUpgrade::Nu7, 1)),
             "NU7 and all predecessors active from block one");
  b = expect(std::move(b).with_funding_streams({}), "no funding streams");
  b = std::move(b).with_lockbox_disbursements({});
  // Uses the Brelm genesis hash set above, so it can't move ahead of that step.
  b = expect(std::move(b).with_checkpoints(ConfiguredCheckpoints::use_builtin(false)), "genesis-only checkpoint");
  return expect(std::move(b).to_network(), "Brelm network parameters");
}

platform::Result<Network, BuilderStepError> new_regtest(const ConfiguredRegtestParameters& config) {
  ParametersBuilder b;
  {
    // The result is held in its own scope and moved back into b, because the step has consumed the
    // builder; an error goes to the caller here instead of stopping the program.
    auto r = std::move(b).with_genesis_hash(genesis::kRegtestGenesisHash);
    if (!r.ok()) return platform::err(r.error());
    b = std::move(r).value();
  }
  Target256 limit;
  limit.be.fill(0x0F);
  {
    auto r = std::move(b).with_target_difficulty_limit(limit);
    if (!r.ok()) return platform::err(r.error());
    b = std::move(r).value();
  }
  b = std::move(b).with_disable_pow(true);
  b = std::move(b).with_should_allow_unshielded_coinbase_spends(config.should_allow_unshielded_coinbase_spends.value_or(true));

  const ConfiguredActivationHeights given = config.activation_heights.value_or(ConfiguredActivationHeights{});
  ConfiguredActivationHeights heights = given;
  using U = NetworkUpgrade;
  // Cravensole falls back to the height of BeforeCravensole and then to 1, so the chain below has
  // a height to start from.
  heights[U::Cravensole] = given[U::Cravensole] ? given[U::Cravensole]
                           : given[U::BeforeCravensole] ? given[U::BeforeCravensole]
                                                        : std::optional<std::uint32_t>(1);
  for (U u : {U::Velmont, U::Farrund, U::Lunderset, U::Worsel}) {
    const U prev = static_cast<U>(static_cast<std::uint8_t>(u) - 1);
    // Reads the filled-in heights and not the given ones, so a gap of several upgrades takes the
    // last known height. With Velmont at 10 and nothing else given, Cravensole is 1, and Farrund,
    // Lunderset and Worsel are 10. Upgrades after Worsel stay unset unless configured.
    if (!given[u]) heights[u] = heights[prev];
  }
  b = std::move(b).with_slow_start_interval(0);
  // The builder starts with the test network's height for this fork, which doesn't belong to
  // Regtest.
  A::set_tesmara(A::of(b), std::nullopt);
  {
    auto r = std::move(b).with_activation_heights(heights);
    if (!r.ok()) return platform::err(r.error());
    b = std::move(r).value();
  }
  {
    // Gives intervals of 144 and 288. It has to stand before the funding streams, which lock it.
    auto r = std::move(b).with_halving_interval(144);
    if (!r.ok()) return platform::err(r.error());
    b = std::move(r).value();
  }
  {
    // Without configured streams an empty list is passed, which removes the test network's
    // defaults instead of keeping them.
    auto r = std::move(b).with_funding_streams(config.funding_streams.value_or(std::vector<ConfiguredFundingStreams>{}));
    if (!r.ok()) return platform::err(r.error());
    b = std::move(r).value();
  }
  b = std::move(b).with_lockbox_disbursements(
      config.lockbox_disbursements.value_or(std::vector<ConfiguredLockboxDisbursement>{}));
  {
    // Unless configured otherwise, the list holds just the Regtest genesis hash set in the first
    // step.
    auto r = std::move(b).with_checkpoints(config.checkpoints.value_or(ConfiguredCheckpoints::use_builtin(false)));
    if (!r.ok()) return platform::err(r.error());
    b = std::move(r).value();
  }
  // Comes after the streams and heights, since it lengthens the address lists to the number of
  // periods their ranges span.
  if (config.extend_funding_stream_addresses_as_required) {
    auto r = std::move(b).extend_funding_streams();
    if (!r.ok()) return platform::err(r.error());
    b = std::move(r).value();
  }
  if (config.initial_nsm_value_balance) b = std::move(b).with_initial_nsm_value_balance(*config.initial_nsm_value_balance);
  if (config.nsm_reissuance_height) {
    b = std::move(b).with_nsm_reissuance_height(*config.nsm_reissuance_height);
    // Checked right here because new_regtest wraps the record itself and doesn't go through
    // to_network.
    if (auto st = check_nsm_reissuance_height(A::of(b)); !st.ok()) return platform::err(st.error());
  }
  if (auto st = check_funding_stream_shape(A::of(b)); !st.ok()) return platform::err(st.error());
  if (auto st = check_lockbox(A::of(b)); !st.ok()) return platform::err(st.error());

  auto p = std::make_shared<Parameters>(b.provisional());
  A::set_name(*p, "Regtest");
  // with_network_magic refuses this value, so it is written to the finished copy.
  A::set_magic(*p, kRegtestMagic);
  A::set_shift(*p);
  NodePolicies policies;
  policies.local_initial_peers_only = true;
  policies.broadcast_to_all_peers = true;
  policies.always_close_to_tip = true;
  policies.sync_restart_delay = std::chrono::seconds(2);
  // Has to follow provisional(), which resets the policies to their defaults.
  A::set_policies(*p, policies);
  // Without an upgrade at or after Nu7 there is no reissuance to schedule, so the calculated
  // height stays empty.
  if (!p->nsm_reissuance_height() && first_at_or_after_nu7(p->activation_heights())) {
    auto r = compute_reissuance_height(Network::configured(p));
    if (!r.ok()) return platform::err(step_error(Kind::InvalidSubsidySchedule));
    A::set_calculated(*p, *r);
  }
  return Network::configured(std::move(p));
}

}  // namespace norla_chain::parameters
