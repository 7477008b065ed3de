// What the built files look like from outside: the module's export table, the
// DLLs every shipped binary imports, the calling convention, the version.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>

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
                                          "user32.dll",   "advapi32.dll", "version.dll",
                                          // serve's sockets
                                          "ws2_32.dll",   "mswsock.dll",
                                          // the service's log folder, the system's folder for programs' data
                                          "shell32.dll"};
    const hwsupport::PeImage image = hwsupport::ReadPeImage(hwtest::ExecutableFolder() + GetParam());
    ASSERT_FALSE(image.imports.empty());
    for (const std::string& dll : image.imports) {
        EXPECT_TRUE(system.count(Lower(dll))) << GetParam() << " imports " << dll;
    }
}

// What Windows makes of a program's subsystem: a console program gets a
// console window when started from a Run entry, so the one that autostart's
// entry names must be a GUI program; the tools that print are console ones.
TEST(ShippedPrograms, TheAutostartLauncherAloneHasNoConsole) {
    const auto subsystem = [](const std::string& file) {
        const std::string bytes = hwtest::FileText(hwtest::ExecutableFolder() + file);
        std::uint32_t header = 0;
        std::uint16_t value = 0;
        if (bytes.size() < 0x40) {
            return -1;
        }
        std::memcpy(&header, bytes.data() + 0x3C, sizeof header);
        // The optional header follows the signature and the file header
        // (4 + 20 bytes); its Subsystem field lies at 68 in PE32 and PE32+.
        if (bytes.size() < std::size_t{header} + 24 + 70) {
            return -1;
        }
        std::memcpy(&value, bytes.data() + header + 24 + 68, sizeof value);
        return int{value};
    };
    EXPECT_EQ(subsystem("sensorhostw.exe"), IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(subsystem("sensorhost.exe"), IMAGE_SUBSYSTEM_WINDOWS_CUI);
    EXPECT_EQ(subsystem("sensorfeed.exe"), IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

// The version resource's file type says a DLL or a program, as the file's
// name and its header do.
TEST_P(ShippedBinary, CarriesTheProjectVersionAndItsFileType) {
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

    const std::string name = GetParam();
    const bool dll = Lower(name.substr(name.size() - 4)) == ".dll";
    EXPECT_EQ(fixed->dwFileType, dll ? static_cast<DWORD>(VFT_DLL) : static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileSubtype, static_cast<DWORD>(VFT2_UNKNOWN));
    EXPECT_EQ((hwsupport::ReadPeImage(path).characteristics & IMAGE_FILE_DLL) != 0, dll);
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedBinary, ::testing::Values(HWSENSORS_SHIPPED_BINARIES),
                         [](const ::testing::TestParamInfo<const char*>& file) {
                             std::string name = file.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// The reader that the checks above rely on, on images no linker makes: its
// tables point many times at the same bytes, which a reader that copies a
// name for each pointer copies again and again (fuzz/make_pe_seeds.py makes
// such seeds for the fuzzer). A 32-bit DLL whose one section maps the whole
// file at RVA 0x1000; its tables start at offset 0x200.
class CraftedImage {
public:
    static constexpr std::uint32_t Base = 0x1000, Tables = 0x200;

    explicit CraftedImage(std::size_t size) : bytes(size, '\0') {
        bytes[0] = 'M', bytes[1] = 'Z';
        Put32(0x3C, 0x40);
        bytes.replace(0x40, 4, std::string("PE\0\0", 4));
        Put16(0x44, IMAGE_FILE_MACHINE_I386);
        Put16(0x46, 1);        // one section
        Put16(0x54, 0xE0);     // the optional header's size
        Put16(0x56, IMAGE_FILE_DLL | IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_32BIT_MACHINE);
        Put16(0x58, 0x10B);    // PE32
        Put32(0x58 + 92, 16);  // data directories
        const std::uint32_t section = 0x58 + 0xE0;
        Put32(section + 8, static_cast<std::uint32_t>(size));
        Put32(section + 12, Base);
        Put32(section + 16, static_cast<std::uint32_t>(size));
    }
    void Put16(std::size_t at, unsigned value) {
        const auto v = static_cast<std::uint16_t>(value);
        std::memcpy(&bytes[at], &v, 2);
    }
    void Put32(std::size_t at, std::uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
    void Directory(unsigned index, std::size_t at, std::uint32_t size) {
        Put32(0x58 + 96 + 8 * index, Rva(at));
        Put32(0x58 + 100 + 8 * index, size);
    }
    static std::uint32_t Rva(std::size_t at) { return Base + static_cast<std::uint32_t>(at); }

    std::string bytes;
};

struct ImportsCase {
    const char* what;
    unsigned dlls, entries;               // entries of each DLL's list
    std::size_t dllName, functionName;    // bytes of each name
    bool shareOneList, byOrdinal;
    const char* error;  // what the reader throws, or nullptr when it reads every name
};

void PrintTo(const ImportsCase& c, std::ostream* os) { *os << c.what; }

class CraftedImports : public ::testing::TestWithParam<ImportsCase> {};

TEST_P(CraftedImports, AreReadOnlyWhileTheyFitTheFile) {
    const ImportsCase& c = GetParam();
    const unsigned lists = c.shareOneList ? 1 : c.dlls;
    const std::size_t descriptors = CraftedImage::Tables, dllNames = descriptors + 20 * (c.dlls + 1);
    const std::size_t thunks = dllNames + c.dlls * (c.dllName + 1);
    const std::size_t hintNames = thunks + 4 * lists * (c.entries + 1);
    const std::size_t hintName = 2 + c.functionName + 1;
    CraftedImage image(hintNames + lists * c.entries * hintName);
    image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT, descriptors, 20 * (c.dlls + 1));
    for (unsigned d = 0; d < c.dlls; ++d) {
        const std::size_t name = dllNames + d * (c.dllName + 1);
        image.bytes.replace(name, c.dllName, std::string(c.dllName, static_cast<char>('a' + d % 26)));
        const unsigned list = c.shareOneList ? 0 : d;
        const std::uint32_t table = CraftedImage::Rva(thunks + 4 * list * (c.entries + 1));
        image.Put32(descriptors + 20 * d, table);
        image.Put32(descriptors + 20 * d + 12, CraftedImage::Rva(name));
        image.Put32(descriptors + 20 * d + 16, table);
    }
    for (unsigned l = 0; l < lists; ++l) {
        for (unsigned e = 0; e < c.entries; ++e) {
            const std::size_t entry = hintNames + (l * c.entries + e) * hintName;
            image.bytes.replace(entry + 2, c.functionName, std::string(c.functionName, 'F'));
            image.Put32(thunks + 4 * (l * (c.entries + 1) + e),
                        c.byOrdinal ? 0x80000000u | (e + 1) : CraftedImage::Rva(entry));
        }
    }

    if (c.error != nullptr) {
        try {
            hwsupport::ParsePeImage(image.bytes);
            ADD_FAILURE() << "read without an error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        return;
    }
    const hwsupport::PeImage parsed = hwsupport::ParsePeImage(image.bytes);
    ASSERT_EQ(parsed.imports.size(), c.dlls);
    ASSERT_EQ(parsed.importedNames.size(), c.dlls);
    for (unsigned d = 0; d < c.dlls; ++d) {
        EXPECT_EQ(parsed.imports[d], std::string(c.dllName, static_cast<char>('a' + d % 26)));
        ASSERT_EQ(parsed.importedNames[d].size(), c.entries);
        for (unsigned e = 0; e < c.entries; ++e) {
            EXPECT_EQ(parsed.importedNames[d][e],
                      c.byOrdinal ? "#" + std::to_string(e + 1) : std::string(c.functionName, 'F'));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CraftedImports,
    ::testing::Values(
        ImportsCase{"three DLLs, each with its list", 3, 4, 12, 20, false, false, nullptr},
        ImportsCase{"lists by ordinal", 2, 5, 8, 0, false, true, nullptr},
        ImportsCase{"a DLL name of 512 bytes", 1, 1, 512, 8, false, false, nullptr},
        ImportsCase{"a DLL name of 513 bytes", 1, 1, 513, 8, false, false, "a name is longer than 512 bytes"},
        ImportsCase{"a function name of 4096 bytes", 1, 1, 8, 4096, false, false, nullptr},
        ImportsCase{"a function name of 4097 bytes", 1, 1, 8, 4097, false, false,
                    "a name is longer than 4096 bytes"},
        // 800 KB of names from 22 KB, each name short enough on its own.
        ImportsCase{"DLLs that share one list of names", 40, 100, 8, 200, true, false,
                    "the names take more bytes than the file has"},
        ImportsCase{"DLLs that share one list of ordinals", 200, 300, 8, 0, true, true,
                    "an import list has no end, or the lists overlap"}),
    [](const ::testing::TestParamInfo<ImportsCase>& c) {
        std::string name;
        for (const char* p = c.param.what; *p != '\0'; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

TEST(CraftedExports, ThatShareOneNameAreReadOnlyWhileTheyFitTheFile) {
    for (const std::uint32_t names : {3u, 200u}) {
        const std::size_t directory = CraftedImage::Tables, nameTable = directory + 40;
        const std::size_t ordinals = nameTable + 4 * names, name = ordinals + 2 * names, length = 200;
        CraftedImage image(name + length + 1);
        image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT, directory, 40);
        image.Put32(directory + 16, 1);  // the first ordinal
        image.Put32(directory + 20, names);
        image.Put32(directory + 24, names);
        image.Put32(directory + 32, CraftedImage::Rva(nameTable));
        image.Put32(directory + 36, CraftedImage::Rva(ordinals));
        for (std::uint32_t i = 0; i < names; ++i) {
            image.Put32(nameTable + 4 * i, CraftedImage::Rva(name));
            image.Put16(ordinals + 2 * i, i);
        }
        image.bytes.replace(name, length, std::string(length, 'E'));
        if (names == 3) {  // 603 bytes of names in a file of 771
            const hwsupport::PeImage parsed = hwsupport::ParsePeImage(image.bytes);
            ASSERT_EQ(parsed.exports.size(), 3u);
            EXPECT_EQ(parsed.exports[2].name, std::string(length, 'E'));
            EXPECT_EQ(parsed.exports[2].ordinal, 3u);
        } else {  // 40 KB in 2 KB
            EXPECT_THROW(hwsupport::ParsePeImage(image.bytes), std::runtime_error);
        }
    }
}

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
