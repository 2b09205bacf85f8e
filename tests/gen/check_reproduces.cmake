# Runs the vector generator into WORK and compares each file it writes with the committed copy
# in DATA, byte for byte.
#   cmake -DGEN=... -DDATA=tests/data -DDEV=deploy/dev -DWORK=... -P check_reproduces.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${GEN}" "${WORK}" "${DEV}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the generator failed: ${rc}")
endif()
set(files mpint_vectors.txt rsa_vectors.txt)
foreach(f IN LISTS files)
  if(NOT EXISTS "${WORK}/${f}")
    message(FATAL_ERROR "the generator wrote no ${f}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/${f}" "${DATA}/${f}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${DATA}/${f} is not what the generator writes; regenerate it:\n"
                        "  build/dev/tests/gen/talvex_pubkey_vectors tests/data deploy/dev")
  endif()
endforeach()
message(STATUS "the generator reproduces ${files}")
