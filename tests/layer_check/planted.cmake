# Runs the layer check on a clean fixture (must pass), then on a copy with one
# upward include planted (must fail and name the file).
file(REMOVE_RECURSE ${WORK})
file(COPY ${FIXTURE}/ DESTINATION ${WORK})

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -DKNOWN= -P ${CHECK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the clean fixture failed the layer check:\n${out}")
endif()

file(APPEND ${WORK}/util/text.hpp "#include \"lib/shell.hpp\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -DKNOWN= -P ${CHECK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the planted upward include passed the layer check:\n${out}")
endif()
string(FIND "${out}" "util/text.hpp (util) includes \"lib/shell.hpp\" (lib)" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the layer check failed without naming the planted include:\n${out}")
endif()

# A module reaching into the shell is caught the same way.
file(REMOVE_RECURSE ${WORK})
file(COPY ${FIXTURE}/ DESTINATION ${WORK})
file(APPEND ${WORK}/modules/m/m.cpp "#include \"lib/shell.hpp\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -DKNOWN= -P ${CHECK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "a module including the shell passed the layer check:\n${out}")
endif()

# Two modules including each other are caught too.
file(REMOVE_RECURSE ${WORK})
file(COPY ${FIXTURE}/ DESTINATION ${WORK})
file(WRITE ${WORK}/modules/n/n.hpp "#pragma once\n#include \"modules/m/m.hpp\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -DKNOWN= -P ${CHECK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a one-way module include failed the layer check:\n${out}")
endif()
file(APPEND ${WORK}/modules/m/m.cpp "#include \"modules/n/n.hpp\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -DKNOWN= -P ${CHECK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
string(FIND "${out}" "include cycle m -> n -> m: m -> n (modules/m/m.cpp:" at)
if(rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "a module cycle passed the layer check:\n${out}")
endif()

# A longer cycle is caught too, naming every include that closes it, and a
# cycle listed as known passes until it is gone, when its line must go.
file(REMOVE_RECURSE ${WORK})
file(COPY ${FIXTURE}/ DESTINATION ${WORK})
file(WRITE ${WORK}/modules/n/n.hpp "#pragma once\n#include \"modules/o/o.hpp\"\n")
file(WRITE ${WORK}/modules/o/o.hpp "#pragma once\n\n#include \"util/text.hpp\"\n#include \"modules/m/m.hpp\"\n")
file(APPEND ${WORK}/modules/m/m.cpp "#include \"modules/n/n.hpp\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -DKNOWN= -P ${CHECK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
string(FIND "${out}" "o -> m (modules/o/o.hpp:4)" at)
if(rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "a cycle of three modules passed the layer check or lost its lines:\n${out}")
endif()
file(WRITE ${WORK}/known.txt "# today's cycle\nm -> n\nn -> o\no -> m\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -DKNOWN=${WORK}/known.txt -P ${CHECK} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a cycle listed as known failed the layer check:\n${out}")
endif()
file(WRITE ${WORK}/modules/o/o.hpp "#pragma once\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -DKNOWN=${WORK}/known.txt -P ${CHECK} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(FIND "${out}" "\"o -> m\" is listed in" at)
if(rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "a known cycle that is gone kept its line:\n${out}")
endif()
message(STATUS "planted upward includes and module cycles are caught")
