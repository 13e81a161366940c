// The pinned release manifest and the managed install: digest pinning, archive safety, reuse, the
// install lock and the download's redirect and size rules (served from files and a loopback server).
#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "norlad/components/dravod_compat/managed.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "file_text.hpp"

using namespace norlad::components::dravod_compat;
using namespace norlad::components::dravod_compat::managed;
using manifest::DravodReleaseManifest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using platform::test_support::TempDir;

using norlad_test::slurp;

// One member of a test archive. When `symlink` is set the content is ignored and the member
// carries no data.
struct Entry {
  std::string name;
  std::string content;
  std::string symlink;  // non-empty: a symbolic link to this target
};

// A tar archive compressed with gzip.
void write_tgz(const fs::path& out, const std::vector<Entry>& entries) {
  // The compression filter and the format have to be chosen before the archive is opened for
  // writing.
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // A failed ASSERT returns from this helper only. The calling test goes on, and its own checks
  // then fail on the absent archive.
  ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    if (!e.symlink.empty()) {
      archive_entry_set_filetype(en, AE_IFLNK);
      archive_entry_set_symlink(en, e.symlink.c_str());
      // A link has no data of its own, so its size is 0 and the data step below is skipped for it.
      archive_entry_set_perm(en, 0777);
      archive_entry_set_size(en, 0);
    } else {
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_perm(en, 0644);
      // The size belongs to the member's header, so it must be set before the header is written.
      // Data beyond the declared size would not be stored.
      archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, en);
    if (e.symlink.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  // Closing writes the end of the archive and finishes the gzip stream. Without it the file on
  // disk would be incomplete when its digest is taken.
  archive_write_close(a);
  archive_write_free(a);
}

// Describes a finished archive as a release with one artifact. The digest is computed from the
// file as it is now, so the archive must be complete before this call and must not change after
// it.
DravodReleaseManifest manifest_for(const fs::path& archive) {
  DravodReleaseManifest m;
  m.schema_version = 1;
  // The tag becomes a directory name in the install path, followed by the target triple.
  m.release_tag = "norla-compat-test";
  // The member is written here as `./bin/dravod` while the archives store `bin/dravod`, so the
  // successful installs also show that a leading `./` makes no difference.
  m.artifacts.push_back({"x86_64-pc-linux-gnu", "file://" + archive.string(), sha256_file_hex(archive).value(),
                         "./bin/dravod"});
  return m;
}

// Serves local files through the real download path (file:// URLs), never the network.
const ArchiveFetcher kFileFetcher = [](const std::string& url, int fd) {
  // Only the scheme differs from the default policy, so the other download rules still apply to
  // these fetches.
  DownloadPolicy p;
  p.scheme = "file";
  return download_managed_archive(url, fd, p);
};

// Lists the names in a directory in sorted order, because the iteration order is unspecified.
// Hidden names are included, so a leftover `.install.lock` would show up. An absent directory
// throws, which means that an expected empty list also requires the directory to exist.
std::vector<std::string> dir_names(const fs::path& d) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Returns the id of a child that has exited and been collected. Without the wait the child would
// remain as a zombie, and its id would still count as an existing process.
pid_t dead_pid() {
  const pid_t p = ::fork();
  // `_exit` skips the exit handlers and stream buffers the child inherited from the test program.
  if (p == 0) ::_exit(0);
  int st = 0;
  ::waitpid(p, &st, 0);
  return p;
}

// A loopback HTTP/1.1 server: /hop/N redirects N times, /to-other redirects to another scheme,
// /missing answers 404, /body/N sends N bytes.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port is left at 0, so the system picks a free one. `getsockname` below reads it back for
    // use in the URLs.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread starts last because it uses the listening socket at once and needs the port to
    // build redirect targets.
    thread_ = std::thread([this] { run(); });
  }
  // The order matters: the flag ends the loop, the join waits for it, and only then is the socket
  // closed, so the thread never polls a closed descriptor.
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  // Serves one connection at a time and answers one request on each. The replies say `Connection:
  // close`, so a redirected client has to connect again for its next hop.
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit lets the loop look at the stop flag regularly. A blocking accept would
      // keep the destructor waiting in its join.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[1024];
      // A request may arrive in several pieces, so reading goes on until the blank line that ends
      // the headers. A closed or failed connection ends it early.
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      const auto sp = req.find(' ');
      // Takes the text between the first two spaces. In `GET /hop/5 HTTP/1.1` they are at 3 and
      // 10, which gives the 6 characters `/hop/5` from position 4. An empty request gives an empty
      // path and is answered with 404.
      const std::string path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      std::string resp;
      if (path.rfind("/hop/", 0) == 0) {
        const int n = std::stoi(path.substr(5));
        // `/hop/5` leads through `/hop/4` down to `/hop/0`, which makes five redirects before the
        // body is sent.
        resp = n > 0 ? redirect(url("/hop/" + std::to_string(n - 1))) : ok("archive");
      } else if (path == "/to-other") {
        resp = redirect("ftp://127.0.0.1/x");
      } else if (path.rfind("/body/", 0) == 0) {
        resp = ok(std::string(std::stoul(path.substr(6)), 'z'));
      } else {
        resp = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      }
      ::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  static std::string redirect(const std::string& to) {
    // The redirect carries the 5-byte body `moved`. It must not reach the output file, which is
    // why a followed redirect is later compared with exactly `archive`.
    return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved";
  }
  static std::string ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

// Checks the manifest built into the program without downloading anything from it.
TEST(DravodManifest, EmbeddedManifestIsSound) {
  const auto& m = manifest::release_manifest();
  EXPECT_EQ(m.schema_version, 1u);
  EXPECT_EQ(m.release_tag, "norla-compat-v1.3.0");
  const auto* art = m.artifact_for("x86_64-pc-linux-gnu");
  ASSERT_NE(art, nullptr);
  EXPECT_EQ(art->runtime_archive_member_binary_path, "./bin/dravod");
  EXPECT_EQ(art->runtime_archive_url.rfind("https://", 0), 0u);
  // A SHA-256 digest is 32 bytes, so 64 hex digits. Lower case matters because the quick marker
  // check compares the digest's letters exactly.
  ASSERT_EQ(art->runtime_archive_sha256.size(), 64u);
  for (char c : art->runtime_archive_sha256) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

TEST(DravodManifest, StrictParsing) {
  const std::string art =
      R"({"target_triple":"t","runtime_archive_url":"https://x","runtime_archive_sha256":"ab","runtime_archive_member_binary_path":"m"})";
  // The extra text goes directly before `artifacts`, so a non-empty value must end with its own
  // comma.
  auto doc = [&](const std::string& extra_top, const std::string& a) {
    return R"({"schema_version":1,"release_tag":"r",)" + extra_top + R"("artifacts":[)" + a + "]}";
  };
  // White space after the document is accepted. Other trailing text, such as `x` or a second
  // object, is refused in the table below.
  auto good = manifest::parse_release_manifest(doc("", art) + " \n\t");
  ASSERT_TRUE(good.ok()) << good.error().message();
  EXPECT_EQ(good.value().artifacts.at(0).target_triple, "t");
  EXPECT_EQ(good.value().artifact_for("other"), nullptr);

  std::string art_extra = art;
  // Position 1 is just after the opening brace, so the inserted field comes first and needs the
  // trailing comma.
  art_extra.insert(1, R"("extra":1,)");
  std::string art_missing = R"({"target_triple":"t","runtime_archive_url":"https://x","runtime_archive_sha256":"ab"})";
  std::string art_repeated = art;
  art_repeated.insert(1, R"("target_triple":"u",)");
  // Each refusal names its kind and keeps the text callers have always seen.
  struct Bad {
    std::string text;
    std::string_view kind;
    std::string message;  // empty: the JSON reader's own text after the fixed prefix
  };
  // 4294967296 is 2^32, one more than an unsigned 32-bit field can hold, and -1 lies below its
  // range. A repeated field is reported as being in the release manifest even when it sits in an
  // artifact, unlike unknown and missing fields.
  const Bad bad[] = {
      {doc(R"("extra":true,)", art), "UnknownField", "unknown field `extra` in release manifest"},
      {doc("", art_extra), "UnknownField", "unknown field `extra` in release artifact"},
      {doc("", art_missing), "MissingField", "missing field `runtime_archive_member_binary_path` in release artifact"},
      {doc("", art_repeated), "DuplicateField", "duplicate field `target_triple` in release manifest"},
      {doc(R"("release_tag":"again",)", art), "DuplicateField", "duplicate field `release_tag` in release manifest"},
      {doc("", art) + " x", "Syntax", ""},
      {doc("", art) + "{}", "Syntax", ""},
      {R"({"schema_version":-1,"release_tag":"r","artifacts":[]})", "WrongType",
       "field `schema_version` must be an unsigned 32-bit integer"},
      {R"({"schema_version":4294967296,"release_tag":"r","artifacts":[]})", "WrongType",
       "field `schema_version` must be an unsigned 32-bit integer"},
      {R"({"schema_version":1,"release_tag":7,"artifacts":[]})", "WrongType", "field `release_tag` must be a string"},
      {R"({"schema_version":1,"release_tag":"r","artifacts":{}})", "WrongType", "field `artifacts` must be an array"},
      {R"({"schema_version":1,"release_tag":"r","artifacts":[1]})", "NotAnObject", "release artifact must be a JSON object"},
      {"[]", "NotAnObject", "release manifest must be a JSON object"},
      {"", "Syntax", ""},
      {"{", "Syntax", ""},
  };
  for (const auto& c : bad) {
    auto r = manifest::parse_release_manifest(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().name(), c.kind) << c.text;
    // The rest of a syntax message is the JSON reader's own wording, so only the prefix is fixed
    // there.
    if (c.message.empty())
      EXPECT_EQ(r.error().message().rfind("invalid release manifest: ", 0), 0u) << r.error().message();
    else
      EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(DravodManaged, InstallsVerifiedBinaryAndReusesIt) {
  TempDir t;
  const fs::path archive = t.path() / "release.tar.gz";
  // The wanted member comes second, so the reader has to pass over another one to reach it.
  write_tgz(archive, {{"./README", "hello", ""}, {"bin/dravod", "#!/bin/sh\necho legacy\n", ""}});
  const auto m = manifest_for(archive);
  const fs::path cache = t.path() / "cache";
  auto r = fetch_managed_legacy_node(cache, m, kFileFetcher);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The path is spelled out here instead of being taken from the helper, so a change of the cache
  // layout makes the test fail.
  const fs::path dir = cache / "dravod-compat" / "bin" / "norla-compat-test" / "x86_64-pc-linux-gnu";
  EXPECT_EQ(r.value(), dir / "dravod");
  EXPECT_EQ(managed_legacy_node_path(cache, m), dir / "dravod");
  EXPECT_EQ(slurp(dir / "dravod"), "#!/bin/sh\necho legacy\n");
  // The archive stores the member with mode 0644, so the execute bits must come from the install
  // step.
  EXPECT_EQ(fs::status(dir / "dravod").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  // The marker records two digests: the archive's ties the install to the manifest, and the
  // binary's reveals later changes to the file on disk.
  EXPECT_EQ(slurp(dir / "dravod.sha256"), "archive_sha256:" + m.artifacts[0].runtime_archive_sha256 +
                                              "\nbinary_sha256:" + sha256_file_hex(dir / "dravod").value() + "\n");
  EXPECT_EQ(dir_names(dir), (std::vector<std::string>{"dravod", "dravod.sha256"}));  // no lock, no temporaries
  EXPECT_EQ(managed_install_marker_matches(cache, m), Tristate::Yes);

  // An intact install is reused without fetching.
  const ArchiveFetcher no_network = [](const std::string&, int) -> platform::Status<ManagedInstallError> {
    ADD_FAILURE() << "fetched although the install is current";
    return platform::err(ManagedInstallError(managed_install_error::TooManyRedirects{}));
  };
  ASSERT_TRUE(fetch_managed_legacy_node(cache, m, no_network).ok());

  // A binary changed on disk is replaced by a fresh download.
  std::ofstream(dir / "dravod") << "tampered";
  // The marker is untouched and still names the right archive. Only the digest of the binary no
  // longer agrees.
  EXPECT_FALSE(managed_install_is_current(dir / "dravod.sha256", m.artifacts[0].runtime_archive_sha256, dir / "dravod").value());
  ASSERT_TRUE(fetch_managed_legacy_node(cache, m, kFileFetcher).ok());
  EXPECT_EQ(slurp(dir / "dravod"), "#!/bin/sh\necho legacy\n");

  // An upper-case archive digest in the marker passes the full check but not the quick one.
  std::string upper = m.artifacts[0].runtime_archive_sha256;
  // `toupper` needs a value in the range of unsigned char, hence the inner cast.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::ofstream(dir / "dravod.sha256") << "archive_sha256:" << upper << "\nbinary_sha256:"
                                       << sha256_file_hex(dir / "dravod").value() << "\n";
  EXPECT_TRUE(managed_install_is_current(dir / "dravod.sha256", m.artifacts[0].runtime_archive_sha256, dir / "dravod").value());
  // The quick check reports No for the same marker, because it compares the text of the archive
  // digest with its case.
  EXPECT_EQ(managed_install_marker_matches(cache, m), Tristate::No);
  DravodReleaseManifest other = m;
  // The manifest now has no artifact for the running platform. The marker check can then say
  // neither yes nor no, the path is absent, and an install is refused by platform.
  other.artifacts[0].target_triple = "aarch64-unknown-linux-gnu";
  EXPECT_EQ(managed_install_marker_matches(cache, other), Tristate::Undetermined);
  EXPECT_EQ(managed_legacy_node_path(cache, other), std::nullopt);
  auto unsupported = fetch_managed_legacy_node(cache, other, kFileFetcher);
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error().name(), "UnsupportedPlatform");
  // The message names the platform the test runs on, so this text holds on x86-64 Linux.
  EXPECT_EQ(unsupported.error().message(), "dravod-compat managed downloads are unsupported for this platform (linux/x86_64)");
}

TEST(DravodManaged, OnlyTheMemberIsWrittenWhateverTheOtherEntriesAreNamed) {
  TempDir t;
  const fs::path archive = t.path() / "names.tgz";
  // The first three names climb upwards or are absolute. They must neither be written nor stop the
  // install, because the member is found by its path and the rest is passed over.
  write_tgz(archive, {{"../../evil", "x", ""}, {(t.path() / "abs-evil").string(), "x", ""}, {"bin/../../evil2", "x", ""},
                      {"bin/dravod", "#!/bin/sh\n", ""}});
  const auto m = manifest_for(archive);
  const fs::path cache = t.path() / "cache";
  auto r = fetch_managed_legacy_node(cache, m, kFileFetcher);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value(), managed_install_dir(cache, m) / "dravod");
  // The exact listing shows that the install directory received the binary and its marker and
  // nothing else.
  EXPECT_EQ(dir_names(managed_install_dir(cache, m)), (std::vector<std::string>{"dravod", "dravod.sha256"}));
  EXPECT_FALSE(fs::exists(t.path() / "evil"));
  EXPECT_FALSE(fs::exists(t.path() / "evil2"));
  // This name was stored as an absolute path, so unpacking it as named would have created the file
  // right here.
  EXPECT_FALSE(fs::exists(t.path() / "abs-evil"));
}

TEST(DravodManaged, RefusesUnverifiedOrUnsafeArchives) {
  TempDir t;
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    // Replaces the pinned digest after the archive is written, so the archive itself stays well
    // formed.
    bool wrong_digest;
    std::string_view kind;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"digest mismatch", {{"bin/dravod", "x", ""}}, true, "DigestMismatch", "managed dravod archive hash mismatch for target x86_64-pc-linux-gnu: expected "},
      {"member is a link", {{"bin/dravod", "", "/bin/sh"}}, false, "MemberNotRegular", "failed extracting managed dravod binary: member './bin/dravod' is not a regular file"},
      {"member missing", {{"bin/other", "x", ""}}, false, "MemberMissing", "managed dravod archive does not contain expected member path './bin/dravod'"},
  };
  for (const auto& c : cases) {
    std::string stem = c.name;
    std::replace(stem.begin(), stem.end(), ' ', '_');
    // Each case gets its own archive and cache, so an earlier case cannot influence the directory
    // listing of a later one.
    const fs::path archive = t.path() / (stem + ".tgz");
    write_tgz(archive, c.entries);
    auto m = manifest_for(archive);
    // 64 letters `a` have the form of a digest, so the refusal comes from the comparison and not
    // from a malformed value.
    if (c.wrong_digest) m.artifacts[0].runtime_archive_sha256 = std::string(64, 'a');
    const fs::path cache = t.path() / ("cache_" + stem);
    auto r = fetch_managed_legacy_node(cache, m, kFileFetcher);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().name(), c.kind) << c.name;
    // The mismatch text goes on with the digests, so only its beginning is compared.
    EXPECT_EQ(r.error().message().rfind(c.error_prefix, 0), 0u) << c.name << ": " << r.error().message();
    // Nothing is published and nothing is left behind.
    EXPECT_TRUE(dir_names(managed_install_dir(cache, m)).empty()) << c.name;
    EXPECT_FALSE(fs::exists(t.path() / "evil"));
  }
  // Not an archive at all (digest pinned to the garbage itself).
  const fs::path junk = t.path() / "junk.tgz";
  std::ofstream(junk) << "not a tarball";
  auto r = fetch_managed_legacy_node(t.path() / "junk", manifest_for(junk), kFileFetcher);
  ASSERT_FALSE(r.ok());
  // This kind, and not DigestMismatch, shows that the digest check was passed and the reader
  // itself refused the content.
  EXPECT_EQ(r.error().name(), "ArchiveRead");
  EXPECT_EQ(r.error().message().rfind("failed reading managed dravod archive: ", 0), 0u) << r.error().message();

  // A folder in the binary's place is never replaced; the failure names the binary and no twin stays.
  const fs::path good = t.path() / "good.tgz";
  write_tgz(good, {{"bin/dravod", "x", ""}});
  const auto gm = manifest_for(good);
  const fs::path blocked_dir = managed_install_dir(t.path() / "blocked", gm);
  // The folder also holds a file, so replacing it would lose data. The install must fail at its
  // last step, after the download and the extraction have succeeded.
  fs::create_directories(blocked_dir / "dravod");
  std::ofstream(blocked_dir / "dravod" / "entry") << "kept";
  auto blocked = fetch_managed_legacy_node(t.path() / "blocked", gm, kFileFetcher);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().name(), "PersistBinary");
  EXPECT_EQ(blocked.error().message().rfind("failed to persist managed dravod binary " + (blocked_dir / "dravod").string() + ": ", 0),
            0u)
      << blocked.error().message();
  // The list also lacks `dravod.sha256`, so a failed install leaves no marker that could make it
  // look current.
  EXPECT_EQ(dir_names(blocked_dir), (std::vector<std::string>{"dravod"}));
  EXPECT_EQ(slurp(blocked_dir / "dravod" / "entry"), "kept");
}

TEST(DravodManaged, InstallLock) {
  TempDir t;
  const fs::path lock = t.path() / ".install.lock";
  LockTiming quick;
  // The short limit keeps the waiting cases quick, since each of them runs into it in full.
  quick.timeout = 200ms;
  quick.poll = 10ms;

  {  // Fresh lock: holds our pid, removed on release.
    // The lock belongs to the returned value and is released when that value goes out of scope at
    // the end of this block.
    auto l = acquire_install_lock(lock, quick);
    ASSERT_TRUE(l.ok()) << l.error().message();
    EXPECT_EQ(slurp(lock), "pid=" + std::to_string(::getpid()) + "\n");
    // Held by a live process (this one): a second taker times out.
    auto second = acquire_install_lock(lock, quick);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().name(), "TimedOut");
    // The text counts whole seconds, so a limit of 200 ms is printed as 0.
    EXPECT_EQ(second.error().message(), "timed out after 0 seconds waiting for managed dravod installation lock: " + lock.string());
  }
  EXPECT_FALSE(fs::exists(lock));
  // A lock that cannot be created names the step, the path and the system's reason.
  const fs::path nowhere = t.path() / "absent" / ".install.lock";
  // The missing parent directory is not created by the lock, so this is a failure to create and
  // not a lock to wait for.
  auto uncreated = acquire_install_lock(nowhere, quick);
  ASSERT_FALSE(uncreated.ok());
  EXPECT_EQ(uncreated.error().name(), "Create");
  EXPECT_EQ(uncreated.error().message(),
            "failed to create managed dravod installation lock " + nowhere.string() + ": No such file or directory");

  struct Case {
    const char* name;
    std::string content;
    bool old;
    bool taken;  // acquired (stale lock removed) rather than waited on
  };
  const std::string dead = std::to_string(dead_pid());
  // A lock counts as stale when the first line with a usable process id names no running process.
  // `pid=abc` is skipped, `+` before the number is accepted, and 4294967295 is too large for a
  // process id and so counts as gone. A file without any id is judged by its age: a young one may
  // belong to an owner that has yet to write its id.
  const Case cases[] = {
      {"dead pid", "pid=" + dead + "\n", false, true},
      {"pid beyond i32", "pid=4294967295\n", false, true},
      {"first usable pid line wins", "pid=abc\npid=+" + dead + "\n", false, true},
      {"live pid after junk", "pid=\npid=" + std::to_string(::getpid()) + "\n", false, false},
      {"empty and young", "", false, false},
      {"empty and old", "", true, true},
  };
  for (const auto& c : cases) {
    std::ofstream(lock) << c.content;
    if (c.old) {
      // Moves the modification time 60 seconds back. This has to follow the write, which would set
      // the time to now again.
      const auto when = ::time(nullptr) - 60;
      utimbuf times{when, when};
      ::utime(lock.c_str(), &times);
    }
    // A lock taken here is released at the end of the iteration, so the next case starts without a
    // file.
    auto l = acquire_install_lock(lock, quick);
    EXPECT_EQ(l.ok(), c.taken) << c.name;
    if (!c.taken) {
      EXPECT_EQ(slurp(lock), c.content) << c.name;  // a live lock is left alone
      // The lock was not acquired, so no owner in this test removes the file and it has to be
      // cleared by hand.
      fs::remove(lock);
    }
  }
}

TEST(DravodManaged, DownloadRules) {
  TempDir t;
  const fs::path out = t.path() / "out";
  // Opens the output anew for each download and truncates it, so a body from an earlier case
  // cannot pass for the present one. The descriptor is opened and closed here, around the call.
  auto run = [&](const std::string& url, const DownloadPolicy& p) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto r = download_managed_archive(url, fd, p);
    ::close(fd);
    return r;
  };
  // The production policy refuses anything but https before connecting.
  auto plain = run("http://127.0.0.1:1/x", {});
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().message(), "managed dravod URL must use https: http://127.0.0.1:1/x");
  auto bad = run("not a url", {});
  ASSERT_FALSE(bad.ok());
  // The reason after the prefix comes from the URL parser, so it is not compared.
  EXPECT_EQ(bad.error().message().rfind("invalid managed dravod URL 'not a url': ", 0), 0u) << bad.error().message();

  LoopbackServer server;
  DownloadPolicy http;
  // The scheme is the rule that has to be relaxed to reach the loopback server. It also decides
  // which redirects are allowed, as the `/to-other` case shows.
  http.scheme = "http";
  http.timeout = 20s;
  struct Case {
    std::string path;
    std::uint64_t max_bytes;
    std::string error;  // empty: success
    std::string body;
  };
  // The pairs sit on both sides of a limit: five redirects are followed and a sixth is refused,
  // and with a limit of 16 bytes a body of 16 passes while 17 is too many.
  const Case cases[] = {
      {"/hop/5", MANAGED_ARCHIVE_MAX_BYTES, "", "archive"},
      {"/hop/6", MANAGED_ARCHIVE_MAX_BYTES, "failed downloading managed dravod archive: too many redirects", ""},
      {"/to-other", MANAGED_ARCHIVE_MAX_BYTES,
       "failed downloading managed dravod archive: managed dravod download redirected to a non-http URL", ""},
      {"/missing", MANAGED_ARCHIVE_MAX_BYTES, "managed dravod download failed with HTTP status 404", ""},
      {"/body/16", 16, "", std::string(16, 'z')},
      {"/body/17", 16, "managed dravod archive exceeds the maximum allowed size of 16 bytes; aborting download", ""},
  };
  for (const auto& c : cases) {
    DownloadPolicy p = http;
    // The limit is set on a copy, so a small value from one case does not carry over to the next.
    p.max_bytes = c.max_bytes;
    auto r = run(server.url(c.path), p);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.path << ": " << r.error().message();
      EXPECT_EQ(slurp(out), c.body) << c.path;
    } else {
      // After a refusal only the error is checked, not what the output file holds by then.
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_EQ(r.error().message(), c.error) << c.path;
    }
  }
}

TEST(DravodManaged, ResolveChoosesSource) {
  TempDir t;
  Config c;
  // A configured path that does not exist is an error that names the path. There is no fallback to
  // another source.
  c.dravod_path = t.path() / "nope";
  auto r = resolve_legacy_node_binary(c, t.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "dravod-compat mode could not resolve dravod_path=" + (t.path() / "nope").string());
  const fs::path exe = t.path() / "dravod";
  std::ofstream(exe) << "#!/bin/sh\n";
  ::chmod(exe.c_str(), 0755);
  c.dravod_path = exe;
  // Embedded would otherwise select the managed binary. Getting `exe` back shows that the path is
  // considered before the source.
  c.dravod_source = DravodBinarySource::Embedded;  // a configured path wins
  EXPECT_EQ(resolve_legacy_node_binary(c, t.path()).value(), exe);
  // A directory usually has execute bits too, so testing the permissions alone would accept it.
  c.dravod_path = t.path();  // a directory is not a program
  EXPECT_FALSE(resolve_legacy_node_binary(c, t.path()).ok());
  // With no path set, the source setting decides, and `Path` then has nothing to point to. The
  // message names both settings.
  c.dravod_path.reset();
  c.dravod_source = DravodBinarySource::Path;
  r = resolve_legacy_node_binary(c, t.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "dravod_compat.dravod_source=path requires dravod_compat.dravod_path to be set");
}
