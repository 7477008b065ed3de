// Owning wrappers for the system's handles, after WIL's: each closes what it
// holds when it goes, so that no path (an early return, an exception) leaks
// one. For the tools, the tests and the benchmark; the module keeps its few
// handles in its own static state.
#pragma once

#include <windows.h>

namespace hwsupport {

template <typename Traits>
class unique_any {
public:
    using pointer = typename Traits::type;

    unique_any() noexcept = default;
    explicit unique_any(pointer value) noexcept : value_(value) {}
    ~unique_any() { reset(); }
    unique_any(unique_any&& other) noexcept : value_(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;

    pointer get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Traits::Invalid(); }
    pointer release() noexcept {
        const pointer value = value_;
        value_ = Traits::Invalid();
        return value;
    }
    void reset(pointer value = Traits::Invalid()) noexcept {
        if (value_ != Traits::Invalid()) {
            Traits::Close(value_);
        }
        value_ = value;
    }

private:
    pointer value_ = Traits::Invalid();
};

struct HandleTraits {  // events, mutexes, mappings, processes: null when none
    using type = HANDLE;
    static type Invalid() noexcept { return nullptr; }
    static void Close(type h) noexcept { CloseHandle(h); }
};

struct FileTraits {  // CreateFile's: INVALID_HANDLE_VALUE when none
    using type = HANDLE;
    static type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(type h) noexcept { CloseHandle(h); }
};

struct FindTraits {  // FindFirstFile's: INVALID_HANDLE_VALUE when none
    using type = HANDLE;
    static type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(type h) noexcept { FindClose(h); }
};

struct ViewTraits {
    using type = void*;
    static type Invalid() noexcept { return nullptr; }
    static void Close(type view) noexcept { UnmapViewOfFile(view); }
};

struct ModuleTraits {
    using type = HMODULE;
    static type Invalid() noexcept { return nullptr; }
    static void Close(type module) noexcept { FreeLibrary(module); }
};

using unique_handle = unique_any<HandleTraits>;
using unique_hfile = unique_any<FileTraits>;
using unique_find = unique_any<FindTraits>;
using unique_view = unique_any<ViewTraits>;
using unique_module = unique_any<ModuleTraits>;

}  // namespace hwsupport
