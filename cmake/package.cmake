# Release package: a ZIP with, per architecture, the module, the sample
# configuration (hwsensors.sample.cfg) and the two tools, plus the user's
# README and the header for host developers.
# Hosts that link the exports directly need the import library (MinGW) or the
# export list (MSVC's lib /def makes its .lib from it).
install(TARGETS hwsensors RUNTIME DESTINATION ${HWSENSORS_ARCH} LIBRARY DESTINATION ${HWSENSORS_ARCH}
        ARCHIVE DESTINATION ${HWSENSORS_ARCH})
install(FILES ${PROJECT_SOURCE_DIR}/src/module/hwsensors.def DESTINATION ${HWSENSORS_ARCH})
# The sample ships under a name of its own: a file named hwsensors.cfg beside
# the module would be one that "config init" must add to, and users copy the
# sample into place only when they want it.
#
# The texts that users open in Notepad or copy beside the module ship with
# Windows line ends, whatever the line ends of the checkout they are built
# from: a copy with CR LF is made here, and made again when the source changes.
function(hwsensors_windows_text source name)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${CMAKE_BINARY_DIR}/package-text/${name} "${text}")
endfunction()
hwsensors_windows_text(${PROJECT_SOURCE_DIR}/config/hwsensors.cfg hwsensors.sample.cfg)
hwsensors_windows_text(${PROJECT_SOURCE_DIR}/config/demo.cfg demo.cfg)
hwsensors_windows_text(${PROJECT_SOURCE_DIR}/docs/README.txt README.txt)
install(FILES ${CMAKE_BINARY_DIR}/package-text/hwsensors.sample.cfg DESTINATION ${HWSENSORS_ARCH})
install(FILES ${CMAKE_BINARY_DIR}/package-text/README.txt DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/include/hwsensors.h ${PROJECT_SOURCE_DIR}/include/hwsensors_block.h DESTINATION include)
# What the user's guide's examples use: names for the demo feed's sensors and
# a minute of it recorded by "sensorhost sample --format csv", to replay.
install(FILES ${CMAKE_BINARY_DIR}/package-text/demo.cfg ${PROJECT_SOURCE_DIR}/config/recording.csv DESTINATION examples)
# A complete host in C for host developers, with its build line at its top.
hwsensors_windows_text(${PROJECT_SOURCE_DIR}/examples/host/host.c host/host.c)
install(FILES ${CMAKE_BINARY_DIR}/package-text/host/host.c DESTINATION examples/host)
# Prometheus for a fleet: the scrape configuration, its targets file, the
# alerting rules and their unit tests, laid out as Prometheus reads them
# (paths relative to prometheus.yml).
set(HWSENSORS_PROMETHEUS_FILES prometheus.yml hwsensors.rules.yml hwsensors.rules.test.yml targets/lab.yml)
foreach(file ${HWSENSORS_PROMETHEUS_FILES})
  hwsensors_windows_text(${PROJECT_SOURCE_DIR}/examples/prometheus/${file} prometheus/${file})
  get_filename_component(folder ${file} DIRECTORY)
  install(FILES ${CMAKE_BINARY_DIR}/package-text/prometheus/${file} DESTINATION examples/prometheus/${folder})
endforeach()
# The Alertmanager that delivers those alerts, beside the Prometheus folder.
hwsensors_windows_text(${PROJECT_SOURCE_DIR}/examples/alertmanager/alertmanager.yml alertmanager/alertmanager.yml)
install(FILES ${CMAKE_BINARY_DIR}/package-text/alertmanager/alertmanager.yml DESTINATION examples/alertmanager)
# The Grafana dashboard of that Prometheus, and how to import it.
foreach(file hwsensors.json README.txt)
  hwsensors_windows_text(${PROJECT_SOURCE_DIR}/examples/grafana/${file} grafana/${file})
  install(FILES ${CMAKE_BINARY_DIR}/package-text/grafana/${file} DESTINATION examples/grafana)
endforeach()

# Another build tree (the other architecture's) whose files join this package.
set(HWSENSORS_PACKAGE_ALSO "" CACHE PATH "Build tree of another architecture to include in the package")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME hwsensors)
set(CPACK_PACKAGE_VENDOR "hwsensors project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};hwsensors;ALL;/")
if(HWSENSORS_PACKAGE_ALSO)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${HWSENSORS_PACKAGE_ALSO};hwsensors;ALL;/")
  set(CPACK_PACKAGE_FILE_NAME hwsensors-${PROJECT_VERSION}-windows)
else()
  set(CPACK_PACKAGE_FILE_NAME hwsensors-${PROJECT_VERSION}-windows-${HWSENSORS_ARCH})
endif()
include(CPack)
