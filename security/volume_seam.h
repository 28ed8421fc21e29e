// The seam of the device identity's volume query.
//
// The serial of C: is whatever the machine has; a test cannot make it 0 or
// make the query fail, and both must still give an identity. Tests replace
// the call to produce them. The entry defaults to the platform call, and a
// null entry stands for it.
#ifndef SECURITY_VOLUME_SEAM_H_
#define SECURITY_VOLUME_SEAM_H_

#include <windows.h>

#include "util/seam.h"

namespace tw::security {

struct VolumeApi {
  decltype(&::GetVolumeInformationW) get_volume_information = &::GetVolumeInformationW;
};

// The table in use; reach it through the two functions below.
inline SeamTable<VolumeApi, &VolumeApi::get_volume_information> g_volume_api_seam;

// The table in use; never holds a null entry.
inline const VolumeApi& CurrentVolumeApi() { return g_volume_api_seam.current(); }

// Installs `api` for every later query and returns the table it replaces.
// For tests only; not thread-safe: the callers are one-threaded.
inline VolumeApi SetVolumeApiForTesting(const VolumeApi& api) {
  return g_volume_api_seam.Install(api);
}

}  // namespace tw::security

#endif  // SECURITY_VOLUME_SEAM_H_
