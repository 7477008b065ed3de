#!/usr/bin/env python3
"""Writes the crafted seeds of fuzz/corpus/pe that no linker would make.

    python3 fuzz/make_pe_seeds.py [OUT_DIR]     (fuzz/corpus/pe by default)

Each is a small 32-bit image whose one section maps the whole file at RVA
0x1000, so that an RVA is the file offset plus 0x1000. Their tables point
many times at one long run of bytes: a parser that copies a name for every
pointer copies the run again and again, and a few kilobytes of file become
hundreds of megabytes of names.
"""
import os
import struct
import sys

BASE = 0x1000       # the section's RVA; it starts at file offset 0
TABLES = 0x200      # where the crafted tables begin, after the headers


def image(size, export_dir=(0, 0), import_dir=(0, 0)):
    """A PE32 DLL of `size` zero bytes but for its headers."""
    data = bytearray(size)
    data[0:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, 0x40)
    data[0x40:0x44] = b"PE\0\0"
    file_header = 0x44
    optional_size = 0xE0
    struct.pack_into("<HHIIIHH", data, file_header, 0x014C, 1, 0, 0, 0, optional_size, 0x2102)
    optional = file_header + 20
    struct.pack_into("<H", data, optional, 0x10B)
    struct.pack_into("<I", data, optional + 92, 16)        # data directories
    struct.pack_into("<II", data, optional + 96, *export_dir)
    struct.pack_into("<II", data, optional + 104, *import_dir)
    section = optional + optional_size
    data[section:section + 8] = b".crafted"
    struct.pack_into("<IIII", data, section + 8, size, BASE, size, 0)
    return data


def shared_import_list():
    """150 DLLs that share one list of 1500 imports, each naming the same
    3000-byte function: 675 MB of names from 12 KB."""
    dlls, entries, name_length = 150, 1500, 3000
    descriptors = TABLES
    dll_name = descriptors + 20 * (dlls + 1)
    thunks = dll_name + 16
    hint_name = thunks + 4 * (entries + 1)
    data = image(hint_name + 2 + name_length + 1, import_dir=(BASE + descriptors, 20 * (dlls + 1)))
    data[dll_name:dll_name + 6] = b"a.dll\0"
    for d in range(dlls):
        struct.pack_into("<IIIII", data, descriptors + 20 * d, BASE + thunks, 0, 0, BASE + dll_name, BASE + thunks)
    for t in range(entries):
        struct.pack_into("<I", data, thunks + 4 * t, BASE + hint_name)
    data[hint_name + 2:hint_name + 2 + name_length] = b"F" * name_length
    return data


def shared_export_name():
    """1000 export names that are all the same 4000-byte name."""
    names, name_length = 1000, 4000
    directory = TABLES
    name_table = directory + 40
    ordinal_table = name_table + 4 * names
    name = ordinal_table + 2 * names
    data = image(name + name_length + 1, export_dir=(BASE + directory, 40))
    struct.pack_into("<IIIIII", data, directory + 16, 1, names, names, 0, BASE + name_table, BASE + ordinal_table)
    for i in range(names):
        struct.pack_into("<I", data, name_table + 4 * i, BASE + name)
        struct.pack_into("<H", data, ordinal_table + 2 * i, i)
    data[name:name + name_length] = b"E" * name_length
    return data


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "pe")
    for file_name, data in (("shared-import-list.dll", shared_import_list()),
                            ("shared-export-name.dll", shared_export_name())):
        with open(os.path.join(out, file_name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
