/* A host in C that links the module through its import library, the way a
 * host developer uses the shipped header: it must compile as C and load. It
 * also writes a block of its own the way a producer in C does, with the
 * producers' header, which must compile as C too. */
#include <stdio.h>

#include "hwsensors.h"
#include "hwsensors_block.h"

/* Readings first, the fence, counts last; every value reads back. */
static int WritesABlock(void) {
    unsigned char block[HWSENSORS_BLOCK_SIZE] = {0};
    unsigned slot;
    for (slot = 0; slot < HWSENSORS_SLOTS_PER_KIND; ++slot) {
        hwsensors_block_put_reading(block, HWSENSORS_VOLTAGE, slot, -1205 - (int32_t)slot);
    }
    hwsensors_block_publish_fence();
    hwsensors_block_put_count(block, HWSENSORS_VOLTAGE, HWSENSORS_SLOTS_PER_KIND);
    for (slot = 0; slot < HWSENSORS_SLOTS_PER_KIND; ++slot) {
        if (hwsensors_block_reading(block, HWSENSORS_VOLTAGE, slot) != -1205 - (int32_t)slot) {
            return 0;
        }
    }
    return hwsensors_block_count(block, HWSENSORS_VOLTAGE) == HWSENSORS_SLOTS_PER_KIND &&
           hwsensors_block_count(block, HWSENSORS_TEMPERATURE) == 0;
}

int main(void) {
    SourceDesc desc;
    const int32_t count = GetSourcesNum();
    if (!WritesABlock() || count < 1 || GetSourceDesc(0, &desc) != 1) {
        return 1;
    }
    printf("%d %s %.2f\n", (int)count, desc.name, GetSourceData(0));
    return 0;
}
