include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

get_property(swivlet_targets GLOBAL PROPERTY SWIVLET_INSTALLED_TARGETS)
install(TARGETS ${swivlet_targets} swivlet_warnings EXPORT SwivletTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY src/swivlet DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(EXPORT SwivletTargets NAMESPACE Swivlet:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Swivlet)
configure_package_config_file(cmake/SwivletConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/SwivletConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Swivlet)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/SwivletConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/SwivletConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/SwivletConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Swivlet)
