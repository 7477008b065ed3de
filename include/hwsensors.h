/*
 * hwsensors - hardware sensor sources for host applications.
 *
 * The module hwsensors.dll offers the temperatures, voltages and fan speeds
 * that a monitoring program (the producer) publishes in the shared block
 * "KTSharedMemory_VRK". It loads only while that block exists.
 *
 * Order of calls:
 *   1. LoadLibraryW(L"C:\\plugins\\hwsensors.dll") - NULL, with
 *      GetLastError() 1114 (ERROR_DLL_INIT_FAILED), while no block of that
 *      name can be mapped: no producer publishes one, in the host's session
 *      or else under Global\ for every session, or its block is smaller
 *      than the module reads. (LoadLibraryA finds no file, 126, for a path
 *      that the ANSI code page cannot spell.)
 *   2. n = GetSourcesNum() - the producer's count at this call
 *   3. GetSourceDesc(i, &desc) for i = 0 .. n-1 - the first call that finds
 *      sensors builds the module's catalogue from the producer's counts and
 *      reads the configuration file; the catalogue then stays as built, so
 *      a later GetSourcesNum may differ from it
 *   4. GetSourceData(i) as often as needed - 0.0 until step 3 has built
 *   5. FreeLibrary - the last one unmaps the block and drops the catalogue
 *
 * Every export may be called from any thread, also while another thread's
 * call builds the catalogue: such a call sees no catalogue (0, or 0.0) or the
 * whole one.
 *
 * Sources are numbered: all temperatures, then all voltages, then all fans.
 * Producers, which publish the readings, find the block's layout in
 * hwsensors_block.h; hosts need only this header and the import library
 * (libhwsensors.dll.a for MinGW; for MSVC, make hwsensors.lib from the
 * shipped hwsensors.def with "lib /def:hwsensors.def /machine:x86", or x64).
 * Text is single-byte in the system's ANSI code page; the temperature unit is
 * the bytes 0xB0 'C' (degree sign in Windows-1252).
 */
#ifndef HWSENSORS_H
#define HWSENSORS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define HWSENSORS_CALL __cdecl
#else
#define HWSENSORS_CALL
#endif

#if defined(HWSENSORS_BUILDING) || !defined(_WIN32)
#define HWSENSORS_API
#else
#define HWSENSORS_API __declspec(dllimport)
#endif

#define HWSENSORS_MODULE_NAME "hwsensors.dll"

/*
 * Description of one source, filled by GetSourceDesc. The module writes bytes
 * 4 to 81 only: text fields up to and including their terminator, the three
 * limits and fixedWord. hostReserved, and the bytes behind each terminator,
 * keep what the host put there.
 */
typedef struct SourceDesc {
    uint8_t hostReserved[4];
    char name[32];      /* display name, at most 31 characters */
    char unit[32];      /* "\xB0" "C", "V" or "RPM" */
    float maxLimit;     /* upper end of the scale, in the unit */
    float minLimit;     /* lower end of the scale */
    float gridDim;      /* grid step of the scale */
    uint16_t fixedWord; /* always 32 */
} SourceDesc;

/* The smallest record the module may be given; sizeof(SourceDesc) is larger. */
#define HWSENSORS_SOURCE_DESC_MIN_SIZE 82

#if defined(__cplusplus)
#define HWSENSORS_STATIC_ASSERT(condition) static_assert(condition, "SourceDesc layout")
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define HWSENSORS_STATIC_ASSERT(condition) _Static_assert(condition, "SourceDesc layout")
#else
/* C99 and C89 hosts: an array of negative size stops the build instead. */
#define HWSENSORS_CHECK_NAME_(line) hwsensors_source_desc_layout_##line
#define HWSENSORS_CHECK_NAME(line) HWSENSORS_CHECK_NAME_(line)
#define HWSENSORS_STATIC_ASSERT(condition) typedef char HWSENSORS_CHECK_NAME(__LINE__)[(condition) ? 1 : -1]
#endif
HWSENSORS_STATIC_ASSERT(offsetof(SourceDesc, name) == 4);
HWSENSORS_STATIC_ASSERT(offsetof(SourceDesc, unit) == 36);
HWSENSORS_STATIC_ASSERT(offsetof(SourceDesc, maxLimit) == 68);
HWSENSORS_STATIC_ASSERT(offsetof(SourceDesc, minLimit) == 72);
HWSENSORS_STATIC_ASSERT(offsetof(SourceDesc, gridDim) == 76);
HWSENSORS_STATIC_ASSERT(offsetof(SourceDesc, fixedWord) == 80);
HWSENSORS_STATIC_ASSERT(sizeof(SourceDesc) >= HWSENSORS_SOURCE_DESC_MIN_SIZE);
#undef HWSENSORS_STATIC_ASSERT

/* Number of sources the producer reports now (each kind counts at most 32). */
HWSENSORS_API int32_t HWSENSORS_CALL GetSourcesNum(void);

/* Fills *desc for source `index`; returns 1, or 0 (writing nothing) when the
 * index names no source or desc is NULL. */
HWSENSORS_API int32_t HWSENSORS_CALL GetSourceDesc(int32_t index, SourceDesc* desc);

/* Current value of source `index` in its unit; 0.0 when the index names no
 * source (including before the first GetSourceDesc call). */
HWSENSORS_API double HWSENSORS_CALL GetSourceData(int32_t index);

/* Pointer types for hosts that resolve the exports with GetProcAddress. */
typedef int32_t(HWSENSORS_CALL* GetSourcesNumFn)(void);
typedef int32_t(HWSENSORS_CALL* GetSourceDescFn)(int32_t index, SourceDesc* desc);
typedef double(HWSENSORS_CALL* GetSourceDataFn)(int32_t index);

#ifdef __cplusplus
}
#endif

#endif /* HWSENSORS_H */
