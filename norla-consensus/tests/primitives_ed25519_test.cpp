/*
 * Checks Ed25519 verification one signature at a time, in batches, and through the batching
 * service. Signer makes a fresh OpenSSL key and signs items, which then go straight to
 * verify_batch, into a Verifier, or through a Service that answers by futures. Two service tests
 * use a manual clock, so a flush caused by waiting happens only when the test advances it. Metrics
 * outlive a single test, so they are compared with a reading taken beforehand.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>

#include "norla_consensus/primitives/ed25519.hpp"
#include "platform/hex.hpp"
#include "platform/metrics.hpp"

namespace norla_consensus::primitives::ed25519 {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> unhex(std::string_view s) { return platform::hex_decode(s).value(); }

TEST(PrimitivesEd25519, Rfc8032Vectors) {
  struct Vector {
    const char* key;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
       "655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
       "b00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
       "c027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    const auto key = unhex(v.key), msg = unhex(v.message), sig = unhex(v.signature);
    EXPECT_TRUE(verify_signature(key, sig, msg).ok()) << v.key;
    auto bad = sig;
    // Byte 63 is the top byte of the little-endian S. In these vectors it stays below 0x10 after
    // the flip, so S is still in range and the equation itself has to fail.
    bad[63] ^= 0x01;
    auto r = verify_signature(key, bad, msg);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), Ed25519Error::InvalidSignature);
    auto other = msg;
    other.push_back(0);
    EXPECT_FALSE(verify_signature(key, sig, other).ok());
  }
  // A key of the wrong length has its own error, distinct from a signature that does not verify.
  EXPECT_EQ(verify_signature(unhex("00"), unhex(vectors[0].signature), {}).error(), Ed25519Error::InvalidSliceLength);
}

// Items signed by fresh keys.
struct Signer {
  // Starts as null so that EVP_PKEY_keygen allocates the key; the destructor frees it.
  EVP_PKEY* key = nullptr;
  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  ~Signer() { EVP_PKEY_free(key); }
  // The seed fills the whole message. Ed25519 signing is deterministic, so the same signer and
  // seed give the same item again.
  Item sign(std::uint8_t seed) const {
    Item it;
    it.message.fill(seed);
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(key, it.verification_key.data(), &len);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing; OpenSSL then accepts only the
    // one-shot EVP_DigestSign.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    std::size_t sig_len = 64;
    EVP_DigestSign(ctx, it.signature.data(), &sig_len, it.message.data(), it.message.size());
    EVP_MD_CTX_free(ctx);
    return it;
  }
};

TEST(PrimitivesEd25519, BatchWithOneBadSignatureFailsOnlyThatItem) {
  auto clock = std::make_shared<platform::ManualClock>();
  Service service = make_service(batch_control::BatchSettings{}, clock);
  Signer signer;
  std::vector<batch_control::Future<Answer>> answers;
  for (int i = 0; i < 10; ++i) {
    Item it = signer.sign(static_cast<std::uint8_t>(i));
    // Byte 10 lies in R, the first half of the signature; key and message stay intact.
    if (i == 6) it.signature[10] ^= 0x40;
    answers.push_back(service.oneshot(it));
  }
  clock->advance(0ms);
  const auto failures = [] {
    const auto h = platform::metrics::histogram_value("norla.consensus.batch.duration_seconds",
                                                      {{"verifier", "ed25519"}, {"result", "failure"}});
    // The histogram may not exist before its first sample, which counts as 0.
    return h ? h->count : 0;
  };
  const auto failures0 = failures();
  clock->advance(5ms);  // idle latency: the batch is flushed
  for (int i = 0; i < 10; ++i) {
    const auto& a = answers[static_cast<std::size_t>(i)].get();
    if (i == 6) {
      ASSERT_FALSE(a.ok());
      const auto* e = batch_control::downcast<Ed25519BoxedError>(a.error());
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->error, Ed25519Error::InvalidSignature);
      EXPECT_EQ(a.error()->message(), "Invalid signature.");
    } else {
      EXPECT_TRUE(a.ok()) << i;
    }
  }
  // One failed batch adds one sample, however many of its items were good.
  EXPECT_EQ(failures(), failures0 + 1);
}

TEST(PrimitivesEd25519, FullBatchFlushesByWeightAndCountsValidations) {
  auto clock = std::make_shared<platform::ManualClock>();
  Service service = make_service(batch_control::BatchSettings{}, clock);
  Signer signer;
  const auto validated0 = platform::metrics::counter_value("signatures.ed25519.validated").value_or(0);
  std::vector<batch_control::Future<Answer>> answers;
  for (int i = 0; i < 64; ++i) answers.push_back(service.oneshot(signer.sign(static_cast<std::uint8_t>(i))));
  // No clock movement: the 64th item alone flushes the batch.
  for (auto& a : answers) EXPECT_TRUE(a.get().ok());
  // A lower bound, so validations counted from elsewhere in the process do no harm.
  EXPECT_GE(platform::metrics::counter_value("signatures.ed25519.validated").value_or(0), validated0 + 64);
}

TEST(PrimitivesEd25519, LargeBatchesReportTheFirstFailureInItemOrder) {
  Signer signer;
  std::vector<Item> items;
  for (int i = 0; i < 40; ++i) items.push_back(signer.sign(static_cast<std::uint8_t>(i)));
  EXPECT_TRUE(verify_batch(items).ok());
  items[35].verification_key.fill(0xff);  // not a point on most encodings
  // Now 30 and 35 are both bad, and the error reported must be that of item 30.
  items[30].signature[3] ^= 1;
  auto r = verify_batch(items);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), Ed25519Error::InvalidSignature);
  // Signing seed 30 again restores the item, leaving 35 as the only failure.
  items[30] = signer.sign(30);
  auto k = verify_batch(items);
  ASSERT_FALSE(k.ok());
  // Compared with the single-item check instead of a fixed error, so batch and single verification
  // must agree on this key.
  EXPECT_EQ(k.error(), verify_item(items[35]).error());
}

TEST(PrimitivesEd25519, DroppedVerifierStillAnswersItsItems) {
  Signer signer;
  batch_control::Future<Answer> a, b;
  {
    // Nothing flushes this verifier; its destructor at the closing brace has to settle both
    // futures.
    Verifier v;
    a = v.item(signer.sign(1));
    Item bad = signer.sign(2);
    bad.message[0] ^= 1;
    b = v.item(bad);
  }
  EXPECT_FALSE(a.get().ok());  // one batch, one outcome: the bad signature fails both
  EXPECT_FALSE(b.get().ok());
  batch_control::Future<Answer> d;
  {
    Verifier v2;
    auto c = v2.item(signer.sign(3));
    auto later = v2.flush();
    d = v2.item(signer.sign(4));  // queued after the flush: waits for the next batch
    EXPECT_TRUE(c.get().ok());
    EXPECT_TRUE(later.get().ok());
    EXPECT_FALSE(d.is_ready());
  }
  // Dropping the verifier verifies the waiting item; waiting here also keeps the pool job from
  // outliving the test process's statics.
  EXPECT_TRUE(d.get().ok());
}

TEST(PrimitivesEd25519, ProcessWideInstanceAnswers) {
  Signer signer;
  Service copy = verifier();
  // No manual clock here: get() waits until the shared instance flushes this lone item by itself.
  EXPECT_TRUE(copy.oneshot(signer.sign(9)).get().ok());
  Item bad = signer.sign(9);
  bad.verification_key.fill(0xff);
  auto r = copy.oneshot(bad).get();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(batch_control::downcast<Ed25519BoxedError>(r.error()), nullptr);
}

}  // namespace
}  // namespace norla_consensus::primitives::ed25519
