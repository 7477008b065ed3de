# The platform-neutral parsers of outside input, with what they need: one
# list each, which the Windows build compiles into its libraries and the
# native build of the fuzzers (fuzz/CMakeLists.txt) compiles with libFuzzer
# and the sanitizers.
get_filename_component(HWSENSORS_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The module's: the configuration file's reader and its number grammar.
set(HWSENSORS_MODULE_PARSER_SOURCES
  ${HWSENSORS_ROOT}/src/catalog/number_text.cpp
  ${HWSENSORS_ROOT}/src/catalog/profile_text.cpp)

# The tools': strict numbers, messages' text, CSV and lines, the recording
# format, the argument grammar, alarms, and serve's exposition format and
# request targets.
set(HWSENSORS_TOOL_PARSER_SOURCES
  ${HWSENSORS_ROOT}/tools/common/numbers.cpp
  ${HWSENSORS_ROOT}/tools/common/exact_sum.cpp
  ${HWSENSORS_ROOT}/tools/common/text.cpp
  ${HWSENSORS_ROOT}/tools/common/csv.cpp
  ${HWSENSORS_ROOT}/tools/common/line_splitter.cpp
  ${HWSENSORS_ROOT}/tools/common/recording.cpp
  ${HWSENSORS_ROOT}/tools/common/command_line.cpp
  ${HWSENSORS_ROOT}/tools/common/exit_codes.cpp
  ${HWSENSORS_ROOT}/tools/common/alarm.cpp
  ${HWSENSORS_ROOT}/tools/common/alarm_tracker.cpp
  ${HWSENSORS_ROOT}/tools/common/thresholds.cpp
  ${HWSENSORS_ROOT}/tools/common/exposition.cpp
  ${HWSENSORS_ROOT}/tools/common/request_target.cpp)

# The bounded PE parser of support/.
set(HWSENSORS_PE_PARSER_SOURCES ${HWSENSORS_ROOT}/support/pe/pe_image.cpp)

set(HWSENSORS_PARSER_INCLUDES ${HWSENSORS_ROOT}/src ${HWSENSORS_ROOT}/tools ${HWSENSORS_ROOT}/support
    ${HWSENSORS_ROOT}/include)
