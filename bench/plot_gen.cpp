// The plot benchmark's tool: "gen FILE DAYS" writes a recording of DAYS days
// at one row a second of 96 sources (32 of each kind), as record writes
// them; "floor FILE THREADS" reads it as plot does, the same parts with the
// same reads on the same threads, and parses nothing: the time no plot can
// beat.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/source_kind.h"
#include "common/console.h"
#include "common/recording.h"
#include "sensorhost/plot/read.h"

namespace {

// Two decimals, as a sensor's reading is written: "-11.98", "45.27".
void AppendCents(std::string& out, long cents) {
    // The sign goes out first because division would lose it for small values: -5 / 100 is 0, yet
    // -5 must read "-0.05". With -1198 the rest works on 1198 and appends 11, the point, 9 and 8.
    if (cents < 0) {
        out += '-';
        cents = -cents;
    }
    out += std::to_string(cents / 100);
    out += '.';
    out += static_cast<char>('0' + cents / 10 % 10);
    out += static_cast<char>('0' + cents % 10);
}

// Builds the text in memory and writes it in large pieces. Everything but DAYS is fixed, the noise
// seed included, so the same DAYS gives the same rows; 0 days leaves the preamble and header
// alone.
int Generate(const std::wstring& path, long days) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "plot_gen: cannot create the file\n");
        return 1;
    }
    std::vector<hwtools::RecordedColumn> columns;
    // prefixes and scales pair with Kinds by index, and the three loops that write a row must keep
    // this column order.
    const char* prefixes[] = {"Temp", "VIN", "FAN"};
    const double scales[][3] = {{-50, 90, 10}, {-15, 15, 2.5}, {1500, 4500, 100}};
    for (std::size_t k = 0; k < 3; ++k) {
        for (int s = 0; s < 32; ++s) {
            columns.push_back(hwtools::ColumnFor(hwsensors::Kinds[k], s, prefixes[k] + std::to_string(s),
                                                 scales[k][0], scales[k][1], scales[k][2]));
        }
    }
    std::string out = hwtools::RecordingPreamble(columns) + hwtools::RecordingHeader(columns);
    const double start = 1.3195e13 - std::fmod(1.3195e13, 86400000.0);  // a midnight in 2019
    std::uint32_t noise = 1;
    const auto jitter = [&](long span) {
        noise = noise * 1664525u + 1013904223u;
        // Takes the high half, since the low bits of such a generator repeat soonest. The cast to
        // long comes before the subtraction so that the result can be negative: the first call
        // gives 15496, which for a span of 30 is 15496 % 61 - 30 = -28, and the first reading is
        // 2972 cents, "29.72".
        return static_cast<long>(noise >> 16) % (2 * span + 1) - span;
    };
    // A lambda, so that a failed write in mid-loop still reaches CloseHandle below.
    const bool ok = [&] {
        for (long i = 0; i < days * 86400L; ++i) {
            // Rises from 0 to 1 and back once an hour: 0 at second 0, 1 at second 1800.
            const double load = 0.5 - 0.5 * std::cos(2 * 3.14159265358979 * static_cast<double>(i % 3600) / 3600);
            out += hwtools::FormatUtcTime(start + static_cast<double>(i) * 1000.0);
            for (int j = 0; j < 32; ++j) {
                out += ',';
                AppendCents(out, std::lround(3000 + 4000 * load + j * 30) + jitter(30));
            }
            for (int j = 0; j < 32; ++j) {
                out += ',';
                // The level depends on the column alone; over time only the jitter of 0.02 either
                // way moves it.
                AppendCents(out, std::lround(1200 * std::sin(j)) + jitter(2));
            }
            for (int j = 0; j < 32; ++j) {
                out += ',';
                out += std::to_string(std::lround(1600 + 2000 * load) + j * 20);
            }
            out += '\n';
            // Checked between rows, so memory stays near 4 MB however many days are asked for.
            if (out.size() > (1u << 22)) {
                DWORD wrote = 0;
                if (!WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &wrote, nullptr)) {
                    return false;
                }
                out.clear();
            }
        }
        DWORD wrote = 0;
        return WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &wrote, nullptr) != 0;
    }();
    CloseHandle(file);
    if (!ok) {
        std::fprintf(stderr, "plot_gen: cannot write the file\n");
        return 1;
    }
    return 0;
}

// The clock covers opening and cutting the file as well as reading it.
int Floor(const std::string& path, unsigned threads) {
    LARGE_INTEGER begin{}, end{}, frequency{};
    QueryPerformanceCounter(&begin);
    sensorhost::plot::RecordingFile file;
    std::string error;
    if (!file.Open(path, error)) {
        std::fprintf(stderr, "plot_gen: %s\n", error.c_str());
        return 1;
    }
    std::vector<sensorhost::plot::FilePart> parts;
    sensorhost::plot::CutIntoParts(0, 0, file.Size(), parts);
    // No more workers than parts, but one for an empty list: 5 parts and 8 threads give 5.
    threads = static_cast<unsigned>(std::min<std::size_t>(std::max<std::size_t>(parts.size(), 1), threads));
    // One buffer per worker, reused from part to part, so that no two workers write to the same
    // one.
    std::vector<std::string> buffers(threads);
    std::uint64_t bytes = 0;
    sensorhost::plot::RunParts<std::size_t>(
        parts.size(), threads,
        [&](unsigned worker, std::size_t part) {
            return sensorhost::plot::ReadPart(file, parts[part], 0, buffers[worker]).text.size();
        },
        [&](std::size_t& size) {
            // A plain integer, so this callback must not run on two threads at once.
            bytes += size;
            return true;
        });
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    std::printf("%.3f %llu\n",
                static_cast<double>(end.QuadPart - begin.QuadPart) / static_cast<double>(frequency.QuadPart),
                static_cast<unsigned long long>(bytes));
    return 0;
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv);

extern "C" int wmain(int argc, wchar_t** argv) {
    try {
        if (argc == 4 && std::wcscmp(argv[1], L"gen") == 0) {
            return Generate(argv[2], std::wcstol(argv[3], nullptr, 10));
        }
        if (argc == 4 && std::wcscmp(argv[1], L"floor") == 0) {
            // Open takes a narrow path, hence the conversion to UTF-8; Generate keeps the wide one
            // for CreateFileW.
            return Floor(hwtools::Utf8FromWide(argv[2]), static_cast<unsigned>(std::wcstol(argv[3], nullptr, 10)));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plot_gen: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: plot_gen gen FILE DAYS | floor FILE THREADS\n");
    return 2;
}
