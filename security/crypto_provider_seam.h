// The seam of the bcrypt providers: every algorithm provider the security
// services use (AES for packages, SHA-256 for the device identity) is
// opened through this table.
//
// A provider that will not open, or one that opens as another algorithm,
// cannot be produced on a working system; tests replace the call to produce
// both. Every other bcrypt call goes to the platform directly. The entry
// defaults to the platform call, and a null entry stands for it.
#ifndef SECURITY_CRYPTO_PROVIDER_SEAM_H_
#define SECURITY_CRYPTO_PROVIDER_SEAM_H_

#include <windows.h>
#include <bcrypt.h>

#include "util/seam.h"

namespace tw::security {

struct CryptoProviderApi {
  decltype(&::BCryptOpenAlgorithmProvider) open_algorithm_provider = &::BCryptOpenAlgorithmProvider;
};

// The table in use; reach it through the two functions below.
inline SeamTable<CryptoProviderApi, &CryptoProviderApi::open_algorithm_provider>
    g_crypto_provider_api_seam;

// The table in use; never holds a null entry.
inline const CryptoProviderApi& CurrentCryptoProviderApi() {
  return g_crypto_provider_api_seam.current();
}

// Installs `api` for every later open and returns the table it replaces.
// For tests only; not thread-safe: the callers are one-threaded.
inline CryptoProviderApi SetCryptoProviderApiForTesting(const CryptoProviderApi& api) {
  return g_crypto_provider_api_seam.Install(api);
}

}  // namespace tw::security

#endif  // SECURITY_CRYPTO_PROVIDER_SEAM_H_
