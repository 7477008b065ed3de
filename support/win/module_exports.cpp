#include "win/module_exports.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "win/text.h"

namespace hwsupport {
namespace {

template <typename Fn>
Fn Resolve(HMODULE module, const char* name, std::string& missing) {
    void* address = reinterpret_cast<void*>(GetProcAddress(module, name));
    if (address == nullptr) {
        missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    return reinterpret_cast<Fn>(address);
}

}  // namespace

bool ResolveSensorExports(HMODULE module, SensorExports& exports, std::string& missing) {
    missing.clear();
    exports.sourcesNum = Resolve<GetSourcesNumFn>(module, "GetSourcesNum", missing);
    exports.sourceDesc = Resolve<GetSourceDescFn>(module, "GetSourceDesc", missing);
    exports.sourceData = Resolve<GetSourceDataFn>(module, "GetSourceData", missing);
    return missing.empty();
}

std::string ExecutableFolder() {
    // A path may exceed MAX_PATH: the buffer grows until the whole path fits,
    // since a cut one names some other folder.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            const DWORD error = GetLastError();
            throw std::runtime_error("cannot find the program's own path (error " + std::to_string(error) + ")");
        }
        if (n < path.size()) {
            const std::wstring self(path.data(), n);
            return Utf8FromWide(self.substr(0, self.find_last_of(L"\\/") + 1));
        }
        if (path.size() >= 65536) {
            throw std::runtime_error("cannot find the program's own path: it is longer than 65535 characters");
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace hwsupport
