# What users get (an optimized build without sanitizers: the release presets,
# scripts/package) is compiled and linked with Debian's hardening, as a
# Debian package is built: the flags dpkg-buildflags gives with every
# hardening feature on (fortified functions, the stack protector, format
# checks, read-only relocations bound at load), read from it at configure
# time. Its optimization and debug flags are left out: the build type sets
# those, and the package is stripped (cmake/Package.cmake). A machine without
# dpkg-buildflags builds without them, unless they are asked for by name.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
set(quorvel_hardening_default OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND QUORVEL_SANITIZE STREQUAL "")
  if(DPKG_BUILDFLAGS)
    set(quorvel_hardening_default ON)
  elseif(NOT DEFINED CACHE{QUORVEL_HARDENING})
    message(WARNING "No dpkg-buildflags (package dpkg-dev): built without Debian's hardening flags")
  endif()
endif()
option(QUORVEL_HARDENING "Compile and link with Debian's hardening flags (dpkg-buildflags)" ${quorvel_hardening_default})

if(QUORVEL_HARDENING)
  if(NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "QUORVEL_HARDENING needs dpkg-buildflags (package dpkg-dev; scripts/install-deps)")
  endif()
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
