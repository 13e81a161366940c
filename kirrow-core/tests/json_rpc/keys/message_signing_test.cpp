// signmessage and verifymessage: signatures checked by an independent recovery (libsecp256k1's
// recovery module over a hash framed here with OpenSSL's SHA-256), the length forms of the framing,
// and the refusals and false answers of both methods.
#include <openssl/sha.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "dravo_transparent/address.hpp"
#include "key_methods_fixture.hpp"
#include "kirrow_core/application/errors.hpp"
#include "platform/base64.hpp"

namespace kirrow_core::json_rpc::keys_testing {
namespace message_signing_test {

using dravo_transparent::TransparentAddress;
using dravo_transparent::TransparentKeyScope;

// The legacy framing, written out independently of the wallet's hash writer.
std::array<std::uint8_t, 32> independent_hash(std::string_view message) {
  std::string framed;
  // The prefix carries its own length: the text below is 22 bytes long, its newline included.
  framed.push_back(22);
  framed += "Dravo Signed Message:\n";
  const std::uint64_t n = message.size();
  // The message length takes one, three or five bytes, by size. The five-byte form reaches 32
  // bits, well above the longest message tested here.
  if (n < 253) {
    framed.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    // A marker byte, then the length in two bytes, low byte first: 253 becomes FD FD 00.
    framed.push_back(static_cast<char>(0xFD));
    framed.push_back(static_cast<char>(n & 0xFF));
    framed.push_back(static_cast<char>(n >> 8));
  } else {
    framed.push_back(static_cast<char>(0xFE));
    // Four bytes, low byte first: 0x10000 becomes FE 00 00 01 00.
    for (int i = 0; i < 4; ++i) framed.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  }
  framed += message;
  std::array<std::uint8_t, 32> once{}, twice{};
  SHA256(reinterpret_cast<const unsigned char*>(framed.data()), framed.size(), once.data());
  // The signed hash is SHA-256 applied twice, the second time over the 32 bytes of the first.
  SHA256(once.data(), once.size(), twice.data());
  return twice;
}

// The signer's compressed key by libsecp256k1's own recovery, or none.
std::optional<std::array<std::uint8_t, 33>> recover(const std::string& base64_signature, std::string_view message) {
  const auto sig = platform::base64_decode(base64_signature);
  // A signature is one header byte and then 64 bytes of r and s. Headers 31 to 34 stand for
  // recovery ids 0 to 3 with a compressed key, so any other header is turned away before the
  // subtraction below.
  if (!sig || sig->size() != 65 || (*sig)[0] < 31 || (*sig)[0] > 34) return std::nullopt;
  const secp256k1_context* ctx = secp256k1_context_static;
  secp256k1_ecdsa_recoverable_signature rsig;
  // Skips the header byte and passes the recovery id separately: header 32 gives id 1.
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &rsig, sig->data() + 1, (*sig)[0] - 31)) return std::nullopt;
  const auto hash = independent_hash(message);
  secp256k1_pubkey pk;
  // Recovery can fail even for a signature that parsed, since not every r, s and id leads to a
  // point on the curve.
  if (!secp256k1_ecdsa_recover(ctx, &pk, &rsig, hash.data())) return std::nullopt;
  std::array<std::uint8_t, 33> out{};
  // The length goes in as the room available and comes back as the bytes written, 33 for a
  // compressed key.
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &pk, SECP256K1_EC_COMPRESSED);
  return out;
}

// Key generation needs a context of its own (the static one cannot multiply by the generator).
const secp256k1_context* generating_context() {
  // Created on the first call and kept for the rest of the process, so callers must not destroy
  // it.
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}

// Adds what the signing tests share: the account's addresses, the public key each should have, and
// a builder for string parameters.
struct Messages : KeyMethodsFixture {
  // The account's transparent receivers by scope.
  std::vector<std::pair<TransparentAddress, store::TransparentAddressMetadata>> receivers(TransparentKeyScope scope) {
    std::vector<std::pair<TransparentAddress, store::TransparentAddressMetadata>> out;
    auto all = database::get_transparent_receivers(conn(), uuid(), true);
    EXPECT_TRUE(all.ok());
    for (const auto& [a, m] : *all)
      if (m.scope == scope) out.emplace_back(a, m);
    return out;
  }
  std::string text(const TransparentAddress& a) { return dravo_transparent::encode_transparent_address(a, network()); }
  // The key the address's derivation gives, through libsecp256k1 from the account's spending key.
  std::array<std::uint8_t, 33> expected_key(const store::TransparentAddressMetadata& m) {
    // Starts from the spending key returned when the account was created, not from the key store
    // that signmessage uses, so a match shows that both lead to the same key.
    auto sk = dravo_transparent::derive_address_secret_key(account->usk.transparent, m.scope, m.child_index);
    EXPECT_TRUE(sk.ok());
    secp256k1_pubkey pk;
    EXPECT_EQ(secp256k1_ec_pubkey_create(generating_context(), &pk, sk->secret_key().data()), 1);
    std::array<std::uint8_t, 33> out{};
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(secp256k1_context_static, out.data(), &len, &pk, SECP256K1_EC_COMPRESSED);
    return out;
  }
  static std::string params(std::initializer_list<std::string> items) {
    std::string s = "[";
    for (const auto& i : items) {
      platform::json::JsonWriter w;
      w.exact_value(platform::json::json_string(i));
      // The string starts as a lone bracket, so a size above 1 means an item is already there and
      // a comma is due. Items a and b give ["a","b"].
      s += (s.size() > 1 ? "," : "") + w.str();
    }
    return s + "]";
  }
};

TEST(SignedMessageHash, FramesEachLengthFormLikeTheLegacyWallet) {
  // The sizes sit on both sides of each change of length form, 252 and 253, then 0xFFFF and
  // 0x10000, and end with the longest message accepted, 0x2000000 bytes.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{252}, std::size_t{253}, std::size_t{0xFFFF},
                              std::size_t{0x10000}, std::size_t{0x2000000}}) {
    SCOPED_TRACE(n);
    const std::string m(n, 'x');
    const auto h = signed_message_hash(m);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(*h, independent_hash(m));
  }
  // One byte over the limit gives no hash at all.
  EXPECT_FALSE(signed_message_hash(std::string(0x2000001, 'x')).has_value());
}

TEST_F(Messages, SignaturesRecoverTheAddressKeyIndependentlyAndVerify) {
  const auto external = receivers(TransparentKeyScope::EXTERNAL);
  ASSERT_FALSE(external.empty());
  const auto& [address, meta] = external.front();
  const auto want = expected_key(meta);
  // Ties the derived key to the address first, so that a later mismatch points at the signature
  // and not at the derivation.
  ASSERT_EQ(dravo_transparent::pubkey_to_p2pkh_hash(want), address);
  // Covers an empty message, plain ASCII, multi-byte UTF-8, and the three-byte and five-byte
  // length forms. Lengths count bytes, not characters: the accented message is 9 bytes long.
  for (const std::string& message : {std::string(), std::string("hello"), std::string("caf\xc3\xa9 \xe2\x82\xac"),
                                     std::string(253, 'm'), std::string(70000, 'z')}) {
    SCOPED_TRACE(message.size());
    const std::string sig = call_text("signmessage", params({text(address), message}));
    // 65 bytes in base64 are 22 groups of 4 characters, padding included.
    ASSERT_EQ(sig.size(), 88u);
    const auto got = recover(sig, message);
    ASSERT_TRUE(got.has_value()) << sig;
    EXPECT_EQ(*got, want);
    EXPECT_EQ(call("verifymessage", params({text(address), sig, message})), "\"result\":true");
    // One added character changes the hash, so the signature no longer leads back to this address.
    EXPECT_EQ(call("verifymessage", params({text(address), sig, message + "."})), "\"result\":false");
    // Deterministic nonces: the same signature again.
    EXPECT_EQ(call_text("signmessage", params({text(address), message})), sig);
  }

  // Another address of the same wallet is not the signer.
  ASSERT_TRUE(database::write_wallet_chain_tip(conn(), 10).ok());
  auto next = database::write_wallet_reserve_internal(conn(), uuid(), 1);
  ASSERT_TRUE(next.ok()) << next.error().text();
  ASSERT_FALSE(next->empty());
  const std::string sig = call_text("signmessage", params({text(address), "m"}));
  // Being an address of the same account is not enough: the recovered key must hash to the very
  // address given.
  EXPECT_EQ(call("verifymessage", params({text(next->front().first), sig, "m"})), "\"result\":false");
  // An internal receiver signs too.
  const std::string internal_sig = call_text("signmessage", params({text(next->front().first), "m"}));
  EXPECT_EQ(call("verifymessage", params({text(next->front().first), internal_sig, "m"})), "\"result\":true");
}

// Each refusal has its own code or message. The table runs unlocked, so none of its answers can
// come from the lock.
TEST_F(Messages, SigningRefusals) {
  const auto external = receivers(TransparentKeyScope::EXTERNAL);
  ASSERT_FALSE(external.empty());
  const std::string mine = text(external.front().first);
  ASSERT_TRUE(database::write_wallet_chain_tip(conn(), 10).ok());
  auto eph = database::write_wallet_reserve_ephemeral(conn(), uuid(), 1);
  ASSERT_TRUE(eph.ok()) << eph.error().text();
  ASSERT_FALSE(eph->empty());
  const std::string ephemeral = text(eph->front().first);
  // A well-formed address whose key hash was made up here, so the wallet has no record of it.
  const std::string foreign = text(TransparentAddress::public_key_hash({1, 2, 3}));
  const std::string p2sh = text(TransparentAddress::script_hash({4, 5, 6}));
  // The same key hash as the wallet's own address, encoded for another network: the refusal comes
  // from the network prefix alone.
  const std::string mainnet =
      dravo_transparent::encode_transparent_address(external.front().first, dravo_protocol::WalletNetwork::main());
  struct Case {
    std::string address;
    std::string answer;
  };
  // The last two cases share code -4 and differ in the message: the foreign address is unknown,
  // while the ephemeral one was reserved by this wallet and is still refused for signing.
  for (const Case& c : {Case{"", error(-5, "Invalid Dravo address")}, Case{mainnet, error(-5, "Invalid Dravo address")},
                        Case{p2sh, error(-3, "Address does not refer to key")}, Case{foreign, error(-4, "Unknown address")},
                        Case{ephemeral, error(-4, "Private key not available")}}) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(call("signmessage", params({c.address, "m"})), c.answer);
  }
  // Locked: the address checks still come first; then the key store's locked error, by its kind.
  keystore->lock();
  EXPECT_EQ(call("signmessage", params({foreign, "m"})), error(-4, "Unknown address"));
  EXPECT_EQ(call("signmessage", params({mine, "m"})),
            error(-13, "Error: Please enter the wallet passphrase with walletpassphrase first."));
  // Unlocked again, so that the next answer is about the message length and not about the lock.
  unlock();
  EXPECT_EQ(call("signmessage", params({mine, std::string(0x2000001, 'x')})), error(-8, "Message is too long to sign"));
  // Any other key-store failure is -20 with the error's whole display text, its feedback footer included.
  dir.exec("UPDATE ext_kirrow_keystore_mnemonics SET encrypted_mnemonic = x'00'");
  // The statement above leaves a single zero byte as the stored mnemonic, which cannot be
  // decrypted, so the failure arises inside the key store although it is unlocked.
  const std::string broken = call("signmessage", params({mine, "m"}));
  // A search with rfind from position 0 matches at the start of the text only, so this is a prefix
  // check.
  EXPECT_EQ(broken.rfind("\"error\":{\"code\":-20,\"message\":", 0), 0u) << broken;
  EXPECT_NE(broken.find(application::kIssueTracker), std::string::npos) << broken;
}

// Starts from one good signature and changes one thing at a time, so each answer can be traced to
// that change.
TEST_F(Messages, VerificationAnswersFalseOrRefusesWithoutTheKeyStore) {
  const auto external = receivers(TransparentKeyScope::EXTERNAL);
  ASSERT_FALSE(external.empty());
  const std::string mine = text(external.front().first);
  const std::string good = call_text("signmessage", params({mine, "m"}));
  auto raw = *platform::base64_decode(good);
  // Works on a copy, so that each case starts from the same good bytes.
  auto with_header = [&](std::uint8_t h) {
    auto b = raw;
    b[0] = h;
    return platform::base64_encode(b);
  };
  auto sized = [&](std::size_t n) {
    auto b = raw;
    // 64 drops the last byte of s, and 66 appends a zero byte.
    b.resize(n, 0);
    return platform::base64_encode(b);
  };
  std::string outside_alphabet = good;
  // The asterisk is not a base64 character, so decoding fails although the length is still right.
  outside_alphabet[0] = '*';
  std::vector<std::uint8_t> zero_r = raw;
  // Keeps the valid header and clears r and s. Zero is out of range for both, so no key can be
  // recovered.
  std::fill(zero_r.begin() + 1, zero_r.end(), 0);
  // Verification needs no key store: it answers the same while the wallet is locked.
  keystore->lock();
  struct Case {
    std::string address, signature, answer;
  };
  const std::string p2sh = text(TransparentAddress::script_hash({4, 5, 6}));
  const std::string mainnet =
      dravo_transparent::encode_transparent_address(external.front().first, dravo_protocol::WalletNetwork::main());
  for (const Case& c : {
           // Header bytes fall into three groups. 27 to 30 mark uncompressed keys and are refused
           // with an error, 31 to 34 go on to recovery, and the values just outside, 26 and 35,
           // answer false. Text that is not base64 is an error, while base64 of the wrong decoded
           // length is just false.
           Case{mine, good, "\"result\":true"},
           Case{mine, sized(64), "\"result\":false"},
           Case{mine, sized(66), "\"result\":false"},
           Case{mine, with_header(26), "\"result\":false"},
           Case{mine, with_header(35), "\"result\":false"},
           Case{mine, with_header(27), error(-3, "Uncompressed key signatures are not supported.")},
           Case{mine, with_header(30), error(-3, "Uncompressed key signatures are not supported.")},
           Case{mine, platform::base64_encode(zero_r), "\"result\":false"},
           Case{mine, good.substr(1), error(-5, "Malformed base64 encoding")},
           Case{mine, outside_alphabet, error(-5, "Malformed base64 encoding")},
           // The address is refused before the signature is looked at.
           Case{p2sh, "not base64", error(-3, "Address does not refer to key")},
           Case{mainnet, good, error(-3, "Invalid address")},
       }) {
    SCOPED_TRACE(c.signature);
    EXPECT_EQ(call("verifymessage", params({c.address, c.signature, "m"})), c.answer);
  }
  // A recovery id that names another key recovers a key that is not the signer's.
  const std::uint8_t other = static_cast<std::uint8_t>(raw[0] == 31 ? 32 : 31);
  EXPECT_EQ(call("verifymessage", params({mine, with_header(other), "m"})), "\"result\":false");
}

// Both methods take a pooled connection before anything else; without one they answer the internal error.
TEST_F(Messages, NoConnectionIsAnInternalErrorForBoth) {
  const auto external = receivers(TransparentKeyScope::EXTERNAL);
  ASSERT_FALSE(external.empty());
  const std::string mine = text(external.front().first);
  // Signed while the working handler is still in place, so this signature would verify if a
  // connection could be had.
  const std::string good = call_text("signmessage", params({mine, "m"}));
  // The parent directory does not exist, so the database file cannot be opened or created there.
  const auto broken = database::build_pool(dir.path() / "missing" / "wallet.db", network(), 1);
  auto state = std::make_shared<KeyRpcState>(
      KeyRpcState{std::make_shared<BaseRpcState>(BaseRpcState{broken, {}}), keystore, chain, [] { return true; }});
  // Repeats the steps of register_methods by hand, because that helper builds its state on the
  // fixture's working database. The key store stays the real, unlocked one, which leaves the
  // connection as the one thing that can fail.
  MethodSet wallet, base;
  ASSERT_TRUE(add_key_methods(base, wallet, state).ok());
  ASSERT_TRUE(base.merge(std::move(wallet)).ok());
  handler = std::make_shared<platform::jsonrpc::CallHandler>(make_call_handler(std::make_shared<const MethodSet>(std::move(base))));
  EXPECT_EQ(call("verifymessage", params({mine, good, "m"})), error(-32603, "Internal error"));
  EXPECT_EQ(call("signmessage", params({mine, "m"})), error(-32603, "Internal error"));
}

}  // namespace message_signing_test
}  // namespace kirrow_core::json_rpc::keys_testing
