# Installs the build's components into fresh prefixes and checks what they hold: the library
# component exactly LIBDIR/LIB, stripped of its symbol table and debug sections, with its natives
# still exported; with -DJAR=NAME, the java component exactly share/java/NAME.
#   cmake -DBUILD_DIR=build -DWORK=dir -DLIB=libx.so -DLIBDIR=lib -DREADELF=readelf -DNM=nm
#         [-DJAR=x.jar] -P check_install.cmake
cmake_minimum_required(VERSION 3.22)

# install_component(NAME EXPECTED): installs NAME with --strip and fails unless it holds EXPECTED.
function(install_component name expected)
  set(prefix "${WORK}/${name}")
  file(REMOVE_RECURSE "${prefix}")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                          --strip --component "${name}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install of component ${name} failed: ${out}${err}")
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${prefix}" "${prefix}/*")
  if(NOT files STREQUAL expected)
    message(FATAL_ERROR "component ${name} installed [${files}], expected [${expected}]")
  endif()
  message(STATUS "component ${name}: ${files}")
endfunction()

install_component(library "${LIBDIR}/${LIB}")
set(lib "${WORK}/library/${LIBDIR}/${LIB}")
execute_process(COMMAND "${READELF}" -SW "${lib}" OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT sections MATCHES "[.]dynsym")
  message(FATAL_ERROR "${READELF} could not read the sections of ${lib}")
endif()
if(sections MATCHES "[.](symtab|debug_[a-z]+) ")
  message(FATAL_ERROR "${lib} is not stripped: it has a .${CMAKE_MATCH_1} section")
endif()
execute_process(COMMAND "${NM}" -D --defined-only "${lib}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT symbols MATCHES " JNI_OnLoad\n")
  message(FATAL_ERROR "${lib} does not export JNI_OnLoad after stripping")
endif()

if(JAR)
  install_component(java "share/java/${JAR}")
endif()
