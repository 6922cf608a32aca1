# The installed libraries are one per target a user links (Swivlet::Rotate,
# Swivlet::Swivlet, the backends), each made of the objects of its modules,
# so a program needs one library per target and no module order can break
# its link. A module keeps its own target name (swivlet_gdi, ...) as an
# alias of its library for the project's tests, tools and benchmarks.

# An installed library, static or shared as BUILD_SHARED_LIBS says. Its
# modules add their sources with swivlet_module; LIBS are its public
# dependencies on other installed libraries.
function(swivlet_library name)
  cmake_parse_arguments(ARG "" "EXPORT_NAME;OUTPUT_NAME;EXPORT" "LIBS" ${ARGN})
  add_library(${name})
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  # The warning flags as private compile options: nothing of them reaches
  # the exported link interface.
  target_compile_options(${name} PRIVATE $<TARGET_PROPERTY:swivlet_warnings,INTERFACE_COMPILE_OPTIONS>)
  # While the major version is 0 every minor version may break the ABI, so
  # the soname carries both.
  set_target_properties(${name} PROPERTIES
    EXPORT_NAME ${ARG_EXPORT_NAME}
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  add_library(Swivlet::${ARG_EXPORT_NAME} ALIAS ${name})
  set_property(GLOBAL APPEND PROPERTY SWIVLET_EXPORT_${ARG_EXPORT} ${name})
endfunction()

# A module: its sources and private dependencies join LIBRARY, and its name
# links that library.
function(swivlet_module name)
  cmake_parse_arguments(ARG "" "LIBRARY" "SOURCES;PRIVATE_LIBS" ${ARGN})
  target_sources(${ARG_LIBRARY} PRIVATE ${ARG_SOURCES})
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${ARG_LIBRARY} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
  if(NOT name STREQUAL ARG_LIBRARY)
    add_library(${name} ALIAS ${ARG_LIBRARY})
  endif()
endfunction()
