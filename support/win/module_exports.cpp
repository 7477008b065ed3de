#include "win/module_exports.h"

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
    std::vector<wchar_t> path(32768);
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring self(path.data(), n);
    return Utf8FromWide(self.substr(0, self.find_last_of(L"\\/") + 1));
}

}  // namespace hwsupport
