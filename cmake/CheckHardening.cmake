# Fails when cmake/Hardening.cmake does not follow a tree as it is configured
# again: the hardening must come and go with the build type and the
# sanitizers unless it was named, and a named value must hold. It configures
# the fixture tests/hardening/fixture (Hardening.cmake alone, no compiler)
# row after row in one scratch tree, as a user switches a tree, and reads
# what the fixture got and what the cache tells its readers
# (tests/install/check-release-install reads QUORVEL_HARDENED). A second
# tree is configured where dpkg-buildflags cannot be found.
# Usage: cmake -DROOT=<source root> [-DWORK=<scratch folder>] -P CheckHardening.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT WORK)
  set(WORK ${CMAKE_CURRENT_BINARY_DIR}/hardening)
endif()
set(fixture ${CMAKE_CURRENT_LIST_DIR}/../tests/hardening/fixture)
find_program(ninja NAMES ninja ninja-build REQUIRED)
find_program(dpkg_buildflags dpkg-buildflags)
file(REMOVE_RECURSE ${WORK})

# <what> | <arguments of this configure> | hardened, plain or refused | <regex the output must match>
set(switched_tree
  "an optimized build                  | -DCMAKE_BUILD_TYPE=Release                            | hardened |"
  "switched to sanitizers              | -DQUORVEL_SANITIZE=address,undefined                  | plain    |"
  "switched back                       | -DQUORVEL_SANITIZE=                                   | hardened |"
  "switched to Debug                   | -DCMAKE_BUILD_TYPE=Debug                              | plain    |"
  "OFF named, back in Release          | -DCMAKE_BUILD_TYPE=Release -DQUORVEL_HARDENING=OFF    | plain    |"
  "configured again, OFF not named     |                                                       | plain    |"
  "no longer named                     | -UQUORVEL_HARDENING                                   | hardened |"
  "ON named with sanitizers            | -DQUORVEL_HARDENING=ON -DQUORVEL_SANITIZE=address,undefined | refused | does not go with QUORVEL_SANITIZE=address,undefined"
  "a true value named, in Debug        | -DQUORVEL_SANITIZE= -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_HARDENING=yes | hardened |"
  "configured again, still named       |                                                       | hardened |"
  "no longer named, release in lower case | -UQUORVEL_HARDENING -DCMAKE_BUILD_TYPE=release     | hardened |"
  "RELEASE in capitals                 | -DCMAKE_BUILD_TYPE=RELEASE                            | hardened |")
set(no_dpkg_buildflags_tree
  "an optimized build                  | -DCMAKE_BUILD_TYPE=Release                            | plain    | No dpkg-buildflags"
  "ON named                            | -DQUORVEL_HARDENING=ON                                | refused  | needs dpkg-buildflags")

set(failures "")
function(configure_rows tree first_arguments)
  set(row_failures "")
  foreach(row IN LISTS ARGN)
    string(REPLACE "|" ";" cells "${row}")
    list(TRANSFORM cells STRIP)
    list(GET cells 0 what)
    list(GET cells 1 arguments)
    list(GET cells 2 expected)
    list(LENGTH cells count)
    set(wanted_output "")
    if(count GREATER 3)
      list(GET cells 3 wanted_output)
    endif()
    separate_arguments(arguments UNIX_COMMAND "${arguments}")
    file(REMOVE ${WORK}/${tree}/options.txt)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -S ${fixture} -B ${WORK}/${tree} -G Ninja -DQUORVEL_ROOT=${ROOT}
              ${first_arguments} ${arguments}
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(first_arguments "")

    set(got "nothing written")
    if(NOT result EQUAL 0)
      set(got refused)
    elseif(EXISTS ${WORK}/${tree}/options.txt)
      file(READ ${WORK}/${tree}/options.txt options)
      # What the install test reads.
      file(STRINGS ${WORK}/${tree}/CMakeCache.txt shown REGEX "^QUORVEL_HARDENED:[A-Z]*=")
      string(REGEX REPLACE "^[^=]*=" "" shown "${shown}")
      if(options MATCHES "-D_FORTIFY_SOURCE=[1-9]" AND options MATCHES "-Wl,-z,now" AND shown STREQUAL "ON")
        set(got hardened)
      elseif(NOT options MATCHES "_FORTIFY_SOURCE|-z,now" AND shown STREQUAL "OFF")
        set(got plain)
      else()
        string(REGEX REPLACE "[;\n]+" " " options "${options}")
        set(got "half of it (${options}the cache showing QUORVEL_HARDENED=${shown})")
      endif()
    endif()
    string(REPLACE ";" " " arguments "${arguments}")
    if(NOT got STREQUAL expected)
      set(failure "${tree}, ${what} (${arguments}): expected ${expected}, got ${got}")
      # Why it was refused, or what went on when it was not.
      if(got STREQUAL "refused" OR expected STREQUAL "refused")
        string(REGEX REPLACE "[;\n]+" "\n    " output "${output}")
        string(APPEND failure "\n    ${output}")
      endif()
      list(APPEND row_failures "${failure}")
    elseif(NOT wanted_output STREQUAL "" AND NOT output MATCHES "${wanted_output}")
      list(APPEND row_failures "${tree}, ${what}: ${expected} without \"${wanted_output}\" in\n    ${output}")
    endif()
  endforeach()
  set(failures ${failures} ${row_failures} PARENT_SCOPE)
endfunction()

# No find paths: dpkg-buildflags is not found, nor is anything else.
configure_rows(no-dpkg-buildflags
  "-DCMAKE_MAKE_PROGRAM=${ninja};-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF;-DCMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH=OFF;-DCMAKE_FIND_USE_CMAKE_ENVIRONMENT_PATH=OFF;-DCMAKE_FIND_USE_CMAKE_PATH=OFF"
  ${no_dpkg_buildflags_tree})
if(dpkg_buildflags)
  configure_rows(switched "" ${switched_tree})
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The hardening does not follow the tree:\n  ${text}")
endif()
if(NOT dpkg_buildflags)
  message(STATUS "Skipped the hardened rows: no dpkg-buildflags here (package dpkg-dev)")
endif()
