# swivlet_form_resource(<target> <form text> [ROOT <dir>])
#
# Compiles form text with formc into a C++ source that embeds the binary
# form data as the resource named after the root's class in upper case, and
# adds that source to <target>. Add it to the executable (or an OBJECT
# library): the resource registers itself while the program starts, and a
# static library would let the linker drop it. Files that the text names
# are read relative to the text and must lie inside ROOT (default: the
# project's source folder); a change to any of them recompiles the form.
function(swivlet_form_resource target source)
  cmake_parse_arguments(ARG "" "ROOT" "" ${ARGN})
  if(NOT ARG_ROOT)
    set(ARG_ROOT ${PROJECT_SOURCE_DIR})
  endif()
  get_filename_component(input ${source} ABSOLUTE)
  get_filename_component(stem ${source} NAME_WE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/formdata/${target}_${stem}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/formdata
    COMMAND swivlet_formc compile ${input} --root ${ARG_ROOT} --cpp ${output} --depfile ${output}.d
    DEPENDS swivlet_formc ${input}
    DEPFILE ${output}.d
    COMMENT "Compiling form data ${source}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  target_link_libraries(${target} PRIVATE swivlet_classes)
endfunction()
