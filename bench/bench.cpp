// Benchmark of the module against the least work each export must do.
// Prints figures; asserts nothing about time.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "floor.h"
#include "hwsensors.h"
#include "hwsensors_block.h"
#include "pe/pe_image.h"
#include "win/handles.h"
#include "win/module_exports.h"

namespace {

constexpr int Sources = 96;
// Many short batches rather than a few long ones: on a machine shared with
// other work, a batch that the scheduler interrupts, or that the sibling
// thread of its core slows, is one of many, and the median passes over it.
constexpr int Batches = 101;
constexpr int Rounds = 400;  // calls per batch: Rounds * Sources


double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Pair {
    double module, floor;
};

// Median nanoseconds per call of each body, which make `calls` calls each.
// Batches alternate between the two, so that both see the same machine, and
// which of the two goes first alternates too, so that neither always runs
// straight after the clock is read and its own times are stored.
template <typename ModuleBody, typename FloorBody>
Pair PerCall(long calls, ModuleBody moduleBody, FloorBody floorBody) {
    std::vector<double> module, floor;
    moduleBody();  // warm caches and branch predictors
    floorBody();
    const auto batch = [calls](auto& body, std::vector<double>& times) {
        const double start = Now();
        body();
        times.push_back((Now() - start) * 1e9 / static_cast<double>(calls));
    };
    for (int b = 0; b < Batches; ++b) {
        if (b % 2 == 0) {
            batch(moduleBody, module);
            batch(floorBody, floor);
        } else {
            batch(floorBody, floor);
            batch(moduleBody, module);
        }
    }
    return {Median(module), Median(floor)};
}

volatile double sinkDouble;
volatile std::int32_t sinkInt;

// The timed loops, one for each shape of export, run for the module and for
// its floor alike: the same instructions at the same addresses, each loop at
// the start of a 64-byte line, the pointer called held in a register. Copied
// into each comparison instead, the two sides' loops lay wherever the code
// before them ended, and the module's pointer was reloaded from the stack at
// every call while the floor's stayed in a register.
#define BENCH_LOOP __attribute__((noinline, aligned(64), optimize("align-loops=64")))

BENCH_LOOP void DataLoop(GetSourceDataFn fn) {
    double sum = 0;
    for (int r = 0; r < Rounds; ++r) {
        for (int i = 0; i < Sources; ++i) {
            sum += fn(i);
        }
    }
    sinkDouble = sum;
}

BENCH_LOOP void CountLoop(GetSourcesNumFn fn) {
    std::int32_t sum = 0;
    for (long c = 0; c < static_cast<long>(Rounds) * Sources; ++c) {
        sum += fn();
    }
    sinkInt = sum;
}

BENCH_LOOP void DescLoop(GetSourceDescFn fn, SourceDesc* record) {
    std::int32_t sum = 0;
    for (int r = 0; r < Rounds; ++r) {
        for (int i = 0; i < Sources; ++i) {
            sum += fn(i, record);
        }
    }
    sinkInt = sum;
}

void Row(const char* name, Pair p, double target) {
    const double module = p.module, floor = p.floor;
    const double ratio = module / floor;
    std::printf("  %-15s %9.2f %9.2f %7.2f   <= %.1f  %s\n", name, module, floor, ratio, target,
                ratio <= target ? "met" : "MISSED");
}

// A full block of 96 sensors under `name`, as a producer publishes it.
struct Producer {
    hwsupport::unique_handle mapping;
    hwsupport::unique_view view;

    bool Publish(const char* name) {
        mapping.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, HWSENSORS_BLOCK_SIZE, name));
        if (!mapping || GetLastError() == ERROR_ALREADY_EXISTS) {
            std::fprintf(stderr, "bench: cannot create a fresh sensor block %s (is a producer running?)\n", name);
            return false;
        }
        view.reset(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, HWSENSORS_BLOCK_SIZE));
        auto* bytes = static_cast<std::uint8_t*>(view.get());
        for (HwsensorsKind kind : {HWSENSORS_TEMPERATURE, HWSENSORS_FAN, HWSENSORS_VOLTAGE}) {
            for (unsigned slot = 0; slot < HWSENSORS_SLOTS_PER_KIND; ++slot) {
                hwsensors_block_put_reading(bytes, kind, slot, 1000 + 37 * static_cast<std::int32_t>(slot));
            }
            hwsensors_block_put_count(bytes, kind, HWSENSORS_SLOTS_PER_KIND);
        }
        return true;
    }
    void Close() {
        view.reset();
        mapping.reset();
    }
    std::uint8_t* Bytes() const { return static_cast<std::uint8_t*>(view.get()); }
};

const auto Fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };

}  // namespace

// The module measured is the one beside the benchmark, or the one named:
// an older build, to compare the two on the same machine minutes apart.
int main(int argc, char** argv) {
    const std::string here = hwsupport::ExecutableFolder();
    const std::string builtModule = argc > 1 ? std::string(argv[1]) : here + "hwsensors.dll";

    Producer producer;
    if (!producer.Publish(HWSENSORS_BLOCK_NAME)) {
        return 1;
    }
    // The floors, loaded and resolved as a host loads and resolves the module.
    const hwsupport::unique_module floorModule(LoadLibraryA((here + "bench_floor.dll").c_str()));
    const auto resolve = [&](const char* name) {
        return floorModule ? reinterpret_cast<void (*)()>(GetProcAddress(floorModule.get(), name)) : nullptr;
    };
    const auto floorPrepare = reinterpret_cast<FloorPrepareFn>(resolve("FloorPrepare"));
    const auto floorData = reinterpret_cast<GetSourceDataFn>(resolve("FloorData"));
    const auto floorCount = reinterpret_cast<GetSourcesNumFn>(resolve("FloorCount"));
    const auto floorDesc = reinterpret_cast<GetSourceDescFn>(resolve("FloorDesc"));
    if (!floorPrepare || !floorData || !floorCount || !floorDesc) {
        std::fprintf(stderr, "bench: bench_floor.dll did not load beside the benchmark (error %lu)\n", GetLastError());
        return 1;
    }
    floorPrepare(producer.Bytes());

    // A module copy with a full configuration file: limits and all 96 names.
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "hwsensors-bench-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string modulePath = folder + "\\hwsensors.dll";
    const std::string configPath = folder + "\\hwsensors.cfg";
    CopyFileA(builtModule.c_str(), modulePath.c_str(), FALSE);
    {
        std::ofstream cfg(configPath);
        const char* sections[] = {"TEMPS", "VOLTS", "FANS"};
        const char* prefixes[] = {"Temp", "VIN", "FAN"};
        for (int k = 0; k < 3; ++k) {
            cfg << "[" << sections[k] << "]\nMIN_LIMIT=-50.0\nMAX_LIMIT=90.0\nGRID_DIM=10.0\n";
            for (int s = 0; s < 32; ++s) {
                cfg << prefixes[k] << s << "=Sensor name " << (k * 32 + s) << "\n";
            }
        }
    }

    hwsupport::unique_module module(LoadLibraryA(modulePath.c_str()));
    hwsupport::SensorExports exports;
    std::string missing;
    if (!module || !hwsupport::ResolveSensorExports(module.get(), exports, missing)) {
        std::fprintf(stderr, "bench: the module did not load (error %lu)\n", GetLastError());
        return 1;
    }
    auto data = exports.sourceData;
    auto count = exports.sourcesNum;
    auto desc = exports.sourceDesc;
    SourceDesc record{};
    for (int i = 0; i < Sources; ++i) {
        desc(i, &record);
    }

    const long calls = static_cast<long>(Rounds) * Sources;
    const auto dataLoop = [](GetSourceDataFn fn) { return [fn] { DataLoop(fn); }; };
    const auto countLoop = [](GetSourcesNumFn fn) { return [fn] { CountLoop(fn); }; };
    const auto descLoop = [&](GetSourceDescFn fn) { return [fn, &record] { DescLoop(fn, &record); }; };

    std::printf("hwsensors benchmark, %s build, %d sources; median of %d batches of %ld calls\n\n",
                sizeof(void*) == 8 ? "x64" : "x86", Sources, Batches, calls);
    std::printf("  %-15s %9s %9s %7s   %s\n", "per call", "module ns", "floor ns", "ratio", "target");
    Row("GetSourceData", PerCall(calls, dataLoop(data), dataLoop(floorData)), 1.2);
    Row("GetSourcesNum", PerCall(calls, countLoop(count), countLoop(floorCount)), 1.2);
    Row("GetSourceDesc", PerCall(calls, descLoop(desc), descLoop(floorDesc)), 1.5);
    module.reset();

    // The first description: load, count, describe all (which reads the
    // configuration file), unload; against loading and unloading a DLL that
    // does nothing, and the module alone, in the same run.
    const std::string emptyPath = folder + "\\empty_module.dll";
    const std::string refusingPath = folder + "\\refusing_module.dll";
    const std::string refusedFloorPath = folder + "\\refused_floor_module.dll";
    CopyFileA((here + "empty_module.dll").c_str(), emptyPath.c_str(), FALSE);
    CopyFileA((here + "refusing_module.dll").c_str(), refusingPath.c_str(), FALSE);
    CopyFileA((here + "refused_floor_module.dll").c_str(), refusedFloorPath.c_str(), FALSE);
    const auto timed = [](auto body) {
        const double start = Now();
        body();
        return (Now() - start) * 1e6;
    };
    const auto loadUnload = [](const std::string& path) {
        HMODULE m = LoadLibraryA(path.c_str());
        if (m != nullptr) {
            FreeLibrary(m);
        }
    };
    // Under Wine a load waits on the wineserver several times, and those
    // waits vary by up to ten times from one load to the next; the fastest
    // load shows the work itself, the median what a host sees.
    const auto firstDescription = [&](const char* where) {
        {
            const hwsupport::unique_module probe(LoadLibraryA(modulePath.c_str()));
            if (!probe) {
                std::printf("\n  the module refuses the block %s (error %lu)\n", where, GetLastError());
                return;
            }
        }
        std::vector<double> described, bare, empty;
        for (int rep = 0; rep < 61; ++rep) {
            described.push_back(timed([&] {
                HMODULE m = LoadLibraryA(modulePath.c_str());
                hwsupport::ResolveSensorExports(m, exports, missing);
                const std::int32_t total = exports.sourcesNum();
                for (std::int32_t i = 0; i < total; ++i) {
                    exports.sourceDesc(i, &record);
                }
                FreeLibrary(m);
            }));
            bare.push_back(timed([&] { loadUnload(modulePath); }));
            empty.push_back(timed([&] { loadUnload(emptyPath); }));
        }
        const double describedUs = Median(described), bareUs = Median(bare), emptyUs = Median(empty);
        const double firstRatio = describedUs / emptyUs;
        std::printf("\n  first description of 96 sources with a full configuration file, the block %s\n"
                    "  (61 loads each)\n", where);
        std::printf("  %-38s %9s %9s\n", "", "median us", "least us");
        std::printf("  %-38s %9.0f %9.0f\n", "load, count, 96 descriptors, unload", describedUs, Fastest(described));
        std::printf("  %-38s %9.0f %9.0f\n", "the module: load and unload alone", bareUs, Fastest(bare));
        std::printf("  %-38s %9.0f %9.0f\n", "an empty DLL: load and unload", emptyUs, Fastest(empty));
        std::printf("  %-38s %9.2f %9.2f   <= 2.0  %s\n", "ratio to the empty DLL", firstRatio,
                    Fastest(described) / Fastest(empty), firstRatio <= 2.0 ? "met" : "MISSED");
    };
    firstDescription("under its plain name");

    // A producer that serves every session publishes under Global\, which
    // the module looks at only when the plain name holds no block. Where
    // no Global\ block can be made (Windows, without the privilege to make
    // one), that case is left out and said so.
    producer.Close();
    if (producer.Publish(HWSENSORS_GLOBAL_BLOCK_NAME)) {
        firstDescription("under Global\\ alone");
        producer.Close();
    } else {
        std::printf("\n  (no block under Global\\ could be made: error %lu)\n", GetLastError());
    }

    // No producer: the load that the module refuses, against a DLL that does
    // the least such a load must do (the guard step, a look under each name)
    // before it refuses, and one that refuses at once: the loader's own work.
    std::vector<double> refused, floor, loader;
    for (int rep = 0; rep < 61; ++rep) {
        refused.push_back(timed([&] { loadUnload(modulePath); }));
        floor.push_back(timed([&] { loadUnload(refusedFloorPath); }));
        loader.push_back(timed([&] { loadUnload(refusingPath); }));
    }
    const double refusedRatio = Median(refused) / Median(floor);
    std::printf("\n  load without a producer (refused; 61 loads each)\n");
    std::printf("  %-38s %9s %9s\n", "", "median us", "least us");
    std::printf("  %-38s %9.0f %9.0f\n", "the module", Median(refused), Fastest(refused));
    std::printf("  %-38s %9.0f %9.0f\n", "floor: guard step, both names, refuse", Median(floor), Fastest(floor));
    std::printf("  %-38s %9.0f %9.0f\n", "a DLL that refuses at once", Median(loader), Fastest(loader));
    std::printf("  %-38s %9.2f %9.2f   <= 1.2  %s\n", "ratio to the floor", refusedRatio,
                Fastest(refused) / Fastest(floor), refusedRatio <= 1.2 ? "met" : "MISSED");
    DeleteFileA(emptyPath.c_str());
    DeleteFileA(refusingPath.c_str());
    DeleteFileA(refusedFloorPath.c_str());

    const hwsupport::PeImage image = hwsupport::ReadPeImage(builtModule);
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    GetFileAttributesExA(builtModule.c_str(), GetFileExInfoStandard, &attributes);
    const unsigned long size = attributes.nFileSizeLow;
    std::printf("\n  module file  hwsensors.dll  %lu bytes (stripped; target <= 16384: %s)\n", size,
                size <= 16384 ? "met" : "MISSED");
    for (std::size_t i = 0; i < image.imports.size(); ++i) {
        std::printf("  imports      %-13s", image.imports[i].c_str());
        for (const auto& name : image.importedNames[i]) {
            std::printf(" %s", name.c_str());
        }
        std::printf("\n");
    }

    DeleteFileA(configPath.c_str());
    DeleteFileA(modulePath.c_str());
    RemoveDirectoryA(folder.c_str());
    return 0;
}
