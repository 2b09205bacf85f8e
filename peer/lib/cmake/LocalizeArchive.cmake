# Turns the static library ARCHIVE into one object in which only the symbols exports.map makes
# global (EXPORTS) stay global; everything else the archive defines (the module, the primitives,
# the C++ templates it instantiated) becomes local to that object, as the version script makes it
# in the shared library. Run after the archive is made:
#   cmake -DARCHIVE=... -DEXPORTS=exports.map -DLINKER=ld -DOBJCOPY=objcopy -DAR=ar -P LocalizeArchive.cmake
# The archive is replaced in one rename, so a failure leaves the archive as the build made it
# (and the build failed).
foreach(_var ARCHIVE EXPORTS LINKER OBJCOPY AR)
  if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
    message(FATAL_ERROR "LocalizeArchive.cmake: set -D${_var}=")
  endif()
endforeach()

# The patterns of the version script's global: list.
file(READ "${EXPORTS}" _map)
if(NOT _map MATCHES "global:([^}]*)local:")
  message(FATAL_ERROR "${EXPORTS}: no global: list before local:")
endif()
string(REGEX REPLACE "[ \t\r\n]" "" _globals "${CMAKE_MATCH_1}")
string(REGEX REPLACE ";$" "" _globals "${_globals}")
if(_globals STREQUAL "")
  message(FATAL_ERROR "${EXPORTS}: the global: list is empty")
endif()
set(_keep "")
foreach(_pattern IN LISTS _globals)
  list(APPEND _keep "--keep-global-symbol=${_pattern}")
endforeach()

set(_dir "${ARCHIVE}.localize")
set(_object "${_dir}/talvex_peer.o")
set(_new "${_dir}/new.a")
file(REMOVE_RECURSE "${_dir}")
file(MAKE_DIRECTORY "${_dir}")
# One relocatable object. Section groups (the one-definition groups of inline functions and
# templates) are resolved among the archive's own objects and dissolved, so that no group can be
# merged with a program's or another library's group of the same name once its symbols are
# local.
execute_process(
  COMMAND "${LINKER}" -r --force-group-allocation -o "${_object}"
          --whole-archive "${ARCHIVE}" --no-whole-archive
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${LINKER} -r on ${ARCHIVE} failed")
endif()
execute_process(COMMAND "${OBJCOPY}" --wildcard --localize-hidden ${_keep} "${_object}"
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${OBJCOPY} on ${_object} failed")
endif()
execute_process(COMMAND "${AR}" qcs "${_new}" "${_object}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${AR} failed on ${_new}")
endif()
file(RENAME "${_new}" "${ARCHIVE}")
file(REMOVE_RECURSE "${_dir}")
