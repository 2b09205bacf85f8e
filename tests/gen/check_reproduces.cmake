# Runs each vector generator into WORK and compares each file they write with the committed copy
# in DATA, byte for byte; then runs each with a deployment folder without its keys, where it must
# fail and write nothing.
#   cmake -DGENERATORS=gen1|gen2 -DFILES=a.txt|b.txt -DDATA=tests/data -DDEV=deploy/dev -DWORK=...
#         -P check_reproduces.cmake
string(REPLACE "|" ";" generators "${GENERATORS}")
string(REPLACE "|" ";" files "${FILES}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/out" "${WORK}/no-keys" "${WORK}/refused")
file(COPY "${DEV}/deployment.json" DESTINATION "${WORK}/no-keys")
foreach(gen IN LISTS generators)
  execute_process(COMMAND "${gen}" "${WORK}/out" "${DEV}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${gen} failed: ${rc}")
  endif()
  execute_process(COMMAND "${gen}" "${WORK}/refused" "${WORK}/no-keys" RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  file(GLOB left "${WORK}/refused/*")
  if(rc EQUAL 0 OR left)
    message(FATAL_ERROR "${gen} without the private keys exited ${rc} and left '${left}': it must "
                        "fail and write nothing")
  endif()
endforeach()
foreach(f IN LISTS files)
  if(NOT EXISTS "${WORK}/out/${f}")
    message(FATAL_ERROR "the generators wrote no ${f}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/out/${f}" "${DATA}/${f}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${DATA}/${f} is not what the generators write; regenerate it (build the "
                        "dev preset, then):\n"
                        "  build/dev/tests/gen/talvex_pubkey_vectors tests/data deploy/dev\n"
                        "  build/dev/tests/gen/talvex_envelope_vectors tests/data deploy/dev")
  endif()
endforeach()
message(STATUS "the generators reproduce ${files}")
