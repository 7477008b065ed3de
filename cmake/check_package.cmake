# Builds the release ZIP into a scratch folder and checks what it holds.
#   cmake -DBUILD_DIR=<tree> -DARCH=<x86|x64> -DCPACK=<cpack> -DCC=<C compiler> -P check_package.cmake
set(out ${BUILD_DIR}/package-check)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CPACK} -G ZIP -B ${out} --config ${BUILD_DIR}/CPackConfig.cmake
                RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${log}")
endif()
file(GLOB zips ${out}/*.zip)
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one ZIP in ${out}, found: ${zips}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zips} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list ${zips}")
endif()
foreach(entry README.txt include/hwsensors.h include/hwsensors_block.h examples/host/host.c ${ARCH}/hwsensors.def ${ARCH}/libhwsensors.dll.a examples/demo.cfg examples/recording.csv
              examples/prometheus/prometheus.yml examples/prometheus/hwsensors.rules.yml
              examples/prometheus/hwsensors.rules.test.yml examples/prometheus/targets/lab.yml
              examples/alertmanager/alertmanager.yml examples/grafana/hwsensors.json examples/grafana/README.txt
              ${ARCH}/hwsensors.dll ${ARCH}/hwsensors.sample.cfg
              ${ARCH}/sensorhost.exe ${ARCH}/sensorhostw.exe ${ARCH}/sensorfeed.exe)
  if(NOT listing MATCHES "/${entry}\n")
    message(FATAL_ERROR "the package lacks ${entry}; it holds:\n${listing}")
  endif()
endforeach()
# A configuration file beside the module in a fresh package would be one the
# user did not write, in the way of "config init".
if(listing MATCHES "/hwsensors\\.cfg\n")
  message(FATAL_ERROR "the package holds a configuration file beside the module:\n${listing}")
endif()
if(listing MATCHES "(test|bench|gtest)[^\n]*\\.(exe|dll|a)\n")
  message(FATAL_ERROR "the package holds build-only files:\n${listing}")
endif()
# The texts that users open in Notepad have Windows line ends, every one.
file(MAKE_DIRECTORY ${out}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${out}/unpacked RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zips}")
endif()
foreach(entry README.txt ${ARCH}/hwsensors.sample.cfg examples/demo.cfg examples/host/host.c examples/prometheus/prometheus.yml
              examples/prometheus/hwsensors.rules.yml examples/prometheus/hwsensors.rules.test.yml
              examples/prometheus/targets/lab.yml examples/alertmanager/alertmanager.yml
              examples/grafana/hwsensors.json examples/grafana/README.txt)
  file(GLOB text ${out}/unpacked/*/${entry})
  # Byte by byte: CMake's string commands would not see the CRs.
  file(READ ${text} hex HEX)
  string(REGEX REPLACE "(..)" "\\1;" bytes "${hex}")
  string(FIND "${bytes}" "0d;0a;" crlf)
  string(REPLACE "0d;0a;" "" bytes "${bytes}")
  string(REGEX MATCH "0[ad];" bare "${bytes}")
  if(crlf EQUAL -1 OR bare)
    message(FATAL_ERROR "${entry} in the package does not end its lines with CR LF")
  endif()
endforeach()
# The example host builds from the package by the line at its top, as a host
# developer types it there, warnings made errors.
file(GLOB example ${out}/unpacked/*/examples/host/host.c)
file(STRINGS ${example} build REGEX "^ \\*   i686-w64-mingw32-gcc ")
if(NOT build MATCHES "i686-w64-mingw32-gcc (.*)$")
  message(FATAL_ERROR "examples/host/host.c names no build line")
endif()
string(STRIP "${CMAKE_MATCH_1}" line)  # and its CR
separate_arguments(flags UNIX_COMMAND "${line}")
get_filename_component(folder ${example} DIRECTORY)
execute_process(COMMAND ${CC} ${flags} -Werror WORKING_DIRECTORY ${folder}
                RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT result EQUAL 0 OR NOT EXISTS ${folder}/host.exe)
  message(FATAL_ERROR "the example host does not build from the package by its own line:\n${log}")
endif()
# The guide is read in Notepad and in an 80-column console (type README.txt).
file(GLOB guide ${out}/unpacked/*/README.txt)
file(STRINGS ${guide} lines ENCODING UTF-8)
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  string(LENGTH "${line}" length)
  if(length GREATER 79)
    message(FATAL_ERROR "README.txt line ${number} is ${length} characters long (at most 79): ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE ${out})
message(STATUS "package holds:\n${listing}")
