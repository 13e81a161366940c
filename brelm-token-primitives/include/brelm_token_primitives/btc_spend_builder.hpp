#pragma once
// The builder of BTC spends that consume deposit rights: the token bundle is built in its PCDT form, signed
// over a signature hash that covers the rights, bound to the rights' value blinds through one binding
// signature, and followed by one deposit-right proof per right, so the result passes verify_btc_spend for
// the same context.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "brelm_token_primitives/btc_spend.hpp"
#include "brelm_token_primitives/btc_spend_build_error.hpp"
#include "brelm_token_primitives/deposit_right.hpp"
#include "brelm_token_primitives/token_bundle.hpp"
#include "platform/result.hpp"

namespace brelm_token_primitives {

// The deposit-right proof system the builder calls: a right's 96 public bytes from its witness, and a proof
// bound to a 32-byte value.
struct DepositRightProver {
  std::function<platform::Result<DepositRightPublicBytes, DepositRightError>(const DepositRightWitness&)> public_values;
  std::function<platform::Result<std::vector<std::uint8_t>, DepositRightError>(const DepositRightWitness&,
                                                                               const Bytes32& binding)>
      prove;
};
// The process's: deposit_right_public_values and prove_deposit_right (which verifies every fresh proof).
const DepositRightProver& process_deposit_right_prover();

struct BtcBundleInputs {
  std::span<const std::uint8_t> payer_key;  // 32-byte token key or 64-byte wallet seed
  const TokenTreeState* tree = nullptr;
  std::span<const TokenNoteRecord> spends;
  std::span<const TokenOutput> outputs;
};

// The spend bytes, or the first failure ("invalid BTC right count", "duplicate BTC spend right",
// "invalid public BTC balance", "empty BTC bundle", "private BTC inputs and outputs do not balance",
// "missing private BTC spend", "missing BTC binding secret", "invalid BTC value blind", "invalid combined
// binding secret", "BTC binding key does not balance", "missing BTC action proof", "oversized BTC payment",
// "unexpected BTC right proof length", and the errors of the keys, the tree, the pool library and the
// deposit-right proof system). The bundle carries the public balance as its value balance: what leaves the
// pool once the deposited amounts are in.
[[nodiscard]] platform::Result<std::vector<std::uint8_t>, BtcSpendBuildError> build_btc_spend_with_rights(
    const BtcBundleInputs& inputs, std::size_t private_spend_count, std::span<const DepositRightWitness> rights,
    std::int64_t public_balance, const Bytes32& context, const DepositRightProver& prover);
[[nodiscard]] platform::Result<std::vector<std::uint8_t>, BtcSpendBuildError> build_btc_spend_with_rights(
    const BtcBundleInputs& inputs, std::size_t private_spend_count, std::span<const DepositRightWitness> rights,
    std::int64_t public_balance, const Bytes32& context);

// A spend without rights (the bundle alone), signed over the Harvenel spend sighash with the context as its
// first value; the bundle keeps its own value balance.
[[nodiscard]] platform::Result<std::vector<std::uint8_t>, BtcSpendBuildError> build_token_spend(const BtcBundleInputs& inputs,
                                                                                        std::size_t private_spend_count,
                                                                                        const Bytes32& context);

}  // namespace brelm_token_primitives
