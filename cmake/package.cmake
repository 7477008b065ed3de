# Release package: a ZIP with the module, the sample configuration, the tools
# and the user's README.
install(TARGETS hwsensors RUNTIME DESTINATION . LIBRARY DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME hwsensors)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME hwsensors-${PROJECT_VERSION}-${HWSENSORS_ARCH})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
