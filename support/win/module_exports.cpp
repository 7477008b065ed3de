#include "win/module_exports.h"

#include <vector>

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
    self = self.substr(0, self.find_last_of(L"\\/") + 1);
    const int size = WideCharToMultiByte(CP_UTF8, 0, self.data(), static_cast<int>(self.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, self.data(), static_cast<int>(self.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

}  // namespace hwsupport
