/*
 * Turns identity files, plain or passphrase-encrypted, into keys and recipients, and sorts
 * recipient strings into recipient objects. Text passes through a size-limited line reader into
 * parse_identity_file, which yields entries; from these, entry_into_identity and
 * entries_to_recipients make the objects that unwrap or wrap file keys. An encrypted file is
 * opened first without asking for a passphrase; its first use asks, decrypts and runs the text
 * through the same parser. The outcome of that unlock, entries or error, is kept for later calls.
 */
#include "age/identity_file.hpp"

#include <algorithm>

#include "age/messages.hpp"
#include "age/scrypt.hpp"
#include "age/tag.hpp"
#include "age_core/process.hpp"
#include "platform/wipe.hpp"

namespace age {

using age_core::IoErrorKind;
using age_core::IoResult;

// Appends one line, newline included, to dest and returns how many bytes were added. A blank line
// still counts its newline, so 0 means end of input. After a read or limit error the bytes
// gathered so far stay in dest, and a caller holding secrets has to wipe them, as next_line does.
age_core::IoResult<std::size_t> SizeLimitedLineReader::read_line(std::string& dest) {
  const std::size_t before = dest.size();
  auto finish = [&](std::optional<IoError> e) -> IoResult<std::size_t> {
    std::span<const std::uint8_t> added(reinterpret_cast<const std::uint8_t*>(dest.data()) + before, dest.size() - before);
    // Only bytes added by this call are checked. The check comes before any pending error, so bad
    // UTF-8 hides a read or limit error. Wiping precedes the resize because shrinking a string
    // does not clear its old contents.
    if (!is_valid_utf8(added)) {
      platform::secure_wipe(dest.data() + before, dest.size() - before);
      dest.resize(before);
      return platform::err(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    }
    if (e) return platform::err(std::move(*e));
    return dest.size() - before;
  };
  const IoError limit(IoErrorKind::InvalidData, "reader exceeded size limit");
  while (true) {
    if (exceeded_) return finish(limit);
    auto avail = inner_.fill_buf();
    if (!avail.ok()) {
      if (avail.error().kind() == IoErrorKind::Interrupted) continue;
      return finish(avail.error());
    }
    if (avail->empty()) return finish(std::nullopt);
    // Tested after fill_buf has shown more data, so input of exactly the budget still ends
    // cleanly. With 10 bytes allowed, a 10-byte stream reaches the empty buffer above and
    // succeeds, while an 11th byte ends up here.
    if (remaining_ == 0) {
      exceeded_ = true;
      return finish(limit);
    }
    // The search stops at the budget. With 4 bytes remaining and ab, newline, cd buffered, take is
    // 4, the newline is at index 2, n is 3 and 1 byte remains.
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, avail->size()));
    auto it = std::find(avail->begin(), avail->begin() + static_cast<std::ptrdiff_t>(take), std::uint8_t{'\n'});
    bool found = it != avail->begin() + static_cast<std::ptrdiff_t>(take);
    std::size_t n = found ? static_cast<std::size_t>(it - avail->begin()) + 1 : take;
    dest.append(reinterpret_cast<const char*>(avail->data()), n);
    inner_.consume(n);
    remaining_ -= n;
    if (found) return finish(std::nullopt);
  }
}

age_core::IoResult<std::optional<std::string>> SizeLimitedLineReader::next_line() {
  std::string line;
  auto n = read_line(line);
  if (!n.ok()) {
    platform::secure_wipe(line.data(), line.size());
    return platform::err(std::move(n).error());
  }
  // Has to precede the stripping below: a blank line must come back as an empty string, not as the
  // end of the file.
  if (*n == 0) return std::optional<std::string>();
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return std::optional<std::string>(std::move(line));
}

age_core::IoResult<AgeIdentityFile> parse_identity_file(age_core::BufReader& input, std::optional<std::string> filename) {
  SizeLimitedLineReader reader(input, kIdentityFileBudget);
  AgeIdentityFile file;
  file.filename = filename;
  std::size_t line_no = 0;
  while (true) {
    auto next = reader.next_line();
    if (!next.ok()) return platform::err(std::move(next).error());
    if (!*next) return file;
    std::string& line = **next;
    ++line_no;
    // Lines may hold secret keys, so the text is wiped on the continues and the error return
    // alike. Declared after next, so it runs while the string still exists.
    const platform::WipeOnExit wipe(line);
    if (line.empty() || line[0] == '#') continue;
    if (auto x = X25519Identity::parse(line); x.ok()) {
      file.entries.emplace_back(std::move(x).value());
      continue;
    }
    if (auto p = parse_plugin_identity(line); p.ok()) {
      file.entries.emplace_back(std::move(p).value());
      continue;
    }
    // Gives the position and not the text, since a rejected line could be a mistyped secret key.
    std::string msg = filename ? "identity file " + *filename + " contains non-identity data on line " + std::to_string(line_no)
                               : "identity file contains non-identity data on line " + std::to_string(line_no);
    return platform::err(IoError(IoErrorKind::InvalidData, msg));
  }
}

age_core::IoResult<AgeIdentityFile> open_identity_file(const std::string& filename) {
  auto f = age_core::open_file(filename);
  if (!f.ok()) return platform::err(std::move(f).error());
  age_core::BufferedReader buf(**f, 8192);
  return parse_identity_file(buf, filename);
}

age_core::IoResult<std::unique_ptr<age_core::Reader>> open_input(const std::optional<std::string>& name) {
  if (!name || *name == "-") return std::unique_ptr<age_core::Reader>(std::make_unique<age_core::FdReader>(0, false));
  auto f = age_core::open_file(*name);
  if (!f.ok()) return platform::err(std::move(f).error());
  return std::unique_ptr<age_core::Reader>(std::move(f).value());
}

platform::Result<std::unique_ptr<Identity>, PluginResolveError> entry_into_identity(const AgeIdentityFileEntry& entry,
                                                                                    Callbacks& callbacks) {
  if (const auto* x = std::get_if<X25519Identity>(&entry)) return std::unique_ptr<Identity>(std::make_unique<X25519Identity>(*x));
  const auto& p = std::get<AgePluginIdentity>(entry);
  auto program = PluginProgram::find(p.plugin_name);
  if (!program.ok()) return platform::err(std::move(program).error());
  return std::unique_ptr<Identity>(
      std::make_unique<PluginIdentityClient>(std::move(program).value(), std::vector<AgePluginIdentity>{p}, callbacks));
}

platform::Result<std::unique_ptr<Identity>, PluginResolveError> entry_into_identity(const AgeIdentityFileEntry& entry) {
  // Static because a plugin client uses its callbacks later, in unwrap_stanzas, after this call
  // has returned.
  static NonInteractiveCallbacks quiet;  // stateless
  return entry_into_identity(entry, quiet);
}

platform::Result<std::vector<std::unique_ptr<Recipient>>, PluginResolveError> entries_to_recipients(
    const std::vector<AgeIdentityFileEntry>& entries, Callbacks& callbacks) {
  std::vector<std::unique_ptr<Recipient>> out;
  for (const auto& e : entries) {
    if (const auto* x = std::get_if<X25519Identity>(&e)) {
      out.push_back(std::make_unique<X25519Recipient>(x->to_public()));
      continue;
    }
    // Leaving a plugin entry out would encrypt to fewer keys than the file holds.
    const auto& p = std::get<AgePluginIdentity>(e);
    // A plugin entry gets a group of its own, so two entries for one plugin make two groups,
    // unlike in parse_recipients, which merges by name.
    auto group = PluginRecipientGroup::create(p.plugin_name, {}, {p}, callbacks);
    if (!group.ok()) return platform::err(std::move(group).error());
    out.push_back(std::move(group).value());
  }
  return out;
}

platform::Result<std::vector<AgeIdentityFileEntry>, AgeDecryptError> unlock_encrypted_identity(
    Decryptor decryptor, std::optional<std::string> filename, Callbacks& callbacks, ScryptSettings settings) {
  using K = AgeDecryptError::Kind;
  std::string description = fl("encrypted-passphrase-prompt", {{"filename", filename.value_or("")}});
  auto pass = callbacks.request_passphrase(description);
  if (!pass) return platform::err(AgeDecryptError(K::KeyDecryptionFailed));
  std::uint8_t target = settings.target_work_factor ? *settings.target_work_factor : target_scrypt_work_factor();
  ScryptIdentity id(std::move(*pass), target);
  if (settings.max_work_factor) id.set_max_work_factor(*settings.max_work_factor);
  auto r = id.unwrap_stanzas(decryptor.header().stanzas);
  if (!r) return platform::err(AgeDecryptError(K::NoMatchingKeys));
  if (!r->ok()) {
    auto e = std::move(*r).error();
    // A DecryptionFailed from the scrypt stanza is reported as KeyDecryptionFailed, the same kind
    // as a declined prompt; other kinds pass through unchanged.
    if (e.kind == K::DecryptionFailed) return platform::err(AgeDecryptError(K::KeyDecryptionFailed));
    return platform::err(std::move(e));
  }
  auto reader = [&] {
    FileKey key = std::move(*r).value();
    return std::move(decryptor).decrypt_with_key(key);  // the key is wiped when this scope ends
  }();
  if (!reader.ok()) return platform::err(std::move(reader).error());
  age_core::BufferedReader buf(**reader, 8192);
  auto file = parse_identity_file(buf, std::nullopt);
  if (!file.ok()) return platform::err(AgeDecryptError::from_io(std::move(file).error()));
  return std::move(file->entries);
}

// An empty optional means that the file was opened but is not scrypt-only; an error means that it
// could not be opened as an age file.
platform::Result<std::optional<std::unique_ptr<EncryptedIdentity>>, AgeDecryptError> open_encrypted_identity(
    std::span<const std::uint8_t> file, std::optional<std::string> filename, Callbacks& callbacks, ScryptSettings settings) {
  // Built first so that the decryptor is opened over the object's own bytes_ and not the caller's
  // span, which may be gone when unlock runs.
  std::unique_ptr<EncryptedIdentity> id(new EncryptedIdentity(file, std::move(filename), callbacks, settings));
  auto d = Decryptor::open_bytes(id->bytes_);
  if (!d.ok()) return platform::err(std::move(d).error());
  if (!d->is_scrypt_only()) return std::optional<std::unique_ptr<EncryptedIdentity>>();
  id->decryptor_.emplace(std::move(d).value());
  return std::optional<std::unique_ptr<EncryptedIdentity>>(std::move(id));
}

// Runs at most one unlock per object. The first call uses up decryptor_ and sets either entries_
// or failed_; later calls return from one of those and so do not reach the empty decryptor_. A
// wrong passphrase therefore sticks, and trying again takes a new object.
platform::Result<std::vector<AgeIdentityFileEntry>, AgeDecryptError> EncryptedIdentity::unlock() {
  if (entries_) return *entries_;
  if (failed_) return platform::err(failed_->clone());
  ++asked_;
  auto r = unlock_encrypted_identity(std::move(*decryptor_), filename_, callbacks_, settings_);
  decryptor_.reset();
  platform::secure_wipe(bytes_.data(), bytes_.size());
  if (!r.ok()) {
    failed_ = r.error().clone();
    return platform::err(std::move(r).error());
  }
  entries_ = *r;
  return std::move(r).value();
}

platform::Result<std::vector<std::unique_ptr<Recipient>>, AgeEncryptError> EncryptedIdentity::recipients() {
  auto e = unlock();
  if (!e.ok()) return platform::err(AgeEncryptError::encrypted_identities(std::move(e).error()));
  auto r = entries_to_recipients(*e, callbacks_);
  if (!r.ok()) return platform::err(AgeEncryptError::plugin_resolve(std::move(r).error()));
  return std::move(r).value();
}

// Tries entries in file order and stops at the first that gives an answer, be it a key or an
// error. If the first of three has no match and the second fails, the second's error is returned
// and the third is not tried.
UnwrapResult EncryptedIdentity::unwrap_stanzas(const std::vector<AgeStanza>& stanzas) {
  using R = platform::Result<FileKey, AgeDecryptError>;
  auto e = unlock();
  if (!e.ok()) return R(platform::err(std::move(e).error()));
  for (const auto& entry : *e) {
    auto id = entry_into_identity(entry, callbacks_);
    if (!id.ok()) return R(platform::err(AgeDecryptError::plugin_resolve(std::move(id).error())));
    auto r = (*id)->unwrap_stanzas(stanzas);
    if (r) return r;
  }
  return std::nullopt;
}

platform::Result<std::vector<std::unique_ptr<Recipient>>, AgeReadError> parse_recipients(
    const std::vector<std::string>& strings, Callbacks& callbacks) {
  std::vector<std::unique_ptr<Recipient>> out;
  std::vector<AgePluginRecipient> plugin_recipients;
  for (const auto& s : strings) {
    // The plugin parser comes last because it accepts any Bech32 text whose prefix is age1 plus a
    // valid name, and could otherwise claim strings meant for the built-in types.
    if (auto x = X25519Recipient::parse(s); x.ok()) {
      out.push_back(std::make_unique<X25519Recipient>(std::move(x).value()));
    } else if (auto t = P256TagRecipient::parse(s); t.ok()) {
      out.push_back(std::make_unique<P256TagRecipient>(std::move(t).value()));
    } else if (auto h = HybridTagRecipient::parse(s); h.ok()) {
      out.push_back(std::make_unique<HybridTagRecipient>(std::move(h).value()));
    } else if (auto p = parse_plugin_recipient(s); p.ok()) {
      plugin_recipients.push_back(std::move(p).value());
    } else {
      AgeReadError e;
      e.kind = AgeReadError::Kind::InvalidRecipient;
      e.recipient = s;
      return platform::err(std::move(e));
    }
  }
  std::vector<std::string> names;
  for (const auto& p : plugin_recipients) names.push_back(p.plugin_name);
  // unique drops only neighbours, hence the sort. Plugin names b, a, b become a, b and so two
  // groups, the second holding both b recipients, which create picks from the full list.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<std::unique_ptr<Recipient>> groups;
  for (const auto& n : names) {
    auto g = PluginRecipientGroup::create(n, plugin_recipients, {}, callbacks);
    if (!g.ok()) {
      AgeReadError e;
      e.kind = AgeReadError::Kind::PluginResolve;
      e.resolve = std::move(g).error();
      return platform::err(std::move(e));
    }
    groups.push_back(std::move(g).value());
  }
  // Plugin groups follow the built-in recipients, so output order can differ from input order.
  for (auto& g : groups) out.push_back(std::move(g));
  return out;
}

}  // namespace age
