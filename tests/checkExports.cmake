# Fails unless the library's dynamic symbol table defines exactly EXPECTED
# and its whole symbol table holds none of the functions that only the tests
# and the benchmark use (reference loops, worked-example scans, the triple
# search, the allocation seam).
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ ]+)$")
    set(name "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "@.*$" "" name "${name}")
    list(APPEND found "${name}")
  endif()
endforeach()
list(SORT found)
set(expected ${EXPECTED})
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  found:    ${found}")
endif()

execute_process(COMMAND nm -C ${LIBRARY} OUTPUT_VARIABLE all RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
if(all MATCHES "no symbols")
  message(FATAL_ERROR "${LIBRARY} is stripped: the test-only check needs its symbol table")
endif()
string(REGEX MATCHALL "[A-Za-z_:]*(Reference|findInkedPixels|maskSpanEdges|findTriple|allocSeam)[A-Za-z_]*"
       testOnly "${all}")
if(testOnly)
  list(REMOVE_DUPLICATES testOnly)
  message(FATAL_ERROR "the shipped library holds test-only functions: ${testOnly}")
endif()
message(STATUS "exports: ${found}")
