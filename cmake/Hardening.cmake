# What users get (an optimized build without sanitizers: the release presets,
# scripts/package) is compiled and linked with Debian's hardening, as a
# Debian package is built: the flags dpkg-buildflags gives with every
# hardening feature on (fortified functions, the stack protector, format
# checks, read-only relocations bound at load), read from it at configure
# time. Its optimization and debug flags are left out: the build type sets
# those, and the package is stripped (cmake/Package.cmake).
#
# Worked out again at every configure, so that a tree switched to sanitizers
# or to another build type drops the flags, and takes them again when
# switched back; the cache never holds that default, only a value named with
# -DQUORVEL_HARDENING=ON|OFF, which holds until it is removed
# (-UQUORVEL_HARDENING). ON does not go with sanitizers. A machine without
# dpkg-buildflags builds without the flags, with a warning, unless they are
# named. What the tree got is QUORVEL_HARDENED, which the install test reads.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)

# A tree configured when the option cached its value at the first configure:
# whether it was named then cannot be told, and it is worked out from now on.
get_property(quorvel_hardening_help CACHE QUORVEL_HARDENING PROPERTY HELPSTRING)
if(quorvel_hardening_help STREQUAL "Compile and link with Debian's hardening flags (dpkg-buildflags)")
  if(QUORVEL_HARDENING)
    set(quorvel_hardening_before ON)
  else()
    set(quorvel_hardening_before OFF)
  endif()
  unset(QUORVEL_HARDENING CACHE)
endif()

if(DEFINED CACHE{QUORVEL_HARDENING})
  if(QUORVEL_HARDENING)
    set(quorvel_hardening ON)
  else()
    set(quorvel_hardening OFF)
  endif()
  if(quorvel_hardening AND NOT QUORVEL_SANITIZE STREQUAL "")
    message(FATAL_ERROR
      "QUORVEL_HARDENING=ON does not go with QUORVEL_SANITIZE=${QUORVEL_SANITIZE}: the fortified functions "
      "replace C library calls the sanitizers intercept, so faults they would report go unseen. "
      "Remove it (-UQUORVEL_HARDENING) for a sanitized tree, or remove the sanitizers (-DQUORVEL_SANITIZE=).")
  endif()
  if(quorvel_hardening AND NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "QUORVEL_HARDENING needs dpkg-buildflags (package dpkg-dev; scripts/install-deps)")
  endif()
else()
  set(quorvel_hardening OFF)
  # The build type's case is CMake's own business: "release" gets the Release
  # flags (CMAKE_CXX_FLAGS_RELEASE), so it gets the hardening too.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" quorvel_build_type)
  if(quorvel_build_type STREQUAL "RELEASE" AND QUORVEL_SANITIZE STREQUAL "")
    if(DPKG_BUILDFLAGS)
      set(quorvel_hardening ON)
    else()
      message(WARNING "No dpkg-buildflags (package dpkg-dev): built without Debian's hardening flags")
    endif()
  endif()
endif()
if(DEFINED quorvel_hardening_before AND NOT quorvel_hardening_before STREQUAL quorvel_hardening)
  message(WARNING "QUORVEL_HARDENING=${quorvel_hardening_before}, kept from this tree's first configure, is now "
                  "worked out at each one: ${quorvel_hardening} here. Name it (-DQUORVEL_HARDENING=${quorvel_hardening_before}) to keep it.")
endif()
set(QUORVEL_HARDENED ${quorvel_hardening} CACHE INTERNAL "Built with Debian's hardening flags (dpkg-buildflags)")

if(quorvel_hardening)
  # Run from the sources, so that the file prefix map it gives names them.
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O|g)")
    set(quorvel_deb_${kind} ${flags})
  endforeach()
  string(JOIN " " shown ${quorvel_deb_CPPFLAGS} ${quorvel_deb_CXXFLAGS} ${quorvel_deb_LDFLAGS})
  message(STATUS "Hardening (dpkg-buildflags): ${shown}")
  add_compile_options(${quorvel_deb_CPPFLAGS})
  foreach(flag IN LISTS quorvel_deb_CFLAGS)
    add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
  endforeach()
  foreach(flag IN LISTS quorvel_deb_CXXFLAGS)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
  endforeach()
  add_link_options(${quorvel_deb_LDFLAGS})
endif()
