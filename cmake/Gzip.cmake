# FILE.gz made beside FILE by the target TARGET, compressed as Debian keeps
# documentation: no name or time in the header, so that each build makes the
# same file.
function(quorvel_gzip target file)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND gzip -9nkf ${file}
    DEPENDS ${file}
    COMMENT "Compressing ${file}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${file}.gz)
endfunction()
