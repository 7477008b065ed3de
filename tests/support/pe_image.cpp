/*
 * Reads a PE file from disk as plain bytes, without loading it, and lists its machine,
 * characteristics, exports and imports. ReadPeImage walks the headers first, because the section
 * table it collects is what turns the relative virtual addresses (RVAs) in the export and import
 * tables into file offsets. All structure reads go through Reader, which throws when one would run
 * past the end of the file.
 */
#include "support/pe_image.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace hwtest {
namespace {

struct Reader {
    std::vector<char> bytes;
    std::vector<IMAGE_SECTION_HEADER> sections;

    template <typename T>
    T At(std::size_t offset) const {
        // Copying the bytes out, rather than casting a pointer, also works where the offset is not
        // aligned for T.
        if (offset + sizeof(T) > bytes.size()) {
            throw std::runtime_error("PE file is truncated");
        }
        T value;
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
        return value;
    }

    // Maps an address in the loaded image to a place in the file. For a section at RVA 0x1000
    // whose data starts at 0x400 in the file, RVA 0x1010 gives 0x410. The sections must have been
    // read before this is called.
    std::size_t FromRva(std::uint32_t rva) const {
        for (const auto& s : sections) {
            // A section may give its virtual size as 0; its size in the file then stands in.
            const std::uint32_t size = s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + size) {
                return rva - s.VirtualAddress + s.PointerToRawData;
            }
        }
        throw std::runtime_error("RVA outside every section");
    }

    std::string StringAt(std::uint32_t rva) const {
        const std::size_t offset = FromRva(rva);
        std::string s;
        // Ends at the NUL or at the end of the file, whichever comes first.
        for (std::size_t i = offset; i < bytes.size() && bytes[i] != '\0'; ++i) {
            s.push_back(bytes[i]);
        }
        return s;
    }
};

}  // namespace

PeImage ReadPeImage(const std::string& path) {
    Reader r;
    std::ifstream in(path, std::ios::binary);
    r.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that cannot be opened yields no bytes, so it fails here together with an empty one.
    if (r.bytes.empty()) {
        throw std::runtime_error("cannot read " + path);
    }
    const auto dos = r.At<IMAGE_DOS_HEADER>(0);
    const std::size_t nt = static_cast<std::size_t>(dos.e_lfanew);
    if (r.At<std::uint32_t>(nt) != IMAGE_NT_SIGNATURE) {
        throw std::runtime_error("not a PE file");
    }
    const auto file = r.At<IMAGE_FILE_HEADER>(nt + 4);
    // The 4-byte signature and the file header come before the optional header, whose first two
    // bytes tell the 64-bit layout from the 32-bit one.
    const std::size_t optional = nt + 4 + sizeof(IMAGE_FILE_HEADER);
    const std::uint16_t magic = r.At<std::uint16_t>(optional);

    IMAGE_DATA_DIRECTORY exportDir{}, importDir{};
    if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        const auto h = r.At<IMAGE_OPTIONAL_HEADER64>(optional);
        exportDir = h.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        importDir = h.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    } else {
        const auto h = r.At<IMAGE_OPTIONAL_HEADER32>(optional);
        exportDir = h.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        importDir = h.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    }
    // The header's stated size is used instead of a structure's, because the section table starts
    // wherever the optional header says it ends.
    const std::size_t sectionTable = optional + file.SizeOfOptionalHeader;
    for (unsigned i = 0; i < file.NumberOfSections; ++i) {
        r.sections.push_back(r.At<IMAGE_SECTION_HEADER>(sectionTable + i * sizeof(IMAGE_SECTION_HEADER)));
    }

    PeImage image;
    image.machine = file.Machine;
    image.characteristics = file.Characteristics;
    if (exportDir.VirtualAddress != 0) {
        const auto e = r.At<IMAGE_EXPORT_DIRECTORY>(r.FromRva(exportDir.VirtualAddress));
        // This also counts functions exported by ordinal alone, so it can exceed the number of
        // names.
        image.exportedFunctions = e.NumberOfFunctions;
        for (std::uint32_t i = 0; i < e.NumberOfNames; ++i) {
            const auto nameRva = r.At<std::uint32_t>(r.FromRva(e.AddressOfNames) + 4 * i);
            const auto index = r.At<std::uint16_t>(r.FromRva(e.AddressOfNameOrdinals) + 2 * i);
            // The ordinal table holds indexes, not final ordinals: with Base 1, index 2 is ordinal
            // 3.
            image.exports.push_back({r.StringAt(nameRva), e.Base + index});
        }
    }
    if (importDir.VirtualAddress != 0) {
        for (std::size_t d = r.FromRva(importDir.VirtualAddress);; d += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            const auto desc = r.At<IMAGE_IMPORT_DESCRIPTOR>(d);
            // The import list carries no count; a descriptor without a name ends it.
            if (desc.Name == 0) {
                break;
            }
            image.imports.push_back(r.StringAt(desc.Name));
            std::vector<std::string> names;
            // The first table keeps the names, while the second is the one the loader fills with
            // addresses; some files have only the second.
            const std::uint32_t table = desc.OriginalFirstThunk != 0 ? desc.OriginalFirstThunk : desc.FirstThunk;
            const bool wide = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
            for (std::size_t t = r.FromRva(table);; t += wide ? 8 : 4) {
                const std::uint64_t thunk = wide ? r.At<std::uint64_t>(t) : r.At<std::uint32_t>(t);
                if (thunk == 0) {
                    break;
                }
                // The top bit of an entry marks an import by ordinal, kept in the low 16 bits:
                // 0x80000010 in a 32-bit file becomes "#16".
                const std::uint64_t byOrdinal = wide ? (1ull << 63) : (1ull << 31);
                if (thunk & byOrdinal) {
                    names.push_back("#" + std::to_string(thunk & 0xFFFF));
                } else {
                    // The 2 skips the hint, a 16-bit number stored before the name.
                    names.push_back(r.StringAt(static_cast<std::uint32_t>(thunk) + 2));
                }
            }
            // Added once per library, even when empty, so importedNames[i] belongs to imports[i].
            image.importedNames.push_back(names);
        }
    }
    return image;
}

}  // namespace hwtest
