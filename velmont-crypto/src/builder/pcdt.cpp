#include "velmont_crypto/builder/pcdt.hpp"

#include "platform/secure.hpp"

namespace velmont_crypto {

namespace {
template <class T>
void wipe_opt(std::optional<T>& v) {
  if (v) platform::secure_wipe(&*v, sizeof *v);
}
}  // namespace

RawPcdtSpend::~RawPcdtSpend() {
  wipe_opt(rcm);
  wipe_opt(rseed);
  wipe_opt(rcv);
  wipe_opt(proof_generation_key);
  wipe_opt(alpha);
  wipe_opt(dummy_ask);
}

RawPcdtOutput::~RawPcdtOutput() {
  wipe_opt(rseed);
  wipe_opt(rcv);
  wipe_opt(ock);
}

PcdtSpend::~PcdtSpend() { wipe_opt(alpha); }

PcdtOutput::~PcdtOutput() { wipe_opt(ock); }

}  // namespace velmont_crypto
