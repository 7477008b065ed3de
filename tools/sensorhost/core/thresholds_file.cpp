/*
 * Finds the configuration file that belongs to a module, loads it through the module's own reader,
 * and sorts the outcome into three: no file, an InputError, or a parsed threshold section.
 */
#include "sensorhost/core/thresholds_file.h"

#include <windows.h>

#include "catalog/module_config.h"
#include "common/console.h"
#include "common/text.h"
#include "sensorhost/core/module_loader.h"

namespace sensorhost {

ThresholdsFile ReadThresholdsFile(const std::string& modulePath) {
    ThresholdsFile file;
    file.path = ConfigPathForModule(modulePath);
    const std::wstring wide = hwtools::WideFromUtf8(file.path);
    // The module's own reader: every encoding it reads, the cap it keeps.
    const hwsensors::ModuleConfig config(wide.c_str());
    const DWORD error = config.ReadError();
    // A missing folder counts as a missing file: the caller gets the path with `present` still
    // false, and nothing is thrown.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return file;
    }
    if (error == ERROR_FILE_TOO_LARGE) {
        throw hwtools::InputError{file.path + ": is larger than the module reads (1 MiB): neither the module nor "
                                              "sensorhost reads its settings or thresholds"};
    }
    // Must stay below the tests above, since it would also catch their codes and turn an absent
    // file into an error.
    if (error != 0) {
        throw hwtools::InputError{file.path + ": cannot be read for its [" + hwtools::ThresholdSectionName +
                                  "]: " + hwtools::SystemMessage(error)};
    }
    file.present = true;
    file.section = hwtools::ReadThresholdSection(config.Text(), config.TextLength());
    return file;
}

}  // namespace sensorhost
