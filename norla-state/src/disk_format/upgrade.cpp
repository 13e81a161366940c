// Format changes, the upgrade step list, the validity checks and the format change task.
#include "norla_state/service/finalized_state/disk_format/upgrade.hpp"

#include "norla_state/service/finalized_state/disk_db/directories.hpp"
#include "norla_state/service/work_timer.hpp"
#include "platform/runtime/capture_exception.hpp"
#include "platform/runtime/terminate.hpp"
#include "platform/debug_text.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/native_lock.hpp"

namespace norla_state::service::finalized_state::disk_format::upgrade {

using platform::SemVer;

// ---- cancel channel ----

void CancelChannel::Sender::send() {
  if (!state_) return;
  {
    // The flag is set under the mutex that waiters hold while testing it, so a stop can't slip in
    // between a receiver's test and its sleep. Nothing here sets it back, so a stop stays in force
    // for later waits.
    platform::MutexLock lock(state_->mutex);
    state_->stop = true;
  }
  state_->cv.notify_all();
}

bool CancelChannel::Receiver::stop_requested() const {
  platform::MutexLock lock(state_->mutex);
  return state_->stop;
}

// Returns true once a stop was sent and false when the timeout passes first. The predicate covers
// a stop sent before the wait began and wakeups without a cause.
bool CancelChannel::Receiver::wait_for_stop(std::chrono::nanoseconds timeout) const {
  platform::NativeUniqueLock lock(state_->mutex);
  return state_->cv.wait_for(lock.native(), timeout, [&]() REQUIRES(state_->mutex) { return state_->stop; });
}

std::pair<CancelChannel::Sender, CancelChannel::Receiver> CancelChannel::create() {
  auto s = std::make_shared<State>();
  return {Sender(s), Receiver(s)};
}

// ---- deciding the change ----

FormatChange open_format_change(const SemVer& running, const std::optional<SemVer>& disk) {
  using K = FormatChange::Kind;
  if (!disk) {
    platform::log::info(kUpgradeTarget, "creating new database with the current format",
                        {{"running_version", running.to_string()}});
    return {K::NewDatabase, running, std::nullopt};
  }
  // Precedence ignores build metadata, so two builds of the same version count as current. With
  // 29.0.0 running, a disk version of 26.0.0 gives Upgrade and 30.0.0 gives Downgrade.
  const auto order = disk->cmp_precedence(running);
  if (order < 0) {
    platform::log::info(kUpgradeTarget, "trying to open older database format: launching upgrade task",
                        {{"running_version", running.to_string()}, {"disk_version", disk->to_string()}});
    return {K::Upgrade, running, disk};
  }
  if (order > 0) {
    platform::log::info(kUpgradeTarget, "trying to open newer database format: data should be compatible",
                        {{"running_version", running.to_string()}, {"disk_version", disk->to_string()}});
    return {K::Downgrade, running, disk};
  }
  platform::log::info(kUpgradeTarget, "trying to open current database format", {{"running_version", running.to_string()}});
  return {K::OpenCurrent, running, std::nullopt};
}

FormatChange new_blocks_format_check(const FinalizedDatabase& db) {
  const SemVer running = db.db().code_format_version();
  platform::log::info(kUpgradeTarget, "checking new blocks were written in current database format",
                      {{"running_version", running.to_string()}});
  return {FormatChange::Kind::NewBlocksCheck, running, std::nullopt};
}

// ---- steps ----

namespace {

// A step that only raises the recorded version.
class NoMigrationStep final : public FormatUpgradeStep {
 public:
  NoMigrationStep(SemVer v, std::string d) : version_(std::move(v)), description_(std::move(d)) {}
  SemVer version() const override { return version_; }
  std::string description() const override { return description_; }
  platform::Status<CancelFormatChange> run(Height, const FinalizedDatabase&, const CancelReceiver&) const override {
    return {};
  }
  platform::Result<CheckResult, CancelFormatChange> validate(const FinalizedDatabase&,
                                                             const CancelReceiver&) const override {
    return CheckResult{};
  }
  // Makes perform_format_change pass over run and validate and only record the version; the
  // detailed check still calls validate.
  bool has_data_migration() const override { return false; }

 private:
  SemVer version_;
  std::string description_;
};

// Steps must stay in rising version order: perform_format_change records each version in turn, and
// record_format_upgrade panics on one that isn't above the version on disk. The function-local
// static is built once, on first use, even with several threads.
const std::vector<std::shared_ptr<const FormatUpgradeStep>>& all_steps() {
  static const std::vector<std::shared_ptr<const FormatUpgradeStep>> steps = {
      deduplicate_trees_step(),
      add_subtrees_step(),
      tree_keys_and_caches_step(),
      std::make_shared<NoMigrationStep>(SemVer(26, 0, 0), "add value balance upgrade"),
      block_info_and_address_received_step(),
      add_harvenel_tree_step(),
      std::make_shared<NoMigrationStep>(SemVer(29, 0, 0), "add NSM value balance"),
  };
  return steps;
}

std::optional<SemVer> read_version_or_panic(const FinalizedDatabase& db, const char* what) {
  auto v = read_database_format_version(db.db());
  if (!v.ok()) platform::panic(std::string(what) + ": " + v.error().message());
  return *v;
}

void write_version_or_panic(const FinalizedDatabase& db, const SemVer& v) {
  if (auto st = write_database_format_version(db.db(), v); !st.ok())
    platform::panic("unable to write database format version file to disk: " + st.error().message());
}

std::string debug_option(const std::optional<SemVer>& v) { return v ? "Some(" + v->to_string() + ")" : "None"; }

}  // namespace

// The bound itself is left out, since a database at that version has already had that step. For
// 26.0.0 the result starts after the value balance step and still includes 29.0.0; without a bound
// it is the whole list.
std::vector<std::shared_ptr<const FormatUpgradeStep>> format_upgrade_steps(const std::optional<SemVer>& lower_bound) {
  std::vector<std::shared_ptr<const FormatUpgradeStep>> out;
  for (const auto& s : all_steps())
    if (!lower_bound || s->version().cmp_precedence(*lower_bound) > 0) out.push_back(s);
  return out;
}

// Moves the recorded version forward by one step. The disk version is read again on each call
// because the previous step has changed it. The step must be above the disk version and not above
// the running one: with disk 25.0.0 and running 29.0.0, step 26.0.0 passes, and repeating it
// panics.
void record_format_upgrade(const FinalizedDatabase& db, const SemVer& step) {
  const SemVer running = db.db().code_format_version();
  auto disk = read_version_or_panic(db, "unable to read database format version file");
  if (!disk) platform::panic("tried to upgrade a newly created database");
  const std::string tail = "\ndisk: " + disk->to_string() + "\nupgrade: " + step.to_string() + "\nrunning: " +
                           running.to_string();
  if (!(running > *disk))
    platform::panic("can't upgrade a database that is being opened by an older or the same Norla version:" + tail);
  if (!(step > *disk)) platform::panic("can't upgrade a database that has already been upgraded, or is newer:" + tail);
  if (step > running) platform::panic("can't upgrade to a newer version than the running Norla version:" + tail);
  write_version_or_panic(db, step);
  platform::log::info(kUpgradeTarget, "marked database format as upgraded",
                      {{"running_version", running.to_string()},
                       {"disk_version", disk->to_string()},
                       {"format_upgrade_version", step.to_string()}});
}

// ---- validity checks ----

std::string check_result_debug(const CheckResult& r) {
  // CheckResult reads the other way round from a success flag: a value is the error text, and
  // empty means valid.
  return r ? "Err(" + platform::debug_quoted(*r) + ")" : "Ok(())";
}

namespace {
std::string debug_results(const std::vector<CheckResult>& results) {
  std::string s = "[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i) s += ", ";
    s += check_result_debug(results[i]);
  }
  return s + "]";
}

// Heights up to and including MAX_ON_DISK_HEIGHT pass, and so does an empty database, which has no
// tip. A failure is logged as well as returned.
CheckResult check_tip_height_within_disk_limit(const FinalizedDatabase& db) {
  auto tip = db.tip_height_and_hash();
  if (!tip || tip->first.value <= MAX_ON_DISK_HEIGHT) return std::nullopt;
  std::string text = "unexpectedly large tip height, database format upgrade required: tip height: " +
                     std::to_string(tip->first.value) + ", tip hash: " + tip->second.to_string() +
                     ", max height: " + std::to_string(MAX_ON_DISK_HEIGHT);
  platform::log::error(kUpgradeTarget, text);
  return text;
}

}  // namespace

CheckResult format_validity_checks_quick(const FinalizedDatabase& db) {
  WorkTimer timer = WorkTimer::start();
  // All four checks run before any result is looked at, so the message for one failure still shows
  // the outcome of each check, in this order.
  const std::vector<CheckResult> results = {check_tip_height_within_disk_limit(db), add_subtrees::first_subtree_check(db),
                                           genesis_roots_quick_check(db), tree_key_format_check(db)};
  timer.finish("format_validity_checks_quick()");
  for (const auto& r : results)
    if (r) {
      std::string text = "invalid quick check: " + debug_results(results);
      platform::log::error(kUpgradeTarget, "", {{"err", check_result_debug(text)}});
      return text;
    }
  return std::nullopt;
}

// Two kinds of bad outcome are kept apart: a cancelled check is the outer error, while an invalid
// database is a text inside a successful result. The quick checks come first as one entry, and the
// steps' own checks follow.
platform::Result<CheckResult, CancelFormatChange> format_validity_checks_detailed(const FinalizedDatabase& db,
                                                                                  const CancelReceiver& cancel) {
  WorkTimer timer = WorkTimer::start();
  std::vector<CheckResult> results = {format_validity_checks_quick(db)};
  const SemVer running = db.db().code_format_version();
  for (const auto& step : all_steps()) {
    if (step->version().cmp_precedence(running) > 0) continue;
    auto r = step->validate(db, cancel);
    if (!r.ok()) return platform::err(CancelFormatChange{});
    results.push_back(*r);
  }
  timer.finish("format_validity_checks_detailed()");
  for (const auto& r : results)
    if (r) {
      std::string text = "invalid detailed check: " + debug_results(results);
      platform::log::error(kUpgradeTarget, "", {{"err", check_result_debug(text)}});
      return CheckResult(text);
    }
  return CheckResult{};
}

// ---- performing a change ----

platform::Status<CancelFormatChange> perform_format_change(const FormatChange& change, const FinalizedDatabase& db,
                                                           std::optional<Height> initial_tip_height,
                                                           const CancelReceiver& cancel) {
  using K = FormatChange::Kind;
  const SemVer running = db.db().code_format_version();
  // Other kinds have no steps to run, so they are marked finished at once. An upgrade is marked
  // only after its last step, and a cancelled one returns without the mark.
  if (change.kind != K::Upgrade) db.db().mark_format_upgrades_finished();
  std::string initial_disk_version = running.to_string();
  switch (change.kind) {
    case K::Upgrade: {
      const SemVer& older = *change.disk_version;
      initial_disk_version = older.to_string();
      // A missing tip height stands for an empty database, which has nothing to migrate and goes
      // to the running version in a single record.
      if (initial_tip_height) {
        for (const auto& step : format_upgrade_steps(older)) {
          if (step->version().cmp_precedence(change.running_version) > 0) continue;
          if (step->has_data_migration()) {
            WorkTimer timer = WorkTimer::start();
            // The order of before_run, run, validate and then record makes an interrupted upgrade
            // resumable. If step 26.0.0 is recorded and the next is cancelled, the disk still says
            // 26.0.0, so the next start begins with the unfinished step again. Recording earlier
            // would make later starts skip it. Steps therefore have to cope with partial results
            // of their own.
            if (!step->before_run(*initial_tip_height, db, cancel, older).ok()) return platform::err(CancelFormatChange{});
            if (!step->run(*initial_tip_height, db, cancel).ok()) return platform::err(CancelFormatChange{});
            auto valid = step->validate(db, cancel);
            if (!valid.ok()) return platform::err(CancelFormatChange{});
            if (*valid) platform::panic("db should be valid after upgrade: " + **valid);
            timer.finish(step->description());
          }
          platform::log::info(kUpgradeTarget, "Norla automatically upgraded the database format",
                              {{"newer_running_version", step->version().to_string()}});
          record_format_upgrade(db, step->version());
        }
      } else {
        platform::log::info(kUpgradeTarget, "marking empty database as upgraded",
                            {{"newer_running_version", running.to_string()}, {"older_disk_version", older.to_string()}});
        record_format_upgrade(db, running);
        platform::log::info(kUpgradeTarget, "empty database is fully upgraded",
                            {{"newer_running_version", running.to_string()}, {"older_disk_version", older.to_string()}});
      }
      db.db().mark_format_upgrades_finished();
      break;
    }
    case K::NewDatabase: {
      initial_disk_version = "None";
      auto disk = read_version_or_panic(db, "unable to read database format version file path");
      // A new database must already read as the running major version with zeros after it: for
      // 29.1.0 the disk has to say 29.0.0. Anything else, a missing version included, panics and
      // is not overwritten.
      const SemVer expected(running.major, 0, 0);
      if (disk != std::optional<SemVer>(expected))
        platform::panic("can't overwrite the format version in an existing database:\ndisk: " + debug_option(disk) +
                        "\nrunning: " + running.to_string());
      write_version_or_panic(db, running);
      platform::log::info(kUpgradeTarget, "marked database format as newly created",
                          {{"running_version", running.to_string()}, {"disk_version", disk->to_string()}});
      break;
    }
    case K::Downgrade: {
      auto disk = read_version_or_panic(db, "unable to read database format version file");
      if (!disk) platform::panic("can't downgrade a newly created database");
      initial_disk_version = disk->to_string();
      if (*disk < running)
        platform::panic("can't downgrade a database that is being opened by a newer Norla version:\ndisk: " +
                        disk->to_string() + "\nrunning: " + running.to_string());
      // Lowers the recorded version, so that a later start of the newer program sees an Upgrade
      // and runs the steps above this version again. With disk 29.0.0 and running 26.0.0, 26.0.0
      // is written, and blocks added meanwhile are then covered by those steps.
      write_version_or_panic(db, running);
      platform::log::info(kUpgradeTarget, "marked database format as downgraded",
                          {{"running_version", running.to_string()}, {"disk_version", disk->to_string()}});
      break;
    }
    case K::OpenCurrent:
      platform::log::info(kUpgradeTarget, "checking database format produced by a previous norla instance is current and valid",
                          {{"running_version", running.to_string()}});
      break;
    case K::NewBlocksCheck:
      platform::log::info(kUpgradeTarget, "checking database format produced by new blocks in this instance is valid",
                          {{"running_version", running.to_string()}});
      break;
  }

  // Passed over for a new database, for the repeated new block check and for a database without
  // blocks. An upgrade arrives here after its steps have been recorded.
  if (initial_tip_height && (change.kind == K::Upgrade || change.kind == K::Downgrade || change.kind == K::OpenCurrent)) {
    WorkTimer timer = WorkTimer::start();
    auto disk = read_version_or_panic(db, "unable to read database format version file");
    if (!disk) platform::panic("should write database format version file above");
    // Only the build part is replaced; major, minor and patch keep what is recorded on disk by
    // now.
    disk->build = running.build;
    write_version_or_panic(db, *disk);
    platform::log::info(kUpgradeTarget, "started checking/adding indexes for spending tx ids");
    if (!track_tx_locs_by_spends::index_spending_locations(*initial_tip_height, db, cancel).ok())
      return platform::err(CancelFormatChange{});
    platform::log::info(kUpgradeTarget, "finished checking/adding indexes for spending tx ids");
    timer.finish("indexing spending transaction ids");
  }

  // Each kind of change leads here, the repeated check included. Cancelling says nothing about the
  // database, so it returns an error and doesn't panic.
  auto checked = format_validity_checks_detailed(db, cancel);
  if (!checked.ok()) return platform::err(CancelFormatChange{});
  if (*checked)
    platform::panic("unexpected invalid database format: delete and re-sync the database at '" +
                    db.db().path().string() + "'");
  platform::log::info(kUpgradeTarget, "database format is valid",
                      {{"running_version", running.to_string()}, {"initial_disk_version", initial_disk_version}});
  return {};
}

// ---- the task ----

std::shared_ptr<FormatChangeTask> FormatChangeTask::start(FormatChange change, FinalizedDatabase db,
                                                          std::optional<Height> initial_tip_height) {
  std::shared_ptr<FormatChangeTask> task(new FormatChangeTask());
  auto [sender, receiver] = CancelChannel::create();
  task->sender_.emplace(std::move(sender));
  // The thread gets a raw pointer, because a shared one would keep the task alive, and the
  // destructor, which stops the thread, could not run. The pointer stays valid since the
  // destructor joins before the members go.
  FormatChangeTask* raw = task.get();
  auto finished = task->finished_;
  platform::UniqueMutexLock join(task->join_mutex_);  // not shared yet; taken for the analysis
  // The thread carries on inside the span current where the task was started.
  task->thread_ = std::thread([raw, finished, change = std::move(change), db = std::move(db), initial_tip_height,
                               receiver = std::move(receiver), span = platform::log::Span::current()]() mutable {
    const platform::log::SpanGuard entered = span.enter();
    // An exception leaving a std::thread function ends the process through std::terminate, so it
    // is caught here and kept for the owner.
    if (std::exception_ptr failure = platform::runtime::capture_exception([&] {
          if (perform_format_change(change, db, initial_tip_height, receiver).ok()) {
            if (const auto interval = db.config().debug_validity_check_interval) {
              // A timeout gives false and starts another check; a stop gives true and ends the
              // loop without waiting out the interval.
              while (!receiver.wait_for_stop(*interval)) {
                if (!perform_format_change(new_blocks_format_check(db), db, initial_tip_height, receiver).ok()) break;
              }
            }
          }
        })) {
      // Logged where it happens: the owner raises it again only at its next check, which may never come
      // if the node is stopping for another reason.
      const platform::runtime::PanicReport report = platform::runtime::describe_exception(failure);
      platform::log::error(kUpgradeTarget, "the database format check found the state database broken",
                           {{"path", db.db().path().string()}, {"error", platform::runtime::panic_message(report)}});
      platform::MutexLock lock(raw->mutex_);
      raw->panic_ = failure;
      raw->panic_text_ = report.message;
    }
    // The thread's clone goes before the thread is reported finished.
    { FinalizedDatabase gone = std::move(db); }
    // Comes last, after a failure is stored, because readers look at panic_ once they see this
    // flag, and the join they do first then waits only for the thread to return.
    finished->store(true);
  });
  // propagate_task_panic may lock join_mutex_ itself, so holding it any longer could deadlock.
  join.unlock();
  task->propagate_task_panic();
  return task;
}

void FormatChangeTask::cancel() {
  if (sender_) sender_->send();
}

// The stop has to be sent before the join, otherwise a thread in the interval loop would keep
// going and block the caller. Repeated calls are fine: a joined thread is no longer joinable, and
// join_mutex_ keeps two callers from joining at once.
void FormatChangeTask::cancel_and_join() {
  cancel();
  platform::MutexLock join(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

bool FormatChangeTask::is_finished() const { return finished_->load(); }

void FormatChangeTask::propagate_task_panic() {
  if (!is_finished()) return;
  {
    platform::MutexLock join(join_mutex_);
    if (thread_.joinable()) thread_.join();
  }
  std::exception_ptr p;
  {
    platform::MutexLock lock(mutex_);
    // Moves the failure out, so it is raised once. The destructor then finds panic_ empty and
    // doesn't abort, which lets start throw and drop its task normally.
    std::swap(p, panic_);
  }
  if (p) std::rethrow_exception(p);
}

void FormatChangeTask::check_for_panics() {
  if (!is_finished()) return;
  {
    platform::MutexLock join(join_mutex_);
    if (thread_.joinable()) thread_.join();
  }
  std::exception_ptr p;
  {
    platform::MutexLock lock(mutex_);
    // Copies the failure instead, so each later call raises it again and the destructor still
    // aborts on it.
    p = panic_;
  }
  if (p) std::rethrow_exception(p);
}

FormatChangeTask::~FormatChangeTask() {
  cancel_and_join();
  platform::MutexLock lock(mutex_);
  if (panic_) {
    // A broken database invariant found by the task: the node must not go on.
    if (panic_text_) platform::log::error(kUpgradeTarget, "format change task panicked: " + *panic_text_);
    // A destructor is noexcept by default and can't pass the exception on, so the process ends
    // here.
    std::abort();
  }
}

}  // namespace norla_state::service::finalized_state::disk_format::upgrade
