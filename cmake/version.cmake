# Gives a binary a Windows version resource built from the project's version.
#   hwsensors_add_version_resource(target "Description" "file.ext")
function(hwsensors_add_version_resource target description filename)
  set(HWS_DESCRIPTION "${description}")
  set(HWS_FILENAME "${filename}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
