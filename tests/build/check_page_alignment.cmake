# Fails unless the shared library is a 64-bit ELF file whose every LOAD segment is aligned for
# 16 KB pages (0x4000) or more.
#   cmake -DREADELF=readelf -DLIB=lib.so -P check_page_alignment.cmake
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND "${READELF}" -hlW "${LIB}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIB}: ${err}")
endif()
if(NOT out MATCHES "Class:[ ]+ELF64")
  message(FATAL_ERROR "${LIB} is not a 64-bit ELF file")
endif()
# LOAD  offset vaddr paddr filesz memsz flags align: the alignment is the last field.
string(REGEX MATCHALL "\n[ ]*LOAD[^\n]*" loads "${out}")
if(NOT loads)
  message(FATAL_ERROR "no LOAD segment read from ${LIB}; readelf output not understood")
endif()
foreach(line IN LISTS loads)
  if(NOT line MATCHES "(0x[0-9a-fA-F]+)[ ]*$")
    message(FATAL_ERROR "no alignment in the program header line: ${line}")
  endif()
  set(align "${CMAKE_MATCH_1}")
  math(EXPR value "${align}")
  if(value LESS 16384)
    message(FATAL_ERROR "${LIB}: a LOAD segment is aligned to ${align}, below 16 KB pages (0x4000)")
  endif()
  message(STATUS "LOAD segment aligned to ${align}")
endforeach()
