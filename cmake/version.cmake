# Gives a binary a Windows version resource built from the project's version.
#   hwsensors_add_version_resource(target "Description" "file.ext")
function(hwsensors_add_version_resource target description filename)
  set(HWS_DESCRIPTION "${description}")
  set(HWS_FILENAME "${filename}")
  # The resource says what kind of file carries it: one template serves the
  # module and the tools.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(HWS_FILETYPE VFT_DLL)
  elseif(type STREQUAL "EXECUTABLE")
    set(HWS_FILETYPE VFT_APP)
  else()
    message(FATAL_ERROR "${target}: a version resource belongs to a DLL or an EXE, not a ${type}")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
