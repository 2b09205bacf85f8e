# Configures the project for real with another valid deployment file and checks that the generated
# header carries that file's values and that the codec built with it writes another text than the
# sample program of the calling build (SAMPLE); then configures with a broken file and expects
# configure to stop.
#   cmake -DSOURCE_DIR=<repo> -DALT=<deployment.json> -DWORK=<scratch dir> -DGENERATOR=<gen>
#         -DC_COMPILER=<cc> -DCXX_COMPILER=<c++> -DBUILD_TYPE=<type> -DSAMPLE=<talvex_b64_sample>
#         -P configure_deployment.cmake
cmake_minimum_required(VERSION 3.22)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(configure_with deployment dir rc_var err_var)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${dir}" -G "${GENERATOR}"
            "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
            "-DTALVEX_DEPLOYMENT=${deployment}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
            -DTALVEX_BUILD_TESTS=ON -DTALVEX_BUILD_JNI_TESTS=OFF -DTALVEX_BUILD_PEER=OFF
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${err_var} "${out}${err}" PARENT_SCOPE)
endfunction()

configure_with("${ALT}" "${WORK}/alt" rc log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure with ${ALT} failed:\n${log}")
endif()
file(READ "${ALT}" json)
file(READ "${WORK}/alt/generated/talvex_deployment.h" header)
string(JSON alphabet GET "${json}" b64 alphabet)
string(JSON scramble GET "${json}" b64 scramble)
string(JSON seal GET "${json}" rsa seal_modulus)
string(SUBSTRING "${seal}" 2 2 seal_first)
string(TOLOWER "${scramble}" scramble)
string(TOLOWER "${seal_first}" seal_first)
foreach(want
    "#define TALVEX_B64_ALPHABET \"${alphabet}\""
    "#define TALVEX_B64_SCRAMBLE ${scramble}u"
    "#define TALVEX_RSA_SEAL_MODULUS_BYTES \\\n0x${seal_first},")
  string(FIND "${header}" "${want}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the header generated from ${ALT} lacks: ${want}\n${header}")
  endif()
endforeach()
message(STATUS "configure with ${ALT}: header carries its values")

# The same sample program, built with the other deployment.
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/alt" --target talvex_b64_sample
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the sample with ${ALT} failed:\n${out}${err}")
endif()
file(GLOB_RECURSE alt_sample "${WORK}/alt/tests/build/talvex_b64_sample")
execute_process(COMMAND "${SAMPLE}" RESULT_VARIABLE rc_here OUTPUT_VARIABLE text_here ERROR_VARIABLE err_here)
execute_process(COMMAND ${alt_sample} RESULT_VARIABLE rc_alt OUTPUT_VARIABLE text_alt ERROR_VARIABLE err_alt)
if(NOT rc_here EQUAL 0 OR NOT rc_alt EQUAL 0 OR text_here STREQUAL "" OR text_alt STREQUAL "")
  message(FATAL_ERROR "the sample failed: this build ${rc_here} ${err_here}, other deployment ${rc_alt} ${err_alt}")
endif()
string(STRIP "${text_here}" text_here)
string(STRIP "${text_alt}" text_alt)
message(STATUS "sample text, this deployment:  ${text_here}")
message(STATUS "sample text, ${ALT}: ${text_alt}")
if(text_here STREQUAL text_alt)
  message(FATAL_ERROR "the codec writes the same text under both deployments")
endif()

string(JSON broken SET "${json}" aes_wrap_v1 offset [["0x100"]])
file(WRITE "${WORK}/broken.json" "${broken}")
configure_with("${WORK}/broken.json" "${WORK}/broken" rc log)
string(REGEX REPLACE "[ \t]*\n[ \t]*" " " log "${log}")
string(FIND "${log}" "deployment ${WORK}/broken.json: aes_wrap_v1.offset:" at)
if(rc EQUAL 0 OR at LESS 0)
  message(FATAL_ERROR "configure with a broken deployment file did not stop as expected:\n${log}")
endif()
message(STATUS "configure with a broken file: stopped, naming the file and the field")
