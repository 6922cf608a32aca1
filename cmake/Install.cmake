include(CMakePackageConfigHelpers)

set(swivlet_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Swivlet)

# Two export sets: the rotation-only library, and what the controls add.
# A program that asks only for the Rotate component needs none of the
# display stack, not even to configure.
foreach(set Rotate Swivlet)
  get_property(targets GLOBAL PROPERTY SWIVLET_EXPORT_${set})
  install(TARGETS ${targets} EXPORT Swivlet${set}Targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(EXPORT Swivlet${set}Targets NAMESPACE Swivlet:: DESTINATION ${swivlet_cmake_dir})
endforeach()

# Every header under src/swivlet is installed, under include/swivlet with
# the same paths, except the internal ones (src/swivlet/CMakeLists.txt).
get_property(internal_headers GLOBAL PROPERTY SWIVLET_INTERNAL_HEADERS)
set(internal_excludes)
foreach(header ${internal_headers})
  string(REPLACE "." "\\." pattern "/swivlet/${header}$")
  list(APPEND internal_excludes REGEX ${pattern} EXCLUDE)
endforeach()
install(DIRECTORY src/swivlet DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" ${internal_excludes})

# The libraries' own dependencies are needed by a consumer's link only when
# they are static.
if(BUILD_SHARED_LIBS)
  set(SWIVLET_STATIC_LIBS OFF)
else()
  set(SWIVLET_STATIC_LIBS ON)
endif()
configure_package_config_file(cmake/SwivletConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/SwivletConfig.cmake
  INSTALL_DESTINATION ${swivlet_cmake_dir})
# A 0.x release may break what the one before offered.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/SwivletConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/SwivletConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/SwivletConfigVersion.cmake
  DESTINATION ${swivlet_cmake_dir})

# pkg-config files. The headers need C++20, so Cflags carries -std=c++20
# (a later -std on the user's command line still wins). The libraries a
# static libswivlet needs are plain requirements, so that a link without
# --static works; for shared libraries they are private ones.
function(swivlet_pkgconfig name description libs requires private_libs)
  set(PC_REQUIRES ${requires})
  set(PC_REQUIRES_PRIVATE "")
  set(PC_LIBS "${libs}")
  set(PC_LIBS_PRIVATE "")
  if(BUILD_SHARED_LIBS)
    set(PC_REQUIRES_PRIVATE ${ARGN})
    set(PC_LIBS_PRIVATE "${private_libs}")
  else()
    list(APPEND PC_REQUIRES ${ARGN})
    string(APPEND PC_LIBS " ${private_libs}")
  endif()
  list(JOIN PC_REQUIRES ", " PC_REQUIRES)
  list(JOIN PC_REQUIRES_PRIVATE ", " PC_REQUIRES_PRIVATE)
  string(STRIP "${PC_LIBS}" PC_LIBS)
  file(RELATIVE_PATH PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCDIR "${PC_PREFIX_FROM_PCDIR}")
  set(PC_NAME ${name})
  set(PC_DESCRIPTION ${description})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/swivlet.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
set(dl_libs "")
foreach(lib ${CMAKE_DL_LIBS})
  string(APPEND dl_libs " -l${lib}")
endforeach()
swivlet_pkgconfig(swivlet-rotate "Turns pictures about their centre (no display needed)"
  "-lswivlet-rotate" "" "" libpng libjpeg libexif freetype2 fontconfig)
swivlet_pkgconfig(swivlet "The TSwivlet control with the controls, forms and the SDL backend"
  "-lswivlet -lswivlet-backend-sdl -lswivlet-backend" "swivlet-rotate" "-pthread${dl_libs}" sdl2)
swivlet_pkgconfig(swivlet-backend-headless "A backend that keeps windows and frames in memory"
  "-lswivlet-backend-headless" "swivlet" "")
