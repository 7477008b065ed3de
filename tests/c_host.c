/* A host in C that links the module through its import library, the way a
 * host developer uses the shipped header: it must compile as C and load. */
#include <stdio.h>

#include "hwsensors.h"

int main(void) {
    SourceDesc desc;
    const int32_t count = GetSourcesNum();
    if (count < 1 || GetSourceDesc(0, &desc) != 1) {
        return 1;
    }
    printf("%d %s %.2f\n", (int)count, desc.name, GetSourceData(0));
    return 0;
}
