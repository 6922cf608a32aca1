# Installs this build into a temporary prefix, and a shared-library (or,
# from a shared build, a static) build of the same sources into another,
# and builds programs outside the project against each, with
# -Wall -Wextra -Werror and the compiler's default standard: CMake
# consumers of Swivlet::Rotate and Swivlet::Swivlet, every installed header
# alone, and the same programs through pkg-config. The rotation-only
# programs and the installed tools must link no display or window-system
# library.
string(TIMESTAMP started "%s")
set(data_dir ${SOURCE_DIR}/tests/data)
set(flags -Wall -Wextra -Werror)
if(SANITIZE)
  list(APPEND flags -fsanitize=${SANITIZE})
endif()
# The libraries a program that only turns pictures must not load.
set(display_libraries "lib(SDL2|X11|X[a-z]+|xcb|wayland|xkbcommon|GL|EGL|decor)[-.]")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Fails unless the program's own NEEDED list and every shared library it
# loads (ldd) are free of display libraries, or, with LOADS_DISPLAY,
# unless it loads one (which shows that the check sees them).
function(check_libraries program label)
  cmake_parse_arguments(ARG "LOADS_DISPLAY" "" "" ${ARGN})
  run("readelf ${label}" readelf -d ${program})
  set(needed "${run_output}")
  run("ldd ${label}" ldd ${program})
  string(REGEX MATCHALL "[^\n]+" lines "${run_output}")
  list(FILTER lines EXCLUDE REGEX "linux-vdso")
  list(LENGTH lines count)
  message(STATUS "${label} loads ${count} shared libraries")
  set(display "")
  foreach(line ${lines})
    if(line MATCHES "${display_libraries}")
      string(STRIP "${line}" line)
      list(APPEND display "${line}")
    endif()
  endforeach()
  if(ARG_LOADS_DISPLAY)
    if(NOT display)
      message(FATAL_ERROR "${label} should load SDL2 but loads:\n${run_output}")
    endif()
  elseif(display OR needed MATCHES "${display_libraries}")
    message(FATAL_ERROR "${label} needs a display library: ${display}\n${needed}")
  endif()
endfunction()

function(consume kind prefix)
  set(work ${WORK_DIR}/${kind})
  file(REMOVE_RECURSE ${work})
  # Neither the warnings target nor its flags leave the project.
  file(GLOB exports ${prefix}/${LIBDIR}/cmake/Swivlet/*.cmake)
  foreach(file ${exports})
    file(READ ${file} text)
    if(text MATCHES "swivlet_warnings|-Werror")
      message(FATAL_ERROR "${file} exports the project's warning flags")
    endif()
  endforeach()

  # Internal headers stay in the source tree; that every installed header
  # compiles alone (the CMake consumer) shows that none needs them.
  string(REPLACE "," ";" internal_headers "${INTERNAL_HEADERS}")
  foreach(header ${internal_headers})
    if(EXISTS ${prefix}/include/swivlet/${header})
      message(FATAL_ERROR "the internal header ${header} is installed")
    endif()
  endforeach()

  # The installed programs run from the prefix (the shared libraries found
  # through their RPATH) and, like rotation-only programs, need no display.
  file(GLOB programs ${prefix}/bin/*)
  foreach(program ${programs})
    get_filename_component(name ${program} NAME)
    run("${kind} ${name} --help" ${program} --help)
    check_libraries(${program} "the ${kind} ${name}")
  endforeach()

  list(JOIN flags " " flag_string)
  run("configuring the ${kind} CMake consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${work}/cmake
    -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${flag_string}"
    "-DCMAKE_EXE_LINKER_FLAGS=${flag_string}")
  run("building the ${kind} CMake consumer" ${CMAKE_COMMAND} --build ${work}/cmake)
  run("the ${kind} CMake rotation consumer" ${work}/cmake/rotate_consumer ${data_dir} ${work})
  message(STATUS "${run_output}")
  run("the ${kind} CMake control consumer" ${work}/cmake/control_consumer)
  message(STATUS "${run_output}")
  check_libraries(${work}/cmake/rotate_consumer "the ${kind} CMake rotation consumer")
  check_libraries(${work}/cmake/control_consumer "the ${kind} CMake control consumer" LOADS_DISPLAY)

  # pkg-config users build with the compiler alone.
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  set(rpath "-Wl,-rpath,${prefix}/${LIBDIR}")
  foreach(program rotate:swivlet-rotate:Rotate control:swivlet-backend-headless:Control)
    string(REPLACE ":" ";" program ${program})
    list(GET program 0 name)
    list(GET program 1 package)
    list(GET program 2 source)
    run("pkg-config ${package}" pkg-config --cflags --libs ${package})
    separate_arguments(package_flags UNIX_COMMAND "${run_output}")
    run("building the ${kind} pkg-config ${name} consumer" ${CXX} ${flags}
      ${SOURCE_DIR}/tests/install/consumer/${source}.cpp -o ${work}/pc_${name} ${package_flags} ${rpath})
  endforeach()
  run("the ${kind} pkg-config rotation consumer" ${work}/pc_rotate ${data_dir} ${work})
  run("the ${kind} pkg-config control consumer" ${work}/pc_control)
  check_libraries(${work}/pc_rotate "the ${kind} pkg-config rotation consumer")
endfunction()

# This build, installed as it is.
if(SHARED)
  set(this_kind shared)
  set(other_kind static)
  set(other_shared OFF)
else()
  set(this_kind static)
  set(other_kind shared)
  set(other_shared ON)
endif()
file(REMOVE_RECURSE ${WORK_DIR}/${this_kind}-prefix)
run("installing this build" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/${this_kind}-prefix)

# The other kind: the libraries and programs of the same sources, without
# tests, benchmarks or fuzz targets, in a build tree kept between runs.
set(other_build ${WORK_DIR}/${other_kind}-build)
run("configuring the ${other_kind} build" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${other_build} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DBUILD_SHARED_LIBS=${other_shared}
  -DSWIVLET_SANITIZE=${SANITIZE} -DSWIVLET_BUILD_TESTS=OFF -DSWIVLET_BUILD_BENCH=OFF -DSWIVLET_BUILD_FUZZ=OFF)
run("building the ${other_kind} build" ${CMAKE_COMMAND} --build ${other_build} --parallel 4)
file(REMOVE_RECURSE ${WORK_DIR}/${other_kind}-prefix)
run("installing the ${other_kind} build" ${CMAKE_COMMAND} --install ${other_build} --prefix ${WORK_DIR}/${other_kind}-prefix)

consume(${this_kind} ${WORK_DIR}/${this_kind}-prefix)
consume(${other_kind} ${WORK_DIR}/${other_kind}-prefix)

string(TIMESTAMP finished "%s")
math(EXPR seconds "${finished} - ${started}")
message(STATUS "install_consumer took ${seconds} s")
