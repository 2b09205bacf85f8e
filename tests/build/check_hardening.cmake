# Fails unless the shared library carries the hardening of a shipped build: no text relocations,
# full RELRO (a GNU_RELRO segment and immediate binding), a non-executable stack and the stack
# protector (a call to libc's __stack_chk_fail). _FORTIFY_SOURCE leaves no mark here: the library
# has no libc call whose destination size the compiler knows, so none becomes a checked __*_chk
# call.
#   cmake -DREADELF=readelf -DLIB=lib.so -P check_hardening.cmake
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND "${READELF}" -lW --dynamic --dyn-syms "${LIB}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIB}: ${err}")
endif()

set(missing "")
if(out MATCHES "\\(TEXTREL\\)" OR out MATCHES "\\(FLAGS\\)[^\n]*TEXTREL")
  list(APPEND missing "text relocations (code that is not position-independent)")
endif()
if(NOT out MATCHES "\n[ ]*GNU_RELRO ")
  list(APPEND missing "no GNU_RELRO segment (-z relro)")
endif()
if(NOT out MATCHES "\\((BIND_NOW|FLAGS)\\)[^\n]*(BIND_NOW|NOW)")
  list(APPEND missing "no immediate binding (-z now)")
endif()
if(out MATCHES "\n[ ]*GNU_STACK [^\n]* RWE ")
  list(APPEND missing "executable stack (-z noexecstack)")
elseif(NOT out MATCHES "\n[ ]*GNU_STACK [^\n]* RW? ")
  list(APPEND missing "no GNU_STACK segment")
endif()
if(NOT out MATCHES "UND __stack_chk_fail")
  list(APPEND missing "no stack protector (__stack_chk_fail not called)")
endif()
if(missing)
  list(JOIN missing "; " text)
  message(FATAL_ERROR "${LIB}: ${text}")
endif()
message(STATUS "${LIB}: no text relocations, full RELRO, no executable stack, stack protector")
