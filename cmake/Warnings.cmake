# One warning set for every target of the project; never installed.
add_library(swivlet_warnings INTERFACE)
target_compile_options(swivlet_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
option(SWIVLET_WERROR "Treat warnings as errors" ON)
if(SWIVLET_WERROR)
  target_compile_options(swivlet_warnings INTERFACE -Werror)
endif()
