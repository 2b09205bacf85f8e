# Runs the deployment check over a table of broken files made from a good one; each must be refused
# with a message naming the file and the field. The good file itself must pass. With PEER_CHECK (a
# program that reads one deployment file as the peer does: exit 0, or 1 and its refusal on standard
# error), every case runs through the peer's reader as well, which must answer the same: the two
# readers take exactly the same files.
#   cmake -DSOURCE_DIR=<repo> -DGOOD=<deployment.json> -DWORK=<scratch dir> [-DPEER_CHECK=<program>]
#         -P deployment_cases.cmake
cmake_minimum_required(VERSION 3.22)
set(check "${SOURCE_DIR}/cmake/CheckDeployment.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(READ "${GOOD}" good)

string(JSON alphabet GET "${good}" b64 alphabet)
string(JSON seal GET "${good}" rsa seal_modulus)
string(JSON open GET "${good}" rsa open_modulus)
string(SUBSTRING "${alphabet}" 0 63 alphabet63)
string(SUBSTRING "${alphabet}" 0 1 first_symbol)
string(SUBSTRING "${alphabet}" 1 63 alphabet_tail)
string(SUBSTRING "${seal}" 0 257 seal255)
string(SUBSTRING "${seal}" 3 -1 seal_low)
string(SUBSTRING "${open}" 0 257 open_high)
string(SUBSTRING "${open}" 257 1 open_last)
string(TOLOWER "${open_last}" open_last)
# Clears the lowest bit of the last digit: an even modulus.
set(evens 0 0 2 2 4 4 6 6 8 8 a a c c e e)
string(FIND "0123456789abcdef" "${open_last}" digit)
list(GET evens ${digit} even_last)
if(even_last STREQUAL open_last)
  message(FATAL_ERROR "the good open_modulus in ${GOOD} is even")
endif()
set(open_even "${open_high}${even_last}")

set(failures 0)
set(count 0)

# Runs `reader` (configure or peer) on `file`; sets rc and the message, flattened to one line.
function(run_reader reader file name)
  if(reader STREQUAL "configure")
    execute_process(
      COMMAND "${CMAKE_COMMAND}" "-DTALVEX_DEPLOYMENT=${file}" "-DOUT=${WORK}/${name}.h" -P "${check}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  else()
    execute_process(COMMAND "${PEER_CHECK}" "${file}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  endif()
  string(REGEX REPLACE "[ \t]*\n[ \t]*" " " flat "${err}")
  set(rc "${rc}" PARENT_SCOPE)
  set(flat "${flat}" PARENT_SCOPE)
endfunction()

set(readers configure)
if(PEER_CHECK)
  list(APPEND readers peer)
endif()

# Runs every reader on the case file `file` and expects a refusal naming `field`, with `words`
# somewhere in the message.
function(expect_file_refused name file field words)
  set(head "deployment ${file}: ${field}: ")
  foreach(reader IN LISTS readers)
    run_reader(${reader} "${file}" "${name}")
    string(FIND "${flat}" "${head}" at)
    string(FIND "${flat}" "${words}" at_words)
    math(EXPR count "${count} + 1")
    if(rc EQUAL 0)
      message(SEND_ERROR "${name}: ${reader} accepted it, expected a refusal of ${field}")
    elseif(at LESS 0 OR at_words LESS 0)
      message(SEND_ERROR "${name}: ${reader}: expected \"${head}...${words}...\", got: ${flat}")
    else()
      message(STATUS "${name}: ${reader} refused it (${field})")
      continue()
    endif()
    math(EXPR failures "${failures} + 1")
  endforeach()
  set(count ${count} PARENT_SCOPE)
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# Writes `text` as case `name` and expects every reader to refuse it (expect_file_refused).
function(expect_refused name text field words)
  set(file "${WORK}/${name}.json")
  file(WRITE "${file}" "${text}")
  expect_file_refused("${name}" "${file}" "${field}" "${words}")
  set(count ${count} PARENT_SCOPE)
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# Writes `text` as case `name` and expects every reader to accept it.
function(expect_accepted name text)
  set(file "${WORK}/${name}.json")
  file(WRITE "${file}" "${text}")
  foreach(reader IN LISTS readers)
    run_reader(${reader} "${file}" "${name}")
    math(EXPR count "${count} + 1")
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${name}: ${reader} refused it: ${flat}")
      math(EXPR failures "${failures} + 1")
    else()
      message(STATUS "${name}: ${reader} accepted it")
    endif()
  endforeach()
  set(count ${count} PARENT_SCOPE)
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# Writes the good file with `bytes` (printf(1) escapes, so that a zero byte can be written) before
# or after it, and expects every reader to refuse it.
function(expect_bytes_refused name where bytes field words)
  set(file "${WORK}/${name}.json")
  if(where STREQUAL "after")
    set(script "cat \"$1\"; printf '${bytes}'")
  else()
    set(script "printf '${bytes}'; cat \"$1\"")
  endif()
  execute_process(COMMAND sh -c "${script}" sh "${GOOD}" OUTPUT_FILE "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: cannot write the case file")
  endif()
  expect_file_refused("${name}" "${file}" "${field}" "${words}")
  set(count ${count} PARENT_SCOPE)
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# Same, with the good file changed by string(JSON SET) at the path given after `value`.
function(expect_set_refused name field words value)
  string(JSON text SET "${good}" ${ARGN} "${value}")
  expect_refused("${name}" "${text}" "${field}" "${words}")
  set(count ${count} PARENT_SCOPE)
  set(failures ${failures} PARENT_SCOPE)
endfunction()

function(expect_removed_refused name field words)
  string(JSON text REMOVE "${good}" ${ARGN})
  expect_refused("${name}" "${text}" "${field}" "${words}")
  set(count ${count} PARENT_SCOPE)
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# The good file passes, read from a path that would close a C comment and add a line of code:
# nothing of the path reaches the header.
set(odd_dir "${WORK}/odd */\nint talvex_injected = 1;\n/* dir")
file(MAKE_DIRECTORY "${odd_dir}")
file(COPY_FILE "${GOOD}" "${odd_dir}/deployment.json")
execute_process(
  COMMAND "${CMAKE_COMMAND}" "-DTALVEX_DEPLOYMENT=${odd_dir}/deployment.json" "-DOUT=${WORK}/good.h"
          -P "${check}"
  RESULT_VARIABLE rc ERROR_VARIABLE err)
file(READ "${WORK}/good.h" header)
string(FIND "${header}" "#define TALVEX_B64_ALPHABET \"${alphabet}\"" at)
if(NOT rc EQUAL 0 OR at LESS 0)
  message(FATAL_ERROR "the good file ${GOOD} was not accepted: ${err}")
endif()
string(FIND "${header}" "talvex_injected" at)
if(at GREATER_EQUAL 0)
  message(FATAL_ERROR "the deployment file's path reached the generated header:\n${header}")
endif()

# Without OUT the check writes nothing, here or in the folder it runs in.
file(MAKE_DIRECTORY "${WORK}/no_out")
execute_process(
  COMMAND "${CMAKE_COMMAND}" "-DTALVEX_DEPLOYMENT=${GOOD}" -P "${check}"
  WORKING_DIRECTORY "${WORK}/no_out" RESULT_VARIABLE rc ERROR_VARIABLE err)
file(GLOB written "${WORK}/no_out/*")
if(NOT rc EQUAL 0 OR written)
  message(FATAL_ERROR "the check without OUT failed or wrote files (${written}): ${err}")
endif()

# The good file, read by the peer too.
if(PEER_CHECK)
  expect_accepted(good "${good}")
endif()

# Not JSON, or JSON that CMake's lenient reader would take.
string(SUBSTRING "${good}" 0 60 truncated)
expect_refused(truncated "${truncated}" "(file)" "not well-formed JSON")
expect_refused(text_after "${good}\n{}\n" "(file)" "not well-formed JSON")
expect_refused(comment "// deployment\n${good}" "(file)" "not well-formed JSON")
string(REGEX REPLACE "\"0x([0-9a-fA-F]+)\" *}" "\"0x\\1\", }" trailing_comma "${good}")
expect_refused(trailing_comma "${trailing_comma}" "(file)" "not well-formed JSON")
expect_refused(array "[]" "(file)" "one JSON object")
string(REPLACE "\"offset\":" "\"offset\": \"0x01\", \"offset\":" twice "${good}")
expect_refused(member_twice "${twice}" "aes_wrap_v1.offset" "more than once")
# The same name spelt with an escape is the same member; CMake's reader would keep the second.
string(REPLACE "\"multiplier\":" "\"multiplier\": \"0x0001\", \"multipl\\u0069er\":"
  escaped_twice "${good}")
expect_refused(member_twice_escaped "${escaped_twice}" "aes_wrap_v1.multiplier" "more than once")
string(REPLACE "\"b64\":" "\"\\u0062\\u0036\\u0034\": {}, \"b64\":" group_twice_escaped "${good}")
expect_refused(group_twice_escaped "${group_twice_escaped}" "b64" "more than once")

# A zero byte ends the text for some JSON readers, and some skip a byte-order mark: here each is
# what it is, a byte that is not JSON.
expect_bytes_refused(zero_after after "\\000 not JSON {{{" "(file)" "not well-formed JSON")
expect_bytes_refused(zero_before before "\\000" "(file)" "not well-formed JSON")
expect_bytes_refused(byte_order_mark before "\\357\\273\\277" "(file)" "not well-formed JSON")

# The size limit is 4096 bytes, the whole file counted: white space up to it is taken, one byte
# more is refused.
string(LENGTH "${good}" good_size)
math(EXPR pad "4096 - ${good_size}")
string(REPEAT " " ${pad} spaces)
expect_accepted(size_4096 "${good}${spaces}")
expect_refused(size_4097 "${good}${spaces} " "(file)" "larger than 4096 bytes")
# Two levels of nesting, also in arrays where the shape has none.
expect_set_refused(nested_array "(file)" "nested deeper" [=[["0x1"]]=] aes_wrap_v1 offset)

# Files that would make the scanner or CMake's reader crash or crawl are refused before either
# reads them: a value of 40,000 characters, and 1,000 nested arrays.
string(REPEAT "A" 40000 long_value)
expect_set_refused(huge_file "(file)" "larger than" "\"${long_value}\"" b64 alphabet)
string(REPEAT "[" 1000 open_brackets)
string(REPEAT "]" 1000 close_brackets)
string(REPLACE "\"${alphabet}\"" "${open_brackets}${close_brackets}" deep_nesting "${good}")
expect_refused(deep_nesting "${deep_nesting}" "(file)" "nested deeper")
expect_set_refused(nested_object "(file)" "nested deeper" [[{"x": "0x1"}]] rsa seal_modulus)
# A long value that fits the size limit is read and refused as usual.
string(REPEAT "A" 3000 long_value)
expect_set_refused(long_alphabet b64.alphabet "64 symbols" "\"${long_value}\"" b64 alphabet)

# Shape: missing, unknown and mistyped members.
expect_removed_refused(missing_group rsa "missing" rsa)
expect_removed_refused(missing_field aes_wrap_v2.step "missing" aes_wrap_v2 step)
expect_set_refused(unknown_field b64.padding "unknown field" [["0x1"]] b64 padding)
expect_set_refused(unknown_group comment "unknown field" [["x"]] comment)
expect_set_refused(group_not_object b64 "must be an object" [["x"]] b64)
expect_set_refused(number_not_string aes_wrap_v1.offset "must be a string" 7 aes_wrap_v1 offset)

# Widths and hexadecimal form.
expect_set_refused(no_prefix aes_wrap_v2.start "0x" [["a3"]] aes_wrap_v2 start)
expect_set_refused(not_hex aes_wrap_v2.start "0x" [["0xg3"]] aes_wrap_v2 start)
expect_set_refused(multiplier_17_bits aes_wrap_v1.multiplier "16 bits" [["0x1ffff"]] aes_wrap_v1 multiplier)
expect_set_refused(v2_multiplier_17_bits aes_wrap_v2.multiplier "16 bits" [["0x10000"]] aes_wrap_v2 multiplier)
expect_set_refused(offset_9_bits aes_wrap_v1.offset "8 bits" [["0x100"]] aes_wrap_v1 offset)
expect_set_refused(step_9_bits aes_wrap_v2.step "8 bits" [["0x1ff"]] aes_wrap_v2 step)
expect_set_refused(scramble_33_bits b64.scramble "32 bits" [["0x100000000"]] b64 scramble)

# Alphabet.
expect_set_refused(alphabet_63 b64.alphabet "64 symbols" "\"${alphabet63}\"" b64 alphabet)
expect_set_refused(alphabet_65 b64.alphabet "64 symbols" "\"${alphabet}${first_symbol}\"" b64 alphabet)
expect_set_refused(alphabet_duplicate b64.alphabet "more than once"
  "\"${first_symbol}${alphabet63}\"" b64 alphabet)
expect_set_refused(alphabet_plus b64.alphabet "not one of" "\"+${alphabet_tail}\"" b64 alphabet)
expect_set_refused(alphabet_slash b64.alphabet "not one of" "\"/${alphabet_tail}\"" b64 alphabet)

# Moduli.
expect_set_refused(modulus_255_digits rsa.seal_modulus "256" "\"${seal255}\"" rsa seal_modulus)
expect_set_refused(modulus_257_digits rsa.seal_modulus "256" "\"${seal}0\"" rsa seal_modulus)
expect_set_refused(modulus_even rsa.open_modulus "odd" "\"${open_even}\"" rsa open_modulus)
expect_set_refused(modulus_top_bit_clear rsa.seal_modulus "top bit" "\"0x7${seal_low}\"" rsa seal_modulus)

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${count} readings of deployment files went otherwise than expected")
endif()
message(STATUS "all ${count} readings of deployment files as expected")
