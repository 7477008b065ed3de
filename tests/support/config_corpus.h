// Configuration files for sweeps, and what the module must read from one.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "catalog/profile_text.h"

namespace hwtest {

// The module's own names; the defaults stand here once more on purpose: they
// are what the tests hold the module to.
inline const char* const Sections[] = {hwsensors::Kinds[0].section, hwsensors::Kinds[1].section,
                                       hwsensors::Kinds[2].section};
inline const char* const Prefixes[] = {hwsensors::Kinds[0].nameKeyPrefix, hwsensors::Kinds[1].nameKeyPrefix,
                                       hwsensors::Kinds[2].nameKeyPrefix};
inline const char* const* const LimitKeys = hwsensors::ProfileLimitKeys;
inline const char* const Defaults[3][3] = {{"-50.0", "90.0", "10.0"}, {"-15.0", "15.0", "2.5"}, {"1500.0", "4500.0", "100.0"}};

// The seeds of a sweep: 1..count, or just the one given in HWSENSORS_SEED.
std::vector<unsigned> Seeds(unsigned count, const char* sweep);

// A random configuration file: sometimes structureless bytes, usually lines
// of sections, limits with edge-case numbers, names of hostile bytes and
// lines of anything.
std::string RandomConfig(std::mt19937& rng);

// What the module must read for `key` of `section` in the file at `path`,
// with `fallback` as the default: the platform profile reader's own answer,
// except where the module reads the file's encoding differently on purpose.
// Those files (a UTF-16 or UTF-8 byte-order mark, or valid UTF-8 with
// non-ASCII text and no mark, which the platform would take as ANSI) are
// asked of the platform's wide reader, as UTF-8 with a mark where needed,
// and its answer is converted to the ANSI code page with "?" for what the
// code page lacks, where the platform would substitute a look-alike.
std::string ReferenceProfileText(const std::string& path, const char* section, const char* key,
                                 const char* fallback);

// `text` as the bytes of a UTF-16 file: little-endian unless `bigEndian`,
// with its byte-order mark unless `mark` is false.
std::string Utf16File(const std::u16string& text, bool bigEndian = false, bool mark = true);

// True when the file holds valid UTF-8 with at least one non-ASCII character.
bool IsNonAsciiUtf8(const std::string& bytes);

}  // namespace hwtest
