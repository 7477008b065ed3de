# Builds the release ZIP into a scratch folder and checks what it holds.
#   cmake -DBUILD_DIR=<tree> -DARCH=<x86|x64> -DCPACK=<cpack> -P check_package.cmake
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
foreach(entry README.txt include/hwsensors.h include/hwsensors_block.h ${ARCH}/hwsensors.def ${ARCH}/libhwsensors.dll.a examples/demo.cfg examples/recording.csv ${ARCH}/hwsensors.dll ${ARCH}/hwsensors.sample.cfg
              ${ARCH}/sensorhost.exe ${ARCH}/sensorfeed.exe)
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
file(REMOVE_RECURSE ${out})
message(STATUS "package holds:\n${listing}")
