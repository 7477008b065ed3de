// What the built files look like from outside: the module's export table, the
// DLLs every shipped binary imports, the calling convention, the version.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "support/module_under_test.h"
#include "support/process.h"
#include "pe/pe_image.h"
#include "support/test_block.h"

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

TEST(ModuleExports, AreExactlyTheThreeUndecoratedNamesInAlphabeticalOrdinals) {
    const hwsupport::PeImage image = hwsupport::ReadPeImage(hwtest::BuiltModulePath());
    ASSERT_EQ(image.exportedFunctions, 3u) << "nothing may be exported by ordinal alone";
    ASSERT_EQ(image.exports.size(), 3u);
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const auto& e : image.exports) {
        got.emplace_back(e.name, e.ordinal);
    }
    std::sort(got.begin(), got.end());
    const std::vector<std::pair<std::string, std::uint32_t>> want = {
        {"GetSourceData", 1}, {"GetSourceDesc", 2}, {"GetSourcesNum", 3}};
    EXPECT_EQ(got, want);
}

TEST(ModuleExports, MatchTheArchitectureOfTheBuild) {
    const hwsupport::PeImage image = hwsupport::ReadPeImage(hwtest::BuiltModulePath());
    EXPECT_EQ(image.machine, sizeof(void*) == 4 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64);
    EXPECT_TRUE(image.characteristics & IMAGE_FILE_DLL);
}

// The shipped header and import library as a C host's build uses them.
TEST(ModuleImportLibrary, LinksACHost) {
    hwtest::TestBlock block;
    block.SetCounts(1, 0, 0);
    block.SetReading(hwtest::Kind::Temperature, 0, 1250);
    const auto r = hwtest::Run(hwtest::ToolPath("c_host.exe"), {});
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.out, "1 Temp0 12.50\r\n");  // the C library writes text mode
}

class ShippedBinary : public ::testing::TestWithParam<const char*> {};

// SHLWAPI would bring user32, gdi32 and more into a console host: the module
// needs the kernel and the C library only.
TEST(ModuleImports, AreTheKernelAndTheCLibraryOnly) {
    const hwsupport::PeImage image = hwsupport::ReadPeImage(hwtest::BuiltModulePath());
    std::set<std::string> imports;
    for (const std::string& dll : image.imports) {
        imports.insert(Lower(dll));
    }
    EXPECT_EQ(imports, (std::set<std::string>{"kernel32.dll", "msvcrt.dll"}));
}

TEST_P(ShippedBinary, ImportsOnlySystemDlls) {
    const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "shlwapi.dll",
                                          "user32.dll",   "advapi32.dll", "version.dll"};
    const hwsupport::PeImage image = hwsupport::ReadPeImage(hwtest::ExecutableFolder() + GetParam());
    ASSERT_FALSE(image.imports.empty());
    for (const std::string& dll : image.imports) {
        EXPECT_TRUE(system.count(Lower(dll))) << GetParam() << " imports " << dll;
    }
}

TEST_P(ShippedBinary, CarriesTheProjectVersion) {
    const std::string path = hwtest::ExecutableFolder() + GetParam();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(version, HWSENSORS_VERSION);
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedBinary, ::testing::Values(HWSENSORS_SHIPPED_BINARIES),
                         [](const ::testing::TestParamInfo<const char*>& file) {
                             std::string name = file.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

#if defined(__i386__)
// Calls `fn` with two stack arguments and reports how many bytes of them the
// callee removed itself: 0 under the C calling convention, 4 or 8 under
// stdcall. A double result comes back on the x87 stack and is popped here.
// The callee may use every x87 and SSE register a caller must save.
#define HWTEST_CALL_AND_MEASURE(AFTER_CALL)                                      \
    int left;                                                                   \
    void* scratchA = second;                                                    \
    int scratchD;                                                               \
    __asm__ volatile("movl %%esp, %%esi\n\t"                                    \
                     "pushl %%eax\n\t"                                          \
                     "pushl %%edi\n\t"                                          \
                     "call *%%ebx\n\t" AFTER_CALL                               \
                     "movl %%esi, %%ecx\n\t"                                    \
                     "subl %%esp, %%ecx\n\t"                                    \
                     "movl %%esi, %%esp\n\t"                                    \
                     : "=c"(left), "+a"(scratchA), "=d"(scratchD)               \
                     : "b"(fn), "D"(first)                                      \
                     : "esi", "memory", "cc", "st", "st(1)", "st(2)", "st(3)",   \
                       "st(4)", "st(5)", "st(6)", "st(7)", "xmm0", "xmm1",      \
                       "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");         \
    return 8 - left

int BytesRemovedByIntCallee(void* fn, std::int32_t first, void* second) {
    HWTEST_CALL_AND_MEASURE("");
}

int BytesRemovedByDoubleCallee(void* fn, std::int32_t first, void* second) {
    HWTEST_CALL_AND_MEASURE("fstp %%st(0)\n\t");
}

TEST(ModuleExports, UseTheCCallingConvention) {
    hwtest::TestBlock block;
    block.SetCounts(1, 0, 0);
    hwtest::ModuleUnderTest module;
    ASSERT_TRUE(module.Load());
    SourceDesc desc{};
    EXPECT_EQ(BytesRemovedByIntCallee(reinterpret_cast<void*>(module.desc_), 0, &desc), 0);
    EXPECT_EQ(std::string(desc.name), "Temp0") << "the arguments arrived in order";
    EXPECT_EQ(BytesRemovedByDoubleCallee(reinterpret_cast<void*>(module.data_), 0, nullptr), 0);
}
#endif

}  // namespace
