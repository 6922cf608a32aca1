# Runs the arrow generator into a fresh directory and fails unless every
# committed arrow is byte-identical to the file drawn now.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${GENERATOR} ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "arrowgen failed (${rc})")
endif()
set(stale)
foreach(n 1 2 3)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
    ${COMMITTED_DIR}/arrow${n}.bmp ${WORK_DIR}/arrow${n}.bmp RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    list(APPEND stale arrow${n}.bmp)
  endif()
endforeach()
if(stale)
  message(FATAL_ERROR "assets/ holds ${stale} that differ from what arrowgen draws now; "
    "regenerate them with: ${GENERATOR} ${COMMITTED_DIR}")
endif()
