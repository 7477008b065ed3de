#include "pe/pe_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace hwsupport {
namespace {

struct Section {
    std::uint32_t virtualSize, virtualAddress, rawSize, rawOffset;
};

// Names are bounded one by one and all together, so that what a crafted file
// makes the parser copy grows with its size and no faster. One name: a DLL's
// is a file name, which Windows keeps to 255 characters (510 bytes in a
// double-byte ANSI code page); a function's is a linker's symbol, which MSVC
// cuts at 4096 bytes. All of them: a well-formed image stores each name it
// lists once, so together they never take more bytes than the file has.
// Without that, export names or import lists that all point at one long run
// of bytes copy it once for each pointer: the copies grow with the square of
// the file's size, and with the cube where many DLLs share one import list.
constexpr std::size_t LongestDllName = 512;
constexpr std::size_t LongestFunctionName = 4096;

class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes), nameBytesLeft_(bytes.size()) {}

    template <typename T>
    T At(std::uint64_t offset) const {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
            throw std::runtime_error("PE file is truncated");
        }
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    std::uint64_t FromRva(std::uint32_t rva) const {
        for (const Section& s : sections) {
            const std::uint64_t size = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
            if (rva >= s.virtualAddress && rva - static_cast<std::uint64_t>(s.virtualAddress) < size) {
                return static_cast<std::uint64_t>(rva) - s.virtualAddress + s.rawOffset;
            }
        }
        throw std::runtime_error("RVA outside every section");
    }

    // The name at `rva`, of at most `longest` bytes before its terminator;
    // it and its terminator are charged to the file's bytes.
    std::string StringAt(std::uint32_t rva, std::size_t longest) {
        const std::uint64_t offset = FromRva(rva);
        if (offset >= bytes_.size()) {
            throw std::runtime_error("PE file is truncated");
        }
        const std::size_t start = static_cast<std::size_t>(offset);
        const std::size_t room = std::min(bytes_.size() - start, longest + 1);
        const void* end = std::memchr(bytes_.data() + start, '\0', room);
        if (end == nullptr) {
            throw std::runtime_error(room > longest ? "a name is longer than " + std::to_string(longest) + " bytes"
                                                    : "a name runs past the end of the file");
        }
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - (bytes_.data() + start));
        if (length + 1 > nameBytesLeft_) {
            throw std::runtime_error("the names take more bytes than the file has");
        }
        nameBytesLeft_ -= length + 1;
        return bytes_.substr(start, length);
    }

    // How many records of `size` bytes could at most stand in the file: a
    // bound for every count the file itself gives.
    std::uint64_t MostRecords(std::uint64_t size) const { return bytes_.size() / size + 1; }

    std::vector<Section> sections;

private:
    const std::string& bytes_;
    std::size_t nameBytesLeft_;
};

constexpr std::uint32_t OptionalMagic64 = 0x20B;

}  // namespace

PeImage ReadPeImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        throw std::runtime_error("cannot read " + path);
    }
    if (bytes.empty()) {
        throw std::runtime_error("cannot read " + path);
    }
    return ParsePeImage(bytes);
}

std::uint16_t PeMachine(const std::string& head) {
    try {
        const Reader r(head);
        if (r.At<std::uint16_t>(0) != 0x5A4D) {  // "MZ"
            return 0;
        }
        const std::uint32_t nt = r.At<std::uint32_t>(0x3C);
        if (r.At<std::uint32_t>(nt) != 0x00004550) {  // "PE\0\0"
            return 0;
        }
        return r.At<std::uint16_t>(static_cast<std::uint64_t>(nt) + 4);
    } catch (const std::runtime_error&) {
        return 0;
    }
}

PeImage ParsePeImage(const std::string& bytes) {
    Reader r(bytes);
    if (r.At<std::uint16_t>(0) != 0x5A4D) {
        throw std::runtime_error("not a PE file");
    }
    const std::uint64_t nt = r.At<std::uint32_t>(0x3C);
    if (r.At<std::uint32_t>(nt) != 0x00004550) {
        throw std::runtime_error("not a PE file");
    }
    const std::uint64_t file = nt + 4;
    PeImage image;
    image.machine = r.At<std::uint16_t>(file);
    const std::uint16_t sectionCount = r.At<std::uint16_t>(file + 2);
    const std::uint16_t optionalSize = r.At<std::uint16_t>(file + 16);
    image.characteristics = r.At<std::uint16_t>(file + 18);
    const std::uint64_t optional = file + 20;
    const bool wide = r.At<std::uint16_t>(optional) == OptionalMagic64;
    const std::uint64_t directories = optional + (wide ? 112 : 96);
    const std::uint32_t directoryCount = r.At<std::uint32_t>(optional + (wide ? 108 : 92));
    const auto directory = [&](std::uint32_t index) {
        return index < directoryCount ? r.At<std::uint32_t>(directories + 8 * index) : 0u;
    };
    const std::uint32_t exportRva = directory(0), importRva = directory(1);

    const std::uint64_t sectionTable = optional + optionalSize;
    for (unsigned i = 0; i < sectionCount; ++i) {
        const std::uint64_t s = sectionTable + 40ull * i;
        r.sections.push_back({r.At<std::uint32_t>(s + 8), r.At<std::uint32_t>(s + 12), r.At<std::uint32_t>(s + 16),
                              r.At<std::uint32_t>(s + 20)});
    }

    if (exportRva != 0) {
        const std::uint64_t e = r.FromRva(exportRva);
        const std::uint32_t base = r.At<std::uint32_t>(e + 16);
        image.exportedFunctions = r.At<std::uint32_t>(e + 20);
        const std::uint32_t names = r.At<std::uint32_t>(e + 24);
        if (names > r.MostRecords(4)) {
            throw std::runtime_error("more export names than the file can hold");
        }
        const std::uint64_t nameTable = r.FromRva(r.At<std::uint32_t>(e + 32));
        const std::uint64_t ordinalTable = r.FromRva(r.At<std::uint32_t>(e + 36));
        for (std::uint32_t i = 0; i < names; ++i) {
            const auto nameRva = r.At<std::uint32_t>(nameTable + 4ull * i);
            const auto index = r.At<std::uint16_t>(ordinalTable + 2ull * i);
            image.exports.push_back({r.StringAt(nameRva, LongestFunctionName), base + index});
        }
    }
    if (importRva != 0) {
        const std::uint64_t first = r.FromRva(importRva);
        const std::uint64_t step = wide ? 8 : 4;
        // Each DLL has a list of its own: all of them together hold no more
        // entries than the file has room for.
        std::uint64_t entries = 0;
        for (std::uint64_t n = 0;; ++n) {
            if (n > r.MostRecords(20)) {
                throw std::runtime_error("the import table has no end");
            }
            const std::uint64_t d = first + 20 * n;
            const std::uint32_t name = r.At<std::uint32_t>(d + 12);
            if (name == 0) {
                break;
            }
            image.imports.push_back(r.StringAt(name, LongestDllName));
            const std::uint32_t original = r.At<std::uint32_t>(d), firstThunk = r.At<std::uint32_t>(d + 16);
            const std::uint64_t table = r.FromRva(original != 0 ? original : firstThunk);
            std::vector<std::string> functions;
            for (std::uint64_t t = 0;; ++t) {
                if (++entries > r.MostRecords(step)) {
                    throw std::runtime_error("an import list has no end, or the lists overlap");
                }
                const std::uint64_t at = table + step * t;
                const std::uint64_t thunk = wide ? r.At<std::uint64_t>(at) : r.At<std::uint32_t>(at);
                if (thunk == 0) {
                    break;
                }
                const std::uint64_t byOrdinal = wide ? (1ull << 63) : (1ull << 31);
                if (thunk & byOrdinal) {
                    functions.push_back("#" + std::to_string(thunk & 0xFFFF));
                } else {
                    functions.push_back(r.StringAt(static_cast<std::uint32_t>(thunk) + 2, LongestFunctionName));
                }
            }
            image.importedNames.push_back(functions);
        }
    }
    return image;
}

}  // namespace hwsupport
