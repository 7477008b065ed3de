// Module-wide state written at process attach and read by the exports.
#pragma once

#include <windows.h>

#include "block/shared_memory_manager.h"
#include "catalog/source_catalog.h"

namespace hwsensors {

extern SharedMemoryManager* manager;
extern HMODULE moduleHandle;
extern SourceCatalog catalog;

}  // namespace hwsensors
