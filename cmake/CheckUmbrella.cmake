# Fails when a header of the library (comm/ and the base under it, base/) is
# missing from the umbrella header, so the application's one include keeps
# reaching everything the library offers.
# Usage: cmake -DCOMM_DIR=<comm> -DBASE_DIR=<base> -P CheckUmbrella.cmake
file(GLOB_RECURSE headers RELATIVE ${COMM_DIR} ${COMM_DIR}/*.h)
file(GLOB_RECURSE base_headers RELATIVE ${BASE_DIR} ${BASE_DIR}/*.h)
list(APPEND headers ${base_headers})
list(REMOVE_ITEM headers ostrelcomm.h)
file(READ ${COMM_DIR}/ostrelcomm.h umbrella)
set(missing "")
foreach(h IN LISTS headers)
  string(FIND "${umbrella}" "#include \"${h}\"" pos)
  if(pos EQUAL -1)
    list(APPEND missing ${h})
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "comm/ostrelcomm.h does not include:\n  ${text}")
endif()
