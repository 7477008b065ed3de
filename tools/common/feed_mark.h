// The mark by which sensorfeed says that it runs: a named mutex that it holds
// for as long as it publishes, which the system closes with a crashed feed.
// A host that finds it knows that readings that do not change are a feed's
// constant values, not a producer that stopped. Third-party producers have
// no such mark.
#pragma once

#include <windows.h>

namespace hwtools {

inline constexpr wchar_t LiveFeedMutexName[] = L"hwsensors.sensorfeed.live";

// True while a sensorfeed runs in this session.
inline bool SensorfeedRuns() {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, LiveFeedMutexName);
    if (mutex == nullptr) {
        return false;
    }
    CloseHandle(mutex);
    return true;
}

}  // namespace hwtools
