// A held error gives back the error it holds, of that type only, and shows its texts; the fee provider's
// check of a received payment keeps the private payment's refusal whole that way.
#include <gtest/gtest.h>

#include "zavi_engine/fee_provider_error.hpp"
#include "zavi_engine/held_error.hpp"
#include "zavi_engine/private_payment.hpp"

namespace zavi_engine {
namespace {

namespace ppe = private_pool::private_payment_error;
using private_pool::PrivatePaymentError;

TEST(HeldError, GivesBackTheHeldErrorOfItsTypeOnly) {
  const FeeProviderError provider =
      fee_provider_error::Payment{HeldError(PrivatePaymentError(ppe::Tip{HexFieldError(hex_field_error::Zero{})}))};
  const auto* payment = provider.get_if<fee_provider_error::Payment>();
  ASSERT_NE(payment, nullptr);
  const auto* held = payment->error.get_if<PrivatePaymentError>();
  ASSERT_NE(held, nullptr);
  const auto* tip = held->get_if<ppe::Tip>();
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->error.is<hex_field_error::Zero>());
  EXPECT_EQ(payment->error.get_if<FeeProviderError>(), nullptr);
  EXPECT_EQ(payment->error.get_if<HexFieldError>(), nullptr);
  // The texts are the held error's own.
  EXPECT_EQ(provider.message(), held->message());
  EXPECT_EQ(provider.debug(), "Payment(" + held->debug() + ")");
  // Copies share the one held value.
  const HeldError copy = payment->error;
  EXPECT_EQ(copy.get_if<PrivatePaymentError>(), held);
}

TEST(HeldError, AnEmptyOneHoldsNothing) {
  const HeldError none;
  EXPECT_EQ(none.get_if<PrivatePaymentError>(), nullptr);
  EXPECT_EQ(none.message(), "");
  EXPECT_EQ(none.debug(), "");
}

}  // namespace
}  // namespace zavi_engine
