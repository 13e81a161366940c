/*
 * Converts transactions between their wire bytes and TransactionData, for the older layouts and
 * for v5 and v6. read_transaction takes the version from the header, then runs the part readers in
 * wire order, since a field's position depends on everything before it; write_transaction mirrors
 * that order. Reads stop at the first error and pass it up. A Transaction is formed only together
 * with its id: older versions hash their bytes twice with SHA-256, while v5 and v6 go through the
 * digest functions. Bundles without content are held as empty optionals.
 */
#include "dravo_primitives/serialize.hpp"

#include <algorithm>

#include "dravo_primitives/txid.hpp"
#include "dravo_primitives/velmont_codecs.hpp"
#include "dravo_transparent/script.hpp"
#include "freeze.hpp"
#include "platform/panic.hpp"
#include "tesmara/branch.hpp"
#include "tesmara/codecs.hpp"
#include "tesmara/proof_size.hpp"
#include "ternak/scalar.hpp"

namespace dravo_primitives {

namespace {

// Signed, so that balances can be compared with its negative; against an unsigned bound a negative
// balance would convert to a huge number.
constexpr auto kMaxMoney = static_cast<std::int64_t>(dravo_protocol::kMaxMoney);

IoError from_tesmara(const tesmara::IoError& e) {
  switch (e.kind) {
    case tesmara::IoError::Kind::InvalidInput:
      return IoError::invalid_input(e.message);
    case tesmara::IoError::Kind::InvalidData:  // the checked action constructor's refusals show their texts
      return IoError::invalid_data(tesmara::action_read_error_text(e));
    case tesmara::IoError::Kind::UnexpectedEof:
      break;
  }
  // Reached for UnexpectedEof, and also for a kind the switch does not list.
  return IoError::unexpected_eof();
}

// Runs a tesmara field reader on at most `n` bytes from the reader's position and advances past what it read.
template <class F>
auto read_via_tesmara(Reader& r, std::size_t n, F&& f) -> IoResult<typename decltype(f(std::declval<tesmara::ByteReader&>()))::value_type> {
  // n is an upper bound and not a demand: near the end of the input f gets a shorter window and
  // reports the shortage itself.
  const std::size_t avail = std::min(n, r.remaining());
  tesmara::ByteReader br(r.data().subspan(r.position(), avail));
  auto res = f(br);
  // On failure r is left where it was, even if f had already consumed some fields.
  if (!res.ok()) return platform::err(from_tesmara(res.error()));
  // What f left unread is subtracted, so r moves by the bytes really used: a window of 384 with 0
  // left moves it by 384.
  r.skip(avail - br.remaining());
  return std::move(res).value();
}

// Lets the tesmara bundle writer send its bytes to a Sink. It holds a reference, so it must not
// outlive the sink.
struct SinkAdapter {
  Sink& s;
  void write(std::span<const std::uint8_t> b) { s.write(b); }
};

IoResult<std::int64_t> checked_value_balance(std::int64_t b) {
  // Both ends are allowed: exactly kMaxMoney and exactly -kMaxMoney pass.
  if (b < -kMaxMoney || b > kMaxMoney) return platform::err(IoError::invalid_data("valueBalance out of range"));
  return b;
}

IoResult<std::int64_t> read_value_balance(Reader& r) {
  auto v = r.read_u64();
  if (!v) return platform::err(std::move(v).error());
  // The wire holds the balance in two's complement, so eight FF bytes read as -1 and pass the
  // range check.
  return checked_value_balance(static_cast<std::int64_t>(*v));
}

IoResult<velmont_crypto::ValueCommitment> read_cv(Reader& r) {
  auto b = r.read_array<32>();
  if (!b) return platform::err(std::move(b).error());
  auto cv = velmont_crypto::velmont_value_commitment_from_bytes(*b);
  // A malformed commitment is invalid input, whereas read_rk reports a malformed key as invalid
  // data. Callers can see the kind, so keep the two apart.
  if (!cv) return platform::err(IoError::invalid_input("invalid cv"));
  return *cv;
}

IoResult<velmont_crypto::RedTernakVerificationKey> read_rk(Reader& r) {
  auto b = r.read_array<32>();
  if (!b) return platform::err(std::move(b).error());
  auto rk = velmont_crypto::RedTernakVerificationKey::from_bytes(*b);
  if (!rk.ok()) return platform::err(IoError::invalid_data("verification key is invalid"));
  return std::move(rk).value();
}

// Reads a canonical field element. The caller supplies the message because the same decoding
// serves cmu and the shared anchor.
IoResult<ternak::TernakBase> read_base(Reader& r, const char* message) {
  auto b = r.read_array<32>();
  if (!b) return platform::err(std::move(b).error());
  auto x = ternak::ternak_base_from_bytes(*b);
  if (!x) return platform::err(IoError::invalid_input(message));
  return *x;
}

IoResult<reddsa::Signature> read_signature(Reader& r) {
  auto b = r.read_array<64>();
  if (!b) return platform::err(std::move(b).error());
  // The 64 bytes are taken as they are; nothing is verified here, and running out of input is the
  // only failure.
  return reddsa::Signature::from_bytes(*b);
}

// The compact spend and output without proof and signature.
IoResult<velmont_crypto::SpendDescription> read_v5_spend(Reader& r) {
  auto cv = read_cv(r);
  if (!cv) return platform::err(std::move(cv).error());
  velmont_crypto::Nullifier nf;
  BRELM_TRY_VOID(r.read_exact(nf.bytes));
  auto rk = read_rk(r);
  if (!rk) return platform::err(std::move(rk).error());
  // The zero anchor and the empty proof and signature are placeholders. In this layout they stand
  // further on, and read_v5_velmont_bundle fills them in once the outputs and the balance have
  // been read.
  return velmont_crypto::SpendDescription{*cv, ternak::TernakBase::zero(), nf, std::move(rk).value(), {}, {}};
}

// Reads the fields that v4 and v5 outputs have in common and in the same order. The zkproof stays
// unset: in v4 it follows at once, in v5 after the spend signatures.
IoResult<velmont_crypto::OutputDescription> read_v5_output(Reader& r) {
  velmont_crypto::OutputDescription d;
  auto cv = read_cv(r);
  if (!cv) return platform::err(std::move(cv).error());
  d.cv = *cv;
  auto cmu = read_base(r, "cmu not in field");
  if (!cmu) return platform::err(std::move(cmu).error());
  d.cmu = *cmu;
  BRELM_TRY_VOID(r.read_exact(d.ephemeral_key));
  BRELM_TRY_VOID(r.read_exact(d.enc_ciphertext));
  BRELM_TRY_VOID(r.read_exact(d.out_ciphertext));
  return d;
}

// The compact writers take the value commitment's encoding, computed once for the whole bundle.
void write_v5_spend(const velmont_crypto::SpendDescription& d, const Bytes32& cv, Sink& s) {
  s.write(cv);
  s.write(d.nullifier.bytes);
  s.write(d.rk.bytes().bytes);
}

// The exact counterpart of read_v5_output. The v4 writers use it too and append the proof
// themselves, so a change of order here alters both layouts.
void write_v5_output(const velmont_crypto::OutputDescription& d, const Bytes32& cv, Sink& s) {
  s.write(cv);
  s.write(ternak::ternak_base_to_bytes(d.cmu));
  s.write(d.ephemeral_key);
  s.write(d.enc_ciphertext);
  s.write(d.out_ciphertext);
}

}  // namespace

// ---- transparent ----

IoResult<std::optional<TransparentBundle>> read_transparent_part(Reader& r) {
  TransparentBundle b;
  auto nin = r.read_compact_size();
  if (!nin) return platform::err(std::move(nin).error());
  // The count is merely what the input claims, so no space is reserved for it. A count larger than
  // the data ends in an end-of-input error after the entries that are present.
  for (std::uint64_t i = 0; i < *nin; ++i) {
    TxIn in;
    BRELM_TRY_VOID(r.read_exact(in.prevout.txid));
    auto index = r.read_u32();
    if (!index) return platform::err(std::move(index).error());
    in.prevout.index = *index;
    auto script = r.read_bytes_with_length();
    if (!script) return platform::err(std::move(script).error());
    in.script_sig.bytes = std::move(script).value();
    auto seq = r.read_u32();
    if (!seq) return platform::err(std::move(seq).error());
    in.sequence = *seq;
    b.vin.push_back(std::move(in));
  }
  auto nout = r.read_compact_size();
  if (!nout) return platform::err(std::move(nout).error());
  for (std::uint64_t i = 0; i < *nout; ++i) {
    TxOut out;
    // read_u64 would give the same error but leave the cursor in place; this branch first consumes
    // the leftover bytes, so the reader ends up with nothing remaining.
    if (r.remaining() < 8) {
      r.skip(r.remaining());  // a short output value ends the input
      return platform::err(IoError::unexpected_eof());
    }
    auto value = r.read_u64();
    if (!value) return platform::err(std::move(value).error());
    if (*value > dravo_protocol::kMaxMoney) return platform::err(IoError::invalid_data("value out of range"));
    out.value = *value;
    auto script = r.read_bytes_with_length();
    if (!script) return platform::err(std::move(script).error());
    out.script_pubkey.bytes = std::move(script).value();
    b.vout.push_back(std::move(out));
  }
  // Two zero counts mean no bundle. Later code can thus take the presence of the bundle as a sign
  // of at least one input or output.
  if (b.vin.empty() && b.vout.empty()) return std::optional<TransparentBundle>{};
  return std::optional<TransparentBundle>(std::move(b));
}

IoStatus write_transparent_part(const TransparentBundle* b, Sink& s) {
  // A null bundle produces the same two bytes as one with empty lists, which is what
  // read_transparent_part turns back into an empty optional.
  if (!b) {
    write_u8(s, 0);
    write_u8(s, 0);
    return {};
  }
  BRELM_TRY_VOID(write_compact_size(s, b->vin.size()));
  for (const auto& in : b->vin) {
    s.write(in.prevout.txid);
    write_u32(s, in.prevout.index);
    BRELM_TRY_VOID(write_bytes_with_length(s, in.script_sig.bytes));
    write_u32(s, in.sequence);
  }
  BRELM_TRY_VOID(write_compact_size(s, b->vout.size()));
  for (const auto& out : b->vout) {
    write_u64(s, out.value);
    BRELM_TRY_VOID(write_bytes_with_length(s, out.script_pubkey.bytes));
  }
  return {};
}

// Renders a script as a bracketed list with Ok(...) for each parsed item and Err(...) for each
// failure, so a broken script still gives readable text. With no items the result is [].
std::string script_debug(std::span<const std::uint8_t> script) {
  std::string s = "[";
  bool first = true;
  for (const auto& item : dravo_transparent::script_items_and_errors(script)) {
    if (!first) s += ", ";
    first = false;
    if (item.ok())
      s += "Ok(" + std::visit([](const auto& op) { return op.debug(); }, item.value().item) + ")";
    else
      s += "Err(" + item.error().debug() + ")";
  }
  return s + "]";
}

// ---- Mulvec ----

IoResult<JSDescription> JSDescription::read(Reader& r, bool use_groth) {
  JSDescription js;
  auto old_v = r.read_u64();
  if (!old_v) return platform::err(std::move(old_v).error());
  if (*old_v > dravo_protocol::kMaxMoney) return platform::err(IoError::invalid_data("vpub_old out of range"));
  auto new_v = r.read_u64();
  if (!new_v) return platform::err(std::move(new_v).error());
  if (*new_v > dravo_protocol::kMaxMoney) return platform::err(IoError::invalid_data("vpub_new out of range"));
  // Both amounts were held to kMaxMoney above, so the casts to a signed type cannot turn negative
  // and value() can be taken without a further test.
  js.vpub_old = dravo_protocol::drib_balance_from_i64(static_cast<std::int64_t>(*old_v)).value();
  js.vpub_new = dravo_protocol::drib_balance_from_i64(static_cast<std::int64_t>(*new_v)).value();
  BRELM_TRY_VOID(r.read_exact(js.anchor));
  for (auto& n : js.nullifiers) BRELM_TRY_VOID(r.read_exact(n));
  for (auto& c : js.commitments) BRELM_TRY_VOID(r.read_exact(c));
  BRELM_TRY_VOID(r.read_exact(js.ephemeral_key));
  BRELM_TRY_VOID(r.read_exact(js.random_seed));
  for (auto& m : js.macs) BRELM_TRY_VOID(r.read_exact(m));
  // The encoding has no marker for the proof form, and the two forms differ in type. The caller
  // must derive use_groth from the transaction version, or every field after the proof is read
  // from the wrong place.
  if (use_groth) {
    MulvecProof::Groth16 p;
    BRELM_TRY_VOID(r.read_exact(p));
    js.proof.form = p;
  } else {
    MulvecProof::Legacy p;
    BRELM_TRY_VOID(r.read_exact(p));
    js.proof.form = p;
  }
  for (auto& c : js.ciphertexts) BRELM_TRY_VOID(r.read_exact(c));
  return js;
}

// Writes the fields in the order read takes them. The proof goes out in whichever form it is held,
// without regard to a version, so the form must already suit the transaction being written.
void JSDescription::write(Sink& s) const {
  const JSDescription& js = *this;
  write_u64(s, static_cast<std::uint64_t>(js.vpub_old.value()));
  write_u64(s, static_cast<std::uint64_t>(js.vpub_new.value()));
  s.write(js.anchor);
  for (const auto& n : js.nullifiers) s.write(n);
  for (const auto& c : js.commitments) s.write(c);
  s.write(js.ephemeral_key);
  s.write(js.random_seed);
  for (const auto& m : js.macs) s.write(m);
  s.write(js.proof.bytes());
  for (const auto& c : js.ciphertexts) s.write(c);
}

IoResult<std::optional<mulvec::Bundle>> read_mulvec_bundle(Reader& r, TxVersion version) {
  auto n = r.read_compact_size();
  if (!n) return platform::err(std::move(n).error());
  mulvec::Bundle b;
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto js = JSDescription::read(r, version.uses_groth_joinsplits());
    if (!js) return platform::err(std::move(js).error());
    b.joinsplits.push_back(std::move(js).value());
  }
  // The key and signature exist on the wire only behind at least one JoinSplit. Reading them after
  // a zero count would swallow the bytes of the next field.
  if (*n == 0) return std::optional<mulvec::Bundle>{};
  BRELM_TRY_VOID(r.read_exact(b.joinsplit_pubkey));
  BRELM_TRY_VOID(r.read_exact(b.joinsplit_sig));
  return std::optional<mulvec::Bundle>(std::move(b));
}

IoStatus write_mulvec_bundle(const mulvec::Bundle* b, Sink& s) {
  // A missing bundle is a lone zero count, with no key or signature behind it.
  if (!b) return write_compact_size(s, 0);
  BRELM_TRY_VOID(write_compact_size(s, b->joinsplits.size()));
  for (const auto& js : b->joinsplits) js.write(s);
  s.write(b->joinsplit_pubkey);
  s.write(b->joinsplit_sig);
  return {};
}

// ---- Velmont ----

IoResult<velmont_crypto::SpendDescription> read_v4_spend(Reader& r) {
  // The cap keeps the spend reader inside its own 384 bytes. Unlike a v5 spend, this one carries
  // its anchor, proof and signature with it.
  return read_via_tesmara(r, 384, [](tesmara::ByteReader& br) { return read_velmont_spend_v4(br); });
}

IoResult<velmont_crypto::OutputDescription> read_v4_output(Reader& r) {
  auto d = read_v5_output(r);
  if (!d) return platform::err(std::move(d).error());
  BRELM_TRY_VOID(r.read_exact(d->zkproof));
  return std::move(d).value();
}

// Returns the commitment encodings of the spends followed by those of the outputs, so output i is
// at spends.size() + i. Callers index by that rule: with 3 spends, output 1 is entry 4.
std::vector<Bytes32> velmont_cv_encodings(const VelmontBundle& b) {
  std::vector<ternak::ExtendedPoint> points;
  points.reserve(b.spends.size() + b.outputs.size());
  for (const auto& d : b.spends) points.push_back(d.cv.p);
  for (const auto& d : b.outputs) points.push_back(d.cv.p);
  std::vector<ternak::TernakAffinePoint> affine(points.size());
  // The points are brought to affine form as a batch, which shares one costly field inversion
  // between them instead of paying for one per point.
  ternak::ternak_point_batch_normalize(points, affine);
  std::vector<Bytes32> out;
  out.reserve(affine.size());
  for (const auto& a : affine) out.push_back(ternak::ternak_affine_to_bytes(a));
  return out;
}

namespace {
// Takes the encoding ready-made so that write_transaction can pass entries from the batch.
// write_v4_spend is the form for a single spend and encodes the commitment itself.
void write_v4_spend_with(const velmont_crypto::SpendDescription& d, const Bytes32& cv, Sink& s) {
  s.write(cv);
  s.write(ternak::ternak_base_to_bytes(d.anchor));
  s.write(d.nullifier.bytes);
  s.write(d.rk.bytes().bytes);
  s.write(d.zkproof);
  s.write(d.spend_auth_sig.to_bytes());
}
}  // namespace

void write_v4_spend(const velmont_crypto::SpendDescription& d, Sink& s) {
  write_v4_spend_with(d, velmont_crypto::velmont_value_commitment_to_bytes(d.cv), s);
}

void write_v4_output(const velmont_crypto::OutputDescription& d, Sink& s) {
  write_v5_output(d, velmont_crypto::velmont_value_commitment_to_bytes(d.cv), s);
  s.write(d.zkproof);
}

// Reads the balance, the spends and the outputs, but not the binding signature, because the Mulvec
// field stands in between. The caller must read that field next and then pass the parts to
// finish_v4_velmont_bundle.
IoResult<V4VelmontParts> read_v4_velmont_parts(Reader& r, bool has_velmont) {
  V4VelmontParts p;
  if (!has_velmont) return p;
  // The balance is on the wire even when both counts that follow are zero.
  auto vb = read_value_balance(r);
  if (!vb) return platform::err(std::move(vb).error());
  p.value_balance = *vb;
  auto ns = r.read_compact_size();
  if (!ns) return platform::err(std::move(ns).error());
  for (std::uint64_t i = 0; i < *ns; ++i) {
    auto d = read_v4_spend(r);
    if (!d) return platform::err(std::move(d).error());
    p.spends.push_back(std::move(d).value());
  }
  auto no = r.read_compact_size();
  if (!no) return platform::err(std::move(no).error());
  for (std::uint64_t i = 0; i < *no; ++i) {
    auto d = read_v4_output(r);
    if (!d) return platform::err(std::move(d).error());
    p.outputs.push_back(std::move(d).value());
  }
  return p;
}

IoResult<std::optional<VelmontBundle>> finish_v4_velmont_bundle(Reader& r, bool has_velmont, V4VelmontParts parts) {
  // Without spends and outputs there is no signature to read, so the reader does not move. The
  // value balance is dropped with the parts, and read_chain_transaction therefore fetches it again
  // from the raw bytes.
  if (!has_velmont || (parts.spends.empty() && parts.outputs.empty())) return std::optional<VelmontBundle>{};
  auto sig = read_signature(r);
  if (!sig) return platform::err(std::move(sig).error());
  VelmontBundle b{std::move(parts.spends), std::move(parts.outputs), parts.value_balance, *sig};
  return std::optional<VelmontBundle>(std::move(b));
}

// Here the fields of one description are spread over several runs: compact spends, compact
// outputs, balance, shared anchor, spend proofs, spend signatures, output proofs and binding
// signature. The descriptions are created first and completed run by run.
IoResult<std::optional<VelmontBundle>> read_v5_velmont_bundle(Reader& r) {
  VelmontBundle b;
  auto ns = r.read_compact_size();
  if (!ns) return platform::err(std::move(ns).error());
  for (std::uint64_t i = 0; i < *ns; ++i) {
    auto d = read_v5_spend(r);
    if (!d) return platform::err(std::move(d).error());
    b.spends.push_back(std::move(d).value());
  }
  auto no = r.read_compact_size();
  if (!no) return platform::err(std::move(no).error());
  for (std::uint64_t i = 0; i < *no; ++i) {
    auto d = read_v5_output(r);
    if (!d) return platform::err(std::move(d).error());
    b.outputs.push_back(std::move(d).value());
  }
  // With both counts zero the encoding ends right here; not even a balance follows.
  if (b.spends.empty() && b.outputs.empty()) return std::optional<VelmontBundle>{};
  auto vb = read_value_balance(r);
  if (!vb) return platform::err(std::move(vb).error());
  b.value_balance = *vb;
  // The anchor is on the wire only if there are spends. It is stored once and copied into each
  // spend, so a bundle with outputs alone goes straight to the output proofs.
  if (!b.spends.empty()) {
    auto anchor = read_base(r, "base value not a valid field element");
    if (!anchor) return platform::err(std::move(anchor).error());
    for (auto& s : b.spends) s.anchor = *anchor;
  }
  for (auto& s : b.spends) BRELM_TRY_VOID(r.read_exact(s.zkproof));
  // Signatures need a loop of their own: with two spends the wire has proof, proof, signature,
  // signature, and a merged loop would read the second proof as a signature.
  for (auto& s : b.spends) {
    auto sig = read_signature(r);
    if (!sig) return platform::err(std::move(sig).error());
    s.spend_auth_sig = *sig;
  }
  for (auto& o : b.outputs) BRELM_TRY_VOID(r.read_exact(o.zkproof));
  auto sig = read_signature(r);
  if (!sig) return platform::err(std::move(sig).error());
  b.binding_sig = *sig;
  return std::optional<VelmontBundle>(std::move(b));
}

IoStatus write_v5_velmont_bundle(const VelmontBundle* b, Sink& s) {
  // A bundle with empty lists is written like a missing one, so its balance and signature do not
  // appear in the bytes.
  if (!b || (b->spends.empty() && b->outputs.empty())) {
    write_u8(s, 0);
    write_u8(s, 0);
    return {};
  }
  const std::vector<Bytes32> cv = velmont_cv_encodings(*b);
  const std::size_t ns = b->spends.size();
  BRELM_TRY_VOID(write_compact_size(s, ns));
  for (std::size_t i = 0; i < ns; ++i) write_v5_spend(b->spends[i], cv[i], s);
  BRELM_TRY_VOID(write_compact_size(s, b->outputs.size()));
  // Output commitments start behind the ns spend entries of cv.
  for (std::size_t i = 0; i < b->outputs.size(); ++i) write_v5_output(b->outputs[i], cv[ns + i], s);
  write_u64(s, static_cast<std::uint64_t>(b->value_balance));
  // The compact form has room for one anchor: the first spend's.
  if (!b->spends.empty()) s.write(ternak::ternak_base_to_bytes(b->spends.front().anchor));
  for (const auto& d : b->spends) s.write(d.zkproof);
  for (const auto& d : b->spends) s.write(d.spend_auth_sig.to_bytes());
  for (const auto& d : b->outputs) s.write(d.zkproof);
  s.write(b->binding_sig.to_bytes());
  return {};
}

velmont_crypto::Drp212Enforcement drp212_enforcement(const dravo_protocol::WalletNetwork& network,
                                                     std::uint32_t height) {
  using E = velmont_crypto::Drp212Enforcement;
  const auto w = network.activation_height(dravo_protocol::NetworkUpgrade::Worsel);
  // A network without an activation height for this upgrade stays Off at every height.
  if (!w || height < *w) return E::Off;
  // The sum is formed in 64 bits so that a late activation height cannot wrap around. With
  // activation at 1000, heights 1000 to 33255 are in the grace period and 33256 is the first with
  // On.
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{*w} + 32256, 0xFFFFFFFFu);
  return height < end ? E::GracePeriod : E::On;
}

// ---- Tesmara and Harvenel ----

std::optional<tesmara::BundleVersion> slot_bundle_version(BranchId branch, tesmara::ValuePool slot) {
  // An empty result means that the slot cannot hold a bundle under this branch. It is not yet an
  // error: read_action_bundle raises one only after it has seen a nonzero count.
  return tesmara::bundle_version_for_branch(branch, slot);
}

namespace {

// One 820-byte action body, without its signature; the checked action constructor's refusals are
// invalid data with their texts.
IoResult<tesmara::Action<platform::Unit>> read_action_body(Reader& r) {
  return read_via_tesmara(r, tesmara::kActionSize,
                          [](tesmara::ByteReader& br) { return tesmara::tesmara_action_read(br); });
}

}  // namespace

std::string BundlePartsError::text() const {
  if (kind == Kind::NonCanonicalProofSize)
    return "Tesmara proof has non-canonical length " + std::to_string(actual) + "; expected " +
           std::to_string(expected) + " bytes";
  return "bundle flags are not representable under the bundle's value pool and protocol version";
}

platform::Result<ActionBundle, BundlePartsError> bundle_from_parts(
    std::vector<tesmara::Action<tesmara::Signature>> actions, tesmara::Flags flags, std::int64_t value_balance,
    const tesmara::Anchor& anchor, tesmara::Authorized authorization, tesmara::BundleVersion bundle_version) {
  // The proof length comes first: a bundle failing both checks reports its proof.
  if (bundle_version.protocol_version != tesmara::ProtocolVersion::InsecureV1) {
    // The required length follows from the number of actions alone. Protocol version InsecureV1
    // skips the comparison and accepts other lengths.
    const std::size_t expected = tesmara::action_proof_size(actions.size());
    if (authorization.proof.size() != expected)
      return platform::err(
          BundlePartsError{BundlePartsError::Kind::NonCanonicalProofSize, expected, authorization.proof.size()});
  }
  auto b = ActionBundle::from_parts(std::move(actions), flags, value_balance, anchor, std::move(authorization),
                                    bundle_version);
  // The proof length has been dealt with by now, so an empty result is reported as a flags
  // problem.
  if (!b) return platform::err(BundlePartsError{BundlePartsError::Kind::UnrepresentableFlags});
  return std::move(*b);
}

namespace {

// The pool's note-commitment tree root: a canonical base-field element.
IoResult<tesmara::Anchor> bundle_anchor(const Bytes32& bytes) {
  const auto anchor = tesmara::Anchor::from_bytes(bytes);
  // The test must precede the use of anchor.value, which stands for a decoded anchor only if
  // decoding succeeded.
  if (!anchor.has_value_vartime()) return platform::err(IoError::invalid_input("invalid Tesmara anchor"));
  return anchor.value;
}

IoResult<tesmara::Anchor> read_bundle_anchor(Reader& r) {
  auto bytes = r.read_array<32>();
  if (!bytes) return platform::err(std::move(bytes).error());
  return bundle_anchor(*bytes);
}

// Turns an empty version into an error. The callers dereference the version right afterwards, so
// this check has to come first.
IoStatus bundle_slot_open(const std::optional<tesmara::BundleVersion>& version) {
  if (!version)
    return platform::err(IoError::invalid_data(
        "Tesmara-protocol bundles may not be present in this transaction version under the transaction's consensus "
        "branch ID"));
  return {};
}

IoResult<tesmara::Flags> bundle_flags(std::uint8_t byte, tesmara::BundleVersion version) {
  // The flags byte is judged against the bundle version, so the version must be settled before the
  // byte can be interpreted.
  const auto flags = tesmara::flags_from_byte(byte, version);
  if (!flags) return platform::err(IoError::invalid_input("invalid Tesmara flags"));
  return *flags;
}

}  // namespace

IoError bundle_parts_error_to_io(const BundlePartsError& e) { return IoError::invalid_data(e.text()); }

IoResult<tesmara::Action<tesmara::Signature>> action_from_fields(const Bytes32& cv_net, const Bytes32& nf,
                                                                 const Bytes32& rk, const Bytes32& cmx,
                                                                 const tesmara::TransmittedNoteCiphertext& note,
                                                                 const std::array<std::uint8_t, 64>& spend_auth_sig) {
  // The fields are checked while the unsigned action is built, and refusals keep their tesmara
  // texts. The signature is attached afterwards without being verified.
  auto a = tesmara::tesmara_action_from_fields(cv_net, nf, rk, cmx, note);
  if (!a.ok()) return platform::err(from_tesmara(a.error()));
  return a->with_authorization(reddsa::Signature::from_bytes(spend_auth_sig));
}

// Builds a bundle from separate fields under the same checks as read_action_bundle. They run in
// the order slot, flags, balance, anchor, proof length, and the first failure is the one reported.
// The actions must already carry their signatures, for instance from action_from_fields.
IoResult<ActionBundle> action_bundle_from_fields(std::vector<tesmara::Action<tesmara::Signature>> actions,
                                                 std::uint8_t flags_byte, std::int64_t value_balance,
                                                 const Bytes32& anchor, std::vector<std::uint8_t> proof,
                                                 const std::array<std::uint8_t, 64>& binding_sig,
                                                 std::optional<tesmara::BundleVersion> version) {
  BRELM_TRY_VOID(bundle_slot_open(version));
  auto flags = bundle_flags(flags_byte, *version);
  if (!flags) return platform::err(std::move(flags).error());
  auto vb = checked_value_balance(value_balance);
  if (!vb) return platform::err(std::move(vb).error());
  auto a = bundle_anchor(anchor);
  if (!a) return platform::err(std::move(a).error());
  tesmara::Authorized auth;
  auth.proof = std::move(proof);
  auth.binding_signature = reddsa::Signature::from_bytes(binding_sig);
  auto b = bundle_from_parts(std::move(actions), *flags, *vb, *a, std::move(auth), *version);
  if (!b.ok()) return platform::err(bundle_parts_error_to_io(b.error()));
  return std::move(b).value();
}

IoResult<std::optional<ActionBundle>> read_action_bundle(Reader& r, std::optional<tesmara::BundleVersion> version) {
  auto n = r.read_compact_size();
  if (!n) return platform::err(std::move(n).error());
  std::vector<tesmara::Action<tesmara::Signature>> actions;
  // A small fixed reservation; the count from the input is not used for it, since it may be far
  // larger than the data.
  actions.reserve(4);
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto a = read_action_body(r);
    if (!a) return platform::err(std::move(a).error());
    // The empty signature is a placeholder. The real ones follow the proof and are filled in
    // below, in action order.
    actions.push_back(a->with_authorization(tesmara::Signature{}));
  }
  // A zero count is the whole encoding. The slot is not checked in this case, so a transaction may
  // leave it empty under a branch that allows no bundle there.
  if (*n == 0) return std::optional<ActionBundle>{};
  // The actions have been parsed by this point, so a malformed action is reported ahead of a
  // closed slot.
  BRELM_TRY_VOID(bundle_slot_open(version));
  auto fb = r.read_u8();
  if (!fb) return platform::err(std::move(fb).error());
  auto flags = bundle_flags(*fb, *version);
  if (!flags) return platform::err(std::move(flags).error());
  auto vb = read_value_balance(r);
  if (!vb) return platform::err(std::move(vb).error());
  auto anchor = read_bundle_anchor(r);
  if (!anchor) return platform::err(std::move(anchor).error());
  tesmara::Authorized auth;
  // The length prefix is taken at face value here. Whether it suits the number of actions is
  // decided in bundle_from_parts, after the signatures have been read.
  auto proof = r.read_bytes_with_length();
  if (!proof) return platform::err(std::move(proof).error());
  auth.proof = std::move(proof).value();
  for (auto& a : actions) {
    auto sig = read_signature(r);
    if (!sig) return platform::err(std::move(sig).error());
    a.authorization = *sig;
  }
  auto binding = read_signature(r);
  if (!binding) return platform::err(std::move(binding).error());
  auth.binding_signature = *binding;
  auto b = bundle_from_parts(std::move(actions), *flags, *vb, *anchor, std::move(auth), *version);
  if (!b.ok()) return platform::err(bundle_parts_error_to_io(b.error()));
  return std::optional<ActionBundle>(std::move(b).value());
}

IoStatus write_action_bundle(const ActionBundle* bundle, Sink& s) {
  SinkAdapter a{s};
  // A null bundle is passed on as it is, leaving the form of an empty slot to the tesmara writer.
  auto r = tesmara::tesmara_bundle_write(bundle, a);
  if (!r.ok()) return platform::err(from_tesmara(r.error()));
  return {};
}

IoStatus write_action_bundle_v6(const ActionBundle* bundle, Sink& s) {
  // Both v6 slots pass through this test. A missing bundle is exempt, as it has no protocol
  // version to compare.
  if (bundle && bundle->bundle_version().protocol_version != tesmara::ProtocolVersion::V3)
    return platform::err(IoError::invalid_input("v6 Tesmara bundles require tesmara_v3 or harvenel_v3"));
  return write_action_bundle(bundle, s);
}

// ---- transactions ----

IoResult<Transaction> read_transaction(Reader& r, BranchId branch) {
  // Remembered because the id of an older transaction covers its bytes from the header onwards,
  // and the reader may hold other data in front.
  const std::size_t start = r.position();
  auto header = r.read_u32();
  if (!header) return platform::err(std::move(header).error());
  std::uint32_t group = 0;
  // The group id is present only if the header has this flag. Otherwise group stays 0, and
  // from_header decides whether the pair is a known format.
  if (*header & kOverwinterFlag) {
    auto g = r.read_u32();
    if (!g) return platform::err(std::move(g).error());
    group = *g;
  }
  const auto version = TxVersion::from_header(*header, group);
  if (!version) return platform::err(IoError::invalid_data("Unknown transaction format"));

  TransactionData tx;
  tx.version = *version;
  if (!version->has_tesmara()) {
    // These layouts do not carry a branch ID, so the caller's is recorded unchecked. For v5 and v6
    // the parameter is ignored in favour of the one in the bytes.
    tx.consensus_branch_id = branch;
    auto t = read_transparent_part(r);
    if (!t) return platform::err(std::move(t).error());
    tx.transparent_bundle = std::move(t).value();
    auto lock = r.read_u32();
    if (!lock) return platform::err(std::move(lock).error());
    tx.lock_time = *lock;
    if (version->has_cravensole()) {
      auto expiry = r.read_u32();
      if (!expiry) return platform::err(std::move(expiry).error());
      tx.expiry_height = *expiry;
    }
    // The Velmont part is read in two steps around the Mulvec field, because its binding signature
    // comes last. For versions without Velmont both steps leave the reader alone.
    auto parts = read_v4_velmont_parts(r, version->has_velmont());
    if (!parts) return platform::err(std::move(parts).error());
    if (version->has_mulvec()) {
      auto m = read_mulvec_bundle(r, *version);
      if (!m) return platform::err(std::move(m).error());
      tx.mulvec_bundle = std::move(m).value();
    }
    auto v = finish_v4_velmont_bundle(r, version->has_velmont(), std::move(parts).value());
    if (!v) return platform::err(std::move(v).error());
    tx.velmont_bundle = std::move(v).value();
    // The id is taken from the bytes as read, not from a new encoding. The two can differ: a
    // nonzero balance with no spends or outputs is dropped from the data, and write_transaction
    // would put 0 in its place.
    return freeze_transaction(TxId{platform::sha256d(r.since(start))}, std::move(tx));
  }

  // The window covers three 4-byte fields, branch ID, lock time and expiry height, which in this
  // layout come before the transparent part.
  auto fields = read_via_tesmara(r, 12, [](tesmara::ByteReader& br) { return tesmara::read_branch_lock_expiry(br); });
  if (!fields) return platform::err(std::move(fields).error());
  tx.consensus_branch_id = fields->consensus_branch_id;
  tx.lock_time = fields->lock_time;
  tx.expiry_height = fields->expiry_height;
  auto t = read_transparent_part(r);
  if (!t) return platform::err(std::move(t).error());
  tx.transparent_bundle = std::move(t).value();
  auto v = read_v5_velmont_bundle(r);
  if (!v) return platform::err(std::move(v).error());
  tx.velmont_bundle = std::move(v).value();
  // The branch ID just read decides which bundle version applies, so it must be stored before this
  // call. The Harvenel slot is looked up in the same way under its own pool.
  auto tes = read_action_bundle(r, slot_bundle_version(tx.consensus_branch_id, tesmara::ValuePool::Tesmara));
  if (!tes) return platform::err(std::move(tes).error());
  tx.tesmara_bundle = std::move(tes).value();
  // The second action slot exists only in v6. A v5 transaction ends after the Tesmara slot.
  if (version->has_harvenel()) {
    auto har = read_action_bundle(r, slot_bundle_version(tx.consensus_branch_id, tesmara::ValuePool::Harvenel));
    if (!har) return platform::err(std::move(har).error());
    tx.harvenel_bundle = std::move(har).value();
    return transaction_txid_digests_v6(std::move(tx));
  }
  return transaction_txid_digests_v5(std::move(tx));
}

IoResult<Transaction> read_transaction(std::span<const std::uint8_t> bytes, BranchId branch) {
  Reader r(bytes);
  // Bytes left over after the transaction are not reported. A caller that needs the whole span
  // used must take the Reader overload and look at remaining().
  return read_transaction(r, branch);
}

IoStatus write_transaction(const TransactionData& tx, Sink& s) {
  const TxVersion v = tx.version;
  using K = TxVersion::Kind;
  // These refusals come before the first write. Later ones, such as a Velmont bundle in a version
  // without Velmont, come after the header has gone out, so a caller must discard what the sink
  // holds after an error. The comparison relies on the kinds being declared in version order.
  if (v.kind() <= K::V4 && tx.tesmara_bundle)
    return platform::err(
        IoError::invalid_input("Tesmara components cannot be present when serializing to the V4 transaction format."));
  if (v.kind() == K::V5 && tx.mulvec_bundle)
    return platform::err(
        IoError::invalid_input("Mulvec components cannot be present when serializing to the V5 transaction format."));
  if (v.kind() == K::V6 && tx.mulvec_bundle)
    return platform::err(IoError::invalid_input(
        "Mulvec components cannot be present when serializing to V6 or later transaction formats."));

  const TransparentBundle* t = tx.transparent_bundle ? &*tx.transparent_bundle : nullptr;
  const VelmontBundle* vel = tx.velmont_bundle ? &*tx.velmont_bundle : nullptr;
  const mulvec::Bundle* mv = tx.mulvec_bundle ? &*tx.mulvec_bundle : nullptr;
  write_u32(s, v.header());
  if (v.has_cravensole()) write_u32(s, v.version_group_id());
  if (v.has_tesmara()) {
    write_u32(s, branch_id_to_u32(tx.consensus_branch_id));
    write_u32(s, tx.lock_time);
    write_u32(s, tx.expiry_height);
    BRELM_TRY_VOID(write_transparent_part(t, s));
    BRELM_TRY_VOID(write_v5_velmont_bundle(vel, s));
    const ActionBundle* tes = tx.tesmara_bundle ? &*tx.tesmara_bundle : nullptr;
    // v5 ends with its single action slot and does not ask for a particular protocol version, as
    // the v6 writer does.
    if (v.kind() == K::V5) return write_action_bundle(tes, s);
    BRELM_TRY_VOID(write_action_bundle_v6(tes, s));
    // The Harvenel slot is written even when it has no bundle, because the v6 reader expects a
    // count there.
    return write_action_bundle_v6(tx.harvenel_bundle ? &*tx.harvenel_bundle : nullptr, s);
  }
  BRELM_TRY_VOID(write_transparent_part(t, s));
  // Lock time and expiry follow the transparent part here, whereas v5 and v6 put them ahead of it.
  write_u32(s, tx.lock_time);
  if (v.has_cravensole()) write_u32(s, tx.expiry_height);
  if (!v.has_velmont()) {
    if (vel) return platform::err(IoError::invalid_input("Velmont components may not be present if Velmont is not active."));
    if (v.has_mulvec()) BRELM_TRY_VOID(write_mulvec_bundle(mv, s));
    return {};
  }
  // V4
  const bool has_vel = vel && !(vel->spends.empty() && vel->outputs.empty());
  // v4 has the balance field in every case. Without spends or outputs it is written as 0, whatever
  // an empty bundle may hold.
  write_u64(s, has_vel ? static_cast<std::uint64_t>(vel->value_balance) : 0);
  if (has_vel) {
    const std::vector<Bytes32> cv = velmont_cv_encodings(*vel);
    const std::size_t ns = vel->spends.size();
    BRELM_TRY_VOID(write_compact_size(s, ns));
    for (std::size_t i = 0; i < ns; ++i) write_v4_spend_with(vel->spends[i], cv[i], s);
    BRELM_TRY_VOID(write_compact_size(s, vel->outputs.size()));
    for (std::size_t i = 0; i < vel->outputs.size(); ++i) {
      write_v5_output(vel->outputs[i], cv[ns + i], s);
      s.write(vel->outputs[i].zkproof);
    }
  } else {
    write_u8(s, 0);
    write_u8(s, 0);
  }
  // The JoinSplits must come between the outputs and the binding signature, as read_transaction
  // expects. The signature is written only if there is a spend or an output, the same condition
  // under which finish_v4_velmont_bundle reads one.
  BRELM_TRY_VOID(write_mulvec_bundle(mv, s));
  if (has_vel) s.write(vel->binding_sig.to_bytes());
  return {};
}

IoResult<std::vector<std::uint8_t>> transaction_to_bytes(const TransactionData& tx) {
  std::vector<std::uint8_t> out;
  VecSink s(out);
  // On an error the partly filled vector is dropped, so the caller gets either a complete encoding
  // or none.
  BRELM_TRY_VOID(write_transaction(tx, s));
  return out;
}

IoResult<std::size_t> transaction_encoded_size(const TransactionData& tx) {
  // Runs the real writer and merely counts, so the size agrees with transaction_to_bytes and fails
  // for the same transactions, without storing the bytes.
  CountingSink s;
  BRELM_TRY_VOID(write_transaction(tx, s));
  return s.count();
}

// Gives freshly built contents their id and freezes them into a Transaction. It takes the data by
// value, so a caller that still needs its copy must not move it in.
IoResult<Transaction> compute_txid(TransactionData tx) {
  if (tx.version.kind() == TxVersion::Kind::V5) return transaction_txid_digests_v5(std::move(tx));
  if (tx.version.kind() == TxVersion::Kind::V6) return transaction_txid_digests_v6(std::move(tx));
  Sha256Sink s;
  // For older versions the encoding is streamed straight into the hash. It must be complete before
  // tx is moved into the result below, and contents that cannot be written get no id.
  BRELM_TRY_VOID(write_transaction(tx, s));
  return freeze_transaction(TxId{std::move(s).finish_double()}, std::move(tx));
}

}  // namespace dravo_primitives
