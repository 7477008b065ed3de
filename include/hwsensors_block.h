/*
 * hwsensors - the shared block, for producers.
 *
 * A producer (a hardware-monitoring program) publishes its latest readings
 * in a named file mapping of at least HWSENSORS_BLOCK_SIZE bytes; the module
 * maps it read-only. Little-endian, no padding: three 16-bit counts, then
 * three arrays of 32 signed 32-bit readings, in the block's own order of
 * kinds (temperatures, fans, voltages). Temperatures and voltages are stored
 * in hundredths of a degree Celsius and of a volt, fans in whole RPM.
 *
 * The readings sit at offsets of 2 modulo 4; write them with the functions
 * below (or memcpy), readings first and counts last, with
 * hwsensors_block_publish_fence() between them, so that a reader that sees
 * a grown count finds its new slots filled:
 *
 *     hwsensors_block_put_reading(block, HWSENSORS_TEMPERATURE, 0, 4550);
 *     hwsensors_block_publish_fence();
 *     hwsensors_block_put_count(block, HWSENSORS_TEMPERATURE, 1);
 */
#ifndef HWSENSORS_BLOCK_H
#define HWSENSORS_BLOCK_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if !defined(__GNUC__) && !defined(__clang__)
#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L && !defined(__STDC_NO_ATOMICS__)
#include <stdatomic.h>
#define HWSENSORS_C11_ATOMICS_ 1
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define HWSENSORS_BLOCK_NAME "KTSharedMemory_VRK"
#define HWSENSORS_BLOCK_SIZE 402
#define HWSENSORS_SLOTS_PER_KIND 32

/*
 * Sessions. A plain name is one session's: a producer on the desktop and a
 * host there meet under it, but a service (which Windows runs in session 0)
 * and the hosts of other users' sessions do not see it. A producer that
 * serves every session publishes its block under this name instead, and
 * its live mark under HWSENSORS_GLOBAL_LIVE_MARK_NAME. Creating a file
 * mapping there needs the privilege SeCreateGlobalPrivilege, which services
 * and elevated administrators have and other programs lack
 * (CreateFileMapping then fails with ERROR_ACCESS_DENIED). Give both a
 * security descriptor that lets everyone read them, such as the SDDL
 * "D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;WD)": a service's or an elevated
 * program's objects are by default open to SYSTEM and administrators
 * alone, and the hosts of users' sessions would be refused the block.
 *
 * The module takes the block under its plain name whenever one is there, and
 * looks under Global\ only when none is: the producer of the host's own
 * session wins.
 */
#define HWSENSORS_GLOBAL_PREFIX "Global\\"
#define HWSENSORS_GLOBAL_BLOCK_NAME HWSENSORS_GLOBAL_PREFIX HWSENSORS_BLOCK_NAME

#define HWSENSORS_BLOCK_TEMP_COUNT 12 /* uint16 */
#define HWSENSORS_BLOCK_FAN_COUNT 14  /* uint16 */
#define HWSENSORS_BLOCK_VOLT_COUNT 16 /* uint16 */
#define HWSENSORS_BLOCK_TEMPS 18      /* 32 x int32, hundredths of a degree C */
#define HWSENSORS_BLOCK_FANS 146      /* 32 x int32, revolutions per minute */
#define HWSENSORS_BLOCK_VOLTS 274     /* 32 x int32, hundredths of a volt */

#ifdef __cplusplus
#define HWSENSORS_BYTES_(p) static_cast<unsigned char*>(p)
#define HWSENSORS_CBYTES_(p) static_cast<const unsigned char*>(p)
#define HWSENSORS_SIZE_(n) static_cast<size_t>(n)
#else
#define HWSENSORS_BYTES_(p) ((unsigned char*)(p))
#define HWSENSORS_CBYTES_(p) ((const unsigned char*)(p))
#define HWSENSORS_SIZE_(n) ((size_t)(n))
#endif

/* The kinds in the block's order. */
typedef enum HwsensorsKind { HWSENSORS_TEMPERATURE = 0, HWSENSORS_FAN = 1, HWSENSORS_VOLTAGE = 2 } HwsensorsKind;

/* Stored units per host unit: 100 for temperatures and voltages, 1 for fans. */
static inline int hwsensors_block_scale(HwsensorsKind kind) { return kind == HWSENSORS_FAN ? 1 : 100; }

static inline size_t hwsensors_block_count_offset(HwsensorsKind kind) {
    return HWSENSORS_BLOCK_TEMP_COUNT + 2 * HWSENSORS_SIZE_(kind);
}

/* Offset of slot `slot` (0 to 31) of the kind's readings. */
static inline size_t hwsensors_block_reading_offset(HwsensorsKind kind, unsigned slot) {
    return HWSENSORS_BLOCK_TEMPS + 4 * (HWSENSORS_SLOTS_PER_KIND * HWSENSORS_SIZE_(kind) + slot);
}

/*
 * A release fence: every store before it (the readings) is done before any
 * store after it (the counts), as the compiler emits them and as other
 * processors see them. Without it a compiler may move the plain stores of
 * memcpy past one another. On x86 and x64 it costs no instruction; it only
 * keeps the compiler from reordering.
 */
#if defined(__GNUC__) || defined(__clang__)
static inline void hwsensors_block_publish_fence(void) { __atomic_thread_fence(__ATOMIC_RELEASE); }
#elif defined(_MSC_VER)
#if defined(_M_ARM64) || defined(_M_ARM)
static inline void hwsensors_block_publish_fence(void) { __dmb(0xB); /* ISH */ }
#else
static inline void hwsensors_block_publish_fence(void) { _ReadWriteBarrier(); }
#endif
#elif defined(HWSENSORS_C11_ATOMICS_)
static inline void hwsensors_block_publish_fence(void) { atomic_thread_fence(memory_order_release); }
#else
#error "hwsensors_block.h: no release fence is known for this compiler; see hwsensors_block_publish_fence"
#endif

static inline void hwsensors_block_put_count(void* block, HwsensorsKind kind, uint16_t count) {
    memcpy(HWSENSORS_BYTES_(block) + hwsensors_block_count_offset(kind), &count, sizeof count);
}

static inline void hwsensors_block_put_reading(void* block, HwsensorsKind kind, unsigned slot, int32_t stored) {
    memcpy(HWSENSORS_BYTES_(block) + hwsensors_block_reading_offset(kind, slot), &stored, sizeof stored);
}

static inline uint16_t hwsensors_block_count(const void* block, HwsensorsKind kind) {
    uint16_t count;
    memcpy(&count, HWSENSORS_CBYTES_(block) + hwsensors_block_count_offset(kind), sizeof count);
    return count;
}

static inline int32_t hwsensors_block_reading(const void* block, HwsensorsKind kind, unsigned slot) {
    int32_t stored;
    memcpy(&stored, HWSENSORS_CBYTES_(block) + hwsensors_block_reading_offset(kind, slot), sizeof stored);
    return stored;
}

/*
 * The live mark: how a producer tells hosts that it runs, and which run of
 * it wrote the readings. The block alone cannot say either: it outlives a
 * producer that ends while any host holds it, with the last readings in it,
 * and a producer that starts again (or another one) may write into that
 * same block.
 *
 * A producer that follows this:
 *   1. writes its first whole frame into the block (readings and counts);
 *   2. then creates a named file mapping HWSENSORS_LIVE_MARK_NAME of
 *      HWSENSORS_LIVE_MARK_SIZE bytes and fills it in as HwsensorsLiveMark:
 *      the magic, its process ID and a number that no other run of it shares
 *      (its process's creation time as a FILETIME does);
 *   3. keeps that handle open for as long as it publishes, and closes it
 *      first when it stops (the system closes it when the process ends, in
 *      whatever way). A producer that changes its sensors while it runs
 *      closes its mark and creates it again with a new run number.
 * Hosts then take readings as this run's from the moment its mark is there,
 * call the producer ended as soon as it is gone, and reload their sources
 * whenever its run changes. A producer without the mark is judged by its
 * readings: frozen for a while means stopped, and readings that move again
 * are taken as a whole new frame.
 */
#define HWSENSORS_LIVE_MARK_NAME "hwsensors.producer.live"
/* The mark of a producer that publishes under HWSENSORS_GLOBAL_BLOCK_NAME:
 * hosts read the mark of the namespace whose block they read. */
#define HWSENSORS_GLOBAL_LIVE_MARK_NAME HWSENSORS_GLOBAL_PREFIX HWSENSORS_LIVE_MARK_NAME
#define HWSENSORS_LIVE_MARK_SIZE 24
#define HWSENSORS_LIVE_MARK_MAGIC "HWSLIVE1" /* 8 bytes, no terminator */

typedef struct HwsensorsLiveMark {
    char magic[8];       /* HWSENSORS_LIVE_MARK_MAGIC */
    uint32_t processId;  /* the producer's process */
    uint32_t reserved;   /* 0 */
    uint64_t run;        /* unique to this run: the process's creation time */
} HwsensorsLiveMark;

#ifdef __cplusplus
static_assert(sizeof(HwsensorsLiveMark) == HWSENSORS_LIVE_MARK_SIZE, "the live mark's layout");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(HwsensorsLiveMark) == HWSENSORS_LIVE_MARK_SIZE, "the live mark's layout");
#endif

#ifdef __cplusplus
}
#endif

#endif /* HWSENSORS_BLOCK_H */
