# Cross toolchain for 32-bit Windows with MinGW-w64. The -posix variant is
# required: GoogleTest needs std::mutex, which the -win32 threading model lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(HWSENSORS_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
