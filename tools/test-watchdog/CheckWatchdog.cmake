# The watchdog's own test: a program that ends in time passes through with
# its status and output; one that hangs has the stack of each of its threads
# shown, then is ended, and the watchdog with it.
# Usage: cmake -DWATCHDOG=<test-watchdog> -DHUNG=<hung program> -P CheckWatchdog.cmake
execute_process(COMMAND ${WATCHDOG} 60 sh -c "echo through; exit 3"
  OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 3 OR NOT out STREQUAL "through\n")
  message(FATAL_ERROR "A program that ends in time: status ${status}, output '${out}'")
endif()

execute_process(COMMAND ${WATCHDOG} 3 ${HUNG}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
string(APPEND out "${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "A hung program: the watchdog ended with status 0\n${out}")
endif()
foreach(expected "still runs after 3 s" "waitsOnItsOwnThread" "waitsInMain" "ended after")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "A hung program: no '${expected}' in what the watchdog wrote:\n${out}")
  endif()
endforeach()
