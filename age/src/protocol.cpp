/*
 * Encrypts to and decrypts from the age file format. For encryption, each recipient wraps a fresh
 * 16-byte file key into stanzas, the header is sealed with a MAC derived from that key, and
 * header, nonce and payload pass through one armor writer. For decryption, a Decryptor reads
 * header and nonce, an identity recovers the file key from the stanzas, and the MAC is checked
 * before a payload reader is handed out. The nonce lies between header and payload and salts the
 * payload key. A caller of encrypt_to must call finish on the writer after its last write.
 */
#include "age/protocol.hpp"

#include "age/messages.hpp"
#include "age_core/primitives.hpp"
#include "platform/panic.hpp"

namespace age {

using age_core::IoError;
using platform::err;

FileKey FileKey::generate() {
  FileKey k;
  age_core::random_bytes(k.k_);
  return k;
}

// Takes over the caller's buffer: the 16 bytes are copied into the key and the source is wiped, so
// the caller must not read pt afterwards. Any other length breaks the precondition.
FileKey FileKey::wrap_file_key_copy(platform::SecretVec&& pt) {
  BRELM_ASSERT(pt.size() == 16, "unwrapped file key is 16 bytes");
  FileKey k;
  std::copy_n(pt.data(), 16, k.k_.begin());
  pt.wipe();
  return k;
}

UnwrapResult Identity::unwrap_stanzas(const std::vector<AgeStanza>& stanzas) {
  for (const auto& s : stanzas) {
    auto r = unwrap_stanza(s);
    // This tests whether there is an answer, not whether it succeeded. A stanza that matches but
    // fails ends the search with its error; nullopt alone moves on to the next stanza.
    if (r) return r;
  }
  return std::nullopt;
}

// The MAC key and the payload key come from the same file key. The empty salt and the "header"
// label here, against the nonce and "payload" in age_payload_key, keep the two apart.
platform::SecretVec age_mac_key(const FileKey& key) { return age_core::age_hkdf({}, "header", key.bytes()); }

namespace {
// Takes the key by value so that the wipe clears this function's own copy. The verifying caller
// passes a const reference and keeps its key; the sealing caller moves its key in. The wipe may
// come only after the HMAC writer has been keyed.
std::array<std::uint8_t, 32> compute_mac(const age_header::V1& h, platform::SecretVec mac_key) {
  age_core::HmacWriter mac(mac_key.span());
  mac_key.wipe();
  mac.update(age_core::header_mac_input(h));
  return mac.finish();
}
}  // namespace

bool age_verify_header_mac(const age_header::V1& header, const platform::SecretVec& mac_key) {
  auto mac = compute_mac(header, mac_key);
  return platform::ct_equal(mac.data(), header.mac.data(), 32);
}

platform::Result<age_header::V1, AgeEncryptError> age_seal_header(std::vector<AgeStanza> stanzas, platform::SecretVec mac_key) {
  bool has_scrypt = false;
  for (const auto& s : stanzas) has_scrypt = has_scrypt || s.tag == "scrypt";
  // The extra stanza is added before the MAC is computed, because the MAC covers the stanza list.
  // A scrypt stanza must stand alone in its header, so none is added beside it.
  if (!has_scrypt) stanzas.push_back(age_core::make_grease_stanza());
  if (has_scrypt && stanzas.size() > 1) {
    mac_key.wipe();
    return err(AgeEncryptError(AgeEncryptError::Kind::MixedRecipientAndPassphrase));
  }
  age_header::V1 h;
  h.stanzas = std::move(stanzas);
  h.mac = compute_mac(h, std::move(mac_key));
  return h;
}

platform::Result<platform::SecretVec, AgeDecryptError> age_payload_key(const FileKey& key, const age_header::V1& header,
                                                           std::span<const std::uint8_t, 16> nonce) {
  // A key that doesn't belong to this header, or a header changed after sealing, stops here, so no
  // payload key is derived from it. The encrypting side runs the same check on the header it has
  // just built.
  if (!age_verify_header_mac(header, age_mac_key(key))) return err(AgeDecryptError(AgeDecryptError::Kind::InvalidMac));
  return age_core::age_hkdf(nonce, "payload", key.bytes());
}

age_core::IoStatus EncryptWriter::finish() {
  // The payload goes first because its closing output still passes through the armor writer.
  // Ending the armor before that would put the last payload bytes behind the armor's end.
  BRELM_TRY_VOID(payload_->finish());
  if (armor_) BRELM_TRY_VOID(armor_->finish());
  return {};
}

platform::Result<std::unique_ptr<EncryptWriter>, AgeEncryptError> encrypt_to(age_core::Writer& out,
                                                                             std::span<Recipient* const> recipients,
                                                                             bool armor) {
  if (recipients.empty()) return err(AgeEncryptError(AgeEncryptError::Kind::MissingRecipients));
  FileKey file_key = FileKey::generate();
  std::vector<AgeStanza> stanzas;
  Labels first_labels;
  // The first recipient's label set becomes the rule for the rest: all must return an equal set.
  // Its characters must lie in 0x21 to 0x7e, so a space (0x20) is refused. Later sets need no such
  // check, since they pass only by being equal to the first.
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    auto w = recipients[i]->wrap_file_key(file_key);
    if (!w.ok()) return err(std::move(w).error());
    auto& out_w = *w;
    if (i == 0) {
      for (const auto& l : out_w.labels)
        for (unsigned char c : l)
          if (c < 0x21 || c > 0x7e) return err(AgeEncryptError::invalid_labels(out_w.labels));
      first_labels = out_w.labels;
    } else if (out_w.labels != first_labels) {
      // A label mismatch gets the passphrase error if a scrypt stanza is on either side.
      // ScryptRecipient adds a random label on each wrap, so pairing it with another recipient,
      // even a second scrypt one, ends up here.
      bool scrypt = false;
      for (const auto& s : stanzas) scrypt = scrypt || s.tag == "scrypt";
      for (const auto& s : out_w.stanzas) scrypt = scrypt || s.tag == "scrypt";
      if (scrypt) return err(AgeEncryptError(AgeEncryptError::Kind::MixedRecipientAndPassphrase));
      return err(AgeEncryptError::incompatible(first_labels, out_w.labels));
    }
    for (auto& s : out_w.stanzas) stanzas.push_back(std::move(s));
  }
  auto header = age_seal_header(std::move(stanzas), age_mac_key(file_key));
  if (!header.ok()) return err(std::move(header).error());
  std::array<std::uint8_t, 16> nonce{};
  age_core::random_bytes(nonce);
  auto pk = age_payload_key(file_key, *header, nonce);
  // The header was sealed a few lines above with the MAC key of this same file key, so a mismatch
  // can only be a programming error and not a result to report.
  if (!pk.ok()) platform::panic("MAC is correct");

  auto armor_w = std::make_unique<ArmoredWriter>(out, armor);
  // The reference is to the heap object, not to the unique_ptr, so it stays valid for the payload
  // writer after armor_w is moved into the EncryptWriter below.
  age_core::Writer& sink = *armor_w;
  auto wr = age_core::age_write_header(age_core::AgeHeader(std::move(header).value()), sink);
  if (!wr.ok()) return err(AgeEncryptError::from_io(wr.error()));
  auto wn = age_core::write_all(sink, nonce);
  if (!wn.ok()) return err(AgeEncryptError::from_io(wn.error()));
  auto payload = std::make_unique<age_core::PayloadWriter>(pk->span_mut(), sink);
  return std::make_unique<EncryptWriter>(std::move(armor_w), std::move(payload));
}

platform::Result<std::vector<std::uint8_t>, AgeEncryptError> encrypt(std::span<const std::uint8_t> plaintext,
                                                                     std::span<Recipient* const> recipients, bool armor) {
  age_core::VecWriter out;
  // Sizing for the reserve only; a wrong estimate costs a reallocation, not correctness. It counts
  // 16 extra bytes per chunk: 100 plaintext bytes fit one chunk and give 116. With armor that
  // becomes 116 / 3 * 4 = 152 for base64, 116 / 48 = 2 for line ends and 128 spare, 282 in all.
  std::size_t sealed = plaintext.size() + (plaintext.size() / age_core::CHUNK_SIZE + 1) * 16;
  out.out.reserve(512 + 16 + (armor ? sealed / 3 * 4 + sealed / 48 + 128 : sealed));
  auto w = encrypt_to(out, recipients, armor);
  if (!w.ok()) return err(std::move(w).error());
  auto r = age_core::write_all(**w, plaintext);
  if (!r.ok()) return err(AgeEncryptError::from_io(r.error()));
  auto f = (*w)->finish();
  if (!f.ok()) return err(AgeEncryptError::from_io(f.error()));
  return std::move(out.out);
}

// Shared last step of the open functions. The reader must stand right behind the header, where the
// nonce begins. The nonce is read before the scrypt rule is checked, so a file that ends early
// reports the read error first.
platform::Result<Decryptor, AgeDecryptError> Decryptor::finish_open(
    Decryptor d, age_core::Reader& rest, platform::Result<age_core::AgeHeader, age_core::HeaderReadError> h) {
  if (!h.ok()) {
    if (h.error().kind == age_core::HeaderReadError::Kind::Io) return err(AgeDecryptError::from_io(*h.error().io));
    return err(AgeDecryptError(AgeDecryptError::Kind::InvalidHeader));
  }
  if (std::holds_alternative<age_header::UnknownVersion>(*h))
    return err(AgeDecryptError(AgeDecryptError::Kind::UnknownFormat));
  d.header_ = std::get<age_header::V1>(std::move(h).value());
  auto n = age_core::read_exact(rest, d.nonce_);
  if (!n.ok()) return err(AgeDecryptError::from_io(n.error()));
  if (!age_core::header_scrypt_valid(d.header_)) return err(AgeDecryptError(AgeDecryptError::Kind::InvalidHeader));
  // Only the address is kept. For open, the caller's reader must therefore outlive the Decryptor
  // and the payload reader made from it. In the other open paths it points at a heap object the
  // Decryptor owns, whose address survives moving the Decryptor.
  d.rest_ = &rest;
  return d;
}

platform::Result<Decryptor, AgeDecryptError> Decryptor::open(age_core::Reader& input) {
  Decryptor d;
  auto h = age_core::age_read_header(input);
  return finish_open(std::move(d), input, std::move(h));
}

platform::Result<Decryptor, AgeDecryptError> Decryptor::open_buffered(std::unique_ptr<age_core::BufReader> input) {
  Decryptor d;
  d.owned_source_ = std::move(input);
  d.armor_ = std::make_unique<ArmoredReader>(*d.owned_source_);
  age_core::BufReader& src = *d.armor_;
  auto h = age_core::read_header_buffered(src);
  return finish_open(std::move(d), src, std::move(h));
}

// Goes straight to the header parser without an ArmoredReader, unlike open_bytes, so the input has
// to be the binary form.
platform::Result<Decryptor, AgeDecryptError> Decryptor::open_binary_bytes(std::span<const std::uint8_t> file) {
  Decryptor d;
  d.slice_ = std::make_unique<age_core::SliceReader>(file);
  age_core::Reader& src = *d.slice_;
  auto h = age_core::age_read_header(src);
  return finish_open(std::move(d), src, std::move(h));
}

platform::Result<Decryptor, AgeDecryptError> Decryptor::open_bytes(std::span<const std::uint8_t> file) {
  return open_buffered(std::make_unique<age_core::SliceReader>(file));
}

namespace {
// Owns the decryptor's sources together with the payload reader.
class OwningPayloadReader final : public age_core::Reader {
 public:
  OwningPayloadReader(std::unique_ptr<age_core::BufReader> src, std::unique_ptr<ArmoredReader> armor,
                      std::unique_ptr<age_core::SliceReader> slice, age_core::Reader& rest, platform::SecretVec key)
      : src_(std::move(src)), armor_(std::move(armor)), slice_(std::move(slice)),
        reader_(key.span_mut(), rest, fl("err-stream-last-chunk-empty")) {}
  age_core::IoResult<std::size_t> read(std::span<std::uint8_t> buf) override { return reader_.read(buf); }

 private:
  // Declaration order matters: members are destroyed in reverse, so reader_ goes before the
  // sources it reads from, and armor_ goes before the src_ it wraps.
  std::unique_ptr<age_core::BufReader> src_;
  std::unique_ptr<ArmoredReader> armor_;
  std::unique_ptr<age_core::SliceReader> slice_;
  age_core::PayloadReader reader_;
};
}  // namespace

// Consumes the Decryptor, since its sources move into the returned reader. The MAC check inside
// age_payload_key comes first, so a wrong key yields an error and no reader.
platform::Result<std::unique_ptr<age_core::Reader>, AgeDecryptError> Decryptor::decrypt_with_key(const FileKey& key) && {
  auto pk = age_payload_key(key, header_, nonce_);
  if (!pk.ok()) return err(std::move(pk).error());
  return std::unique_ptr<age_core::Reader>(std::make_unique<OwningPayloadReader>(
      std::move(owned_source_), std::move(armor_), std::move(slice_), *rest_, std::move(pk).value()));
}

platform::Result<std::unique_ptr<age_core::Reader>, AgeDecryptError> Decryptor::decrypt(
    std::span<Identity* const> identities) && {
  // Identities are tried in order. One that finds no stanza of its own is skipped, while one that
  // recognises a stanza and fails ends the whole attempt, even if a later identity could have
  // opened the file.
  for (Identity* id : identities) {
    auto r = id->unwrap_stanzas(header_.stanzas);
    if (!r) continue;
    if (!r->ok()) return err(std::move(*r).error());
    FileKey key = std::move(*r).value();
    return std::move(*this).decrypt_with_key(key);
  }
  return err(AgeDecryptError(AgeDecryptError::Kind::NoMatchingKeys));
}

// Reads until a read returns 0 bytes. An interrupted read is retried; any other error drops what
// was collected, so a caller never gets partial plaintext.
age_core::IoResult<platform::SecretVec> read_plaintext(age_core::Reader& r, std::size_t capacity_hint) {
  platform::SecretVec out;
  out.reserve(capacity_hint);
  platform::SecretVec buf(age_core::CHUNK_SIZE);
  while (true) {
    auto n = r.read(buf.span_mut());
    if (!n.ok()) {
      if (n.error().kind() == age_core::IoErrorKind::Interrupted) continue;
      return err(std::move(n).error());
    }
    if (*n == 0) return out;
    out.append(buf.span().first(*n));
  }
}

bool is_valid_utf8(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  while (i < b.size()) {
    unsigned char c = b[i];
    // The leading byte gives the sequence length; 0 marks a byte that can't start one, such as
    // 0x80. The mask 0x7F >> len then keeps its payload bits. For E2 82 AC the length is 3, the
    // mask 0x0F leaves 2, and the two following bytes make it 0x82 and then 0x20AC.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!len || i + len > b.size()) return false;
    std::uint32_t cp = len == 1 ? c : (c & (0x7F >> len));
    for (std::size_t k = 1; k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // Refuses values written longer than needed, surrogates, and anything above 0x10FFFF. C0 80,
    // for example, decodes to 0 in two bytes and fails the 0x80 bound.
    if ((len == 2 && cp < 0x80) || (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

platform::Result<platform::SecretVec, AgeDecryptError> decrypt_to_bytes(std::span<const std::uint8_t> file,
                                                                std::span<Identity* const> identities) {
  auto dec = Decryptor::open_binary_bytes(file);
  if (!dec.ok()) return err(std::move(dec).error());
  auto r = std::move(*dec).decrypt(identities);
  if (!r.ok()) return err(std::move(r).error());
  auto pt = read_plaintext(**r, file.size());
  if (!pt.ok()) return err(AgeDecryptError::from_io(std::move(pt).error()));
  return std::move(pt).value();
}

platform::Result<platform::SecretString, AgeDecryptError> decrypt_to_text(std::span<const std::uint8_t> file,
                                                                std::span<Identity* const> identities) {
  auto b = decrypt_to_bytes(file, identities);
  if (!b.ok()) return err(std::move(b).error());
  if (!is_valid_utf8(b->span()))
    return err(AgeDecryptError::from_io(IoError(age_core::IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  return platform::SecretString(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
}

}  // namespace age
