# Run by CPack once the package's files are staged and stripped: removes from
# each binary the sections that only say what built it, as Debian's packaging
# does (lintian's binary-has-unneeded-section).
if(NOT CPACK_OBJCOPY_EXECUTABLE)
  message(FATAL_ERROR "No objcopy to strip the package's binaries with")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND "${CPACK_OBJCOPY_EXECUTABLE}" --remove-section=.comment --remove-section=.note "${file}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
