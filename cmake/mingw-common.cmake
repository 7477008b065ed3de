set(CMAKE_C_COMPILER   ${HWSENSORS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HWSENSORS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${HWSENSORS_TRIPLE}-windres)
set(CMAKE_AR           ${HWSENSORS_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${HWSENSORS_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP      ${HWSENSORS_TRIPLE}-objdump CACHE FILEPATH "")
set(CMAKE_STRIP        ${HWSENSORS_TRIPLE}-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${HWSENSORS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A user's machine has no MinGW runtime: every binary links libgcc,
# libstdc++ and winpthread statically and imports only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and tools run under Wine with a prefix of their own inside the
# build tree, so a developer's ~/.wine is never touched.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  find_program(HWSENSORS_WINE NAMES wine64 wine)
else()
  find_program(HWSENSORS_WINE NAMES wine)
endif()
# By default a Windows program that CTest runs may publish the sensor block:
# it gets a prefix of its own (cmake/wine_prefix.sh); suites that never make
# one say so in tests/CMakeLists.txt and share the build tree's prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR
    /bin/bash ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.sh ${CMAKE_BINARY_DIR} ${HWSENSORS_WINE} own ${HWSENSORS_WINE})
