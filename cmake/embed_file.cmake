# Writes a C++ header that holds a file's bytes, so that an executable serves
# them without reading anything from disk:
#   cmake -DINPUT=page.html -DOUTPUT=page.h -DNAME=Page -P embed_file.cmake
# gives sensorhost::embedded::Page (unsigned char[]) and PageSize. The header
# is rewritten only when its text changes, so that an unchanged file does not
# rebuild what includes it.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Lines of 32 bytes: a compiler's message about the header stays readable.
string(REGEX REPLACE "((0x..,){32})" "\\1\n    " bytes "${bytes}")
get_filename_component(source "${INPUT}" NAME)
set(text "// Made by cmake/embed_file.cmake from ${source}; do not edit.
#pragma once

#include <cstddef>

namespace sensorhost::embedded {

inline constexpr unsigned char ${NAME}[] = {
    ${bytes}0x00};
inline constexpr std::size_t ${NAME}Size = ${size};

}  // namespace sensorhost::embedded
")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
