# One warning set for every target of the project.
add_library(swivlet_warnings INTERFACE)
target_compile_options(swivlet_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
option(SWIVLET_WERROR "Treat warnings as errors" ON)
if(SWIVLET_WERROR)
  target_compile_options(swivlet_warnings INTERFACE -Werror)
endif()

# Helper: a project library with its headers found from the repository root.
function(swivlet_library name)
  cmake_parse_arguments(ARG "" "EXPORT_NAME" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:include>)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE $<BUILD_INTERFACE:swivlet_warnings> ${ARG_PRIVATE_LIBS})
  if(ARG_EXPORT_NAME)
    set_target_properties(${name} PROPERTIES EXPORT_NAME ${ARG_EXPORT_NAME})
  endif()
  set_property(GLOBAL APPEND PROPERTY SWIVLET_INSTALLED_TARGETS ${name})
endfunction()
