// The one shape of every seam of platform calls (a `<folder>/<name>_seam.h`):
// a struct `<Name>Api` whose entries are function pointers defaulting to
// the platform calls, a null entry standing for the platform call, and
// installing a table returning the one it replaced.
//
// The seam's header lists the struct's entries beside the struct, in the
// SeamTable that holds it, and the build refuses a list that misses an
// entry or names one twice: an entry left off the list would otherwise be
// silently never overridden, and a test would believe it injected a failure
// that never happens. Hence every field of the struct is a function
// pointer, and nothing else.
//
// Example (the whole seam, in its header):
//   struct VolumeApi {
//     decltype(&::GetVolumeInformationW) get_volume_information = &::GetVolumeInformationW;
//   };
//   inline tw::SeamTable<VolumeApi, &VolumeApi::get_volume_information> g_volume_api_seam;
//   inline const VolumeApi& CurrentVolumeApi() { return g_volume_api_seam.current(); }
//   inline VolumeApi SetVolumeApiForTesting(const VolumeApi& api) {
//     return g_volume_api_seam.Install(api);
//   }
// Tests install a table through testing/scoped_override.h.
#ifndef UTIL_SEAM_H_
#define UTIL_SEAM_H_

#include <type_traits>

namespace tw {

// `installed`, or `platform` where `installed` is null.
template <typename Call>
constexpr Call OrPlatform(Call installed, Call platform) {
  return installed != nullptr ? installed : platform;
}

namespace seam_internal {

template <typename Api, typename Field>
constexpr bool IsCallEntry(Field Api::*) {
  return std::is_pointer_v<Field> && std::is_function_v<std::remove_pointer_t<Field>>;
}

template <auto A, auto B>
constexpr bool Differ() {
  if constexpr (std::is_same_v<decltype(A), decltype(B)>) {
    return A != B;
  } else {
    return true;
  }
}

// True when no two of the entries name the same field.
template <auto... Entries>
struct AllDiffer : std::true_type {};
template <auto First, auto... Rest>
struct AllDiffer<First, Rest...>
    : std::bool_constant<(Differ<First, Rest>() && ...) && AllDiffer<Rest...>::value> {};

}  // namespace seam_internal

// True when `Entries` names every field of `Api`, each once, and every field
// is a function pointer: what SeamTable requires of its list.
template <typename Api, auto... Entries>
inline constexpr bool kListsEverySeamEntry =
    (seam_internal::IsCallEntry(Entries) && ...) && seam_internal::AllDiffer<Entries...>::value &&
    // Fields of one size leave no padding, so the struct's size counts them.
    sizeof(Api) == sizeof...(Entries) * sizeof(void (*)());

// The table of calls a seam uses. `Api` is a struct of function pointers
// that default to the platform calls; `Entries` names every one of them,
// each once: a list that does not fails to compile. Not thread-safe: tests
// install tables on the thread that uses them.
template <typename Api, auto... Entries>
class SeamTable {
  static_assert(kListsEverySeamEntry<Api, Entries...>,
                "a seam's entry list must name every field of its struct once, and every field "
                "must be a function pointer");

 public:
  // The calls in use; no entry is ever null.
  const Api& current() const { return api_; }

  // Installs `api`, each null entry standing for the platform call, and
  // returns the table it replaces.
  Api Install(const Api& api) {
    const Api previous = api_;
    const Api platform{};
    ((api_.*Entries = OrPlatform(api.*Entries, platform.*Entries)), ...);
    return previous;
  }

 private:
  Api api_{};
};

}  // namespace tw

#endif  // UTIL_SEAM_H_
