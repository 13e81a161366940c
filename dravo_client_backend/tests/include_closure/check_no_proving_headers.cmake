# Fails when one of HEADERS, preprocessed on its own with the backend's include directories, opens a
# header matching FORBIDDEN (the circuit and Groth16 headers): the PCDT API names the proving types
# only by declaration, so its callers are not compiled against the circuits.
#
#   cmake -DCXX=<compiler> -DSTD=<standard flag> -DINCLUDES=<dir|dir|...> -DHEADERS=<hpp|hpp|...>
#         -DFORBIDDEN=<regex> -P check_no_proving_headers.cmake
foreach(var CXX STD INCLUDES HEADERS FORBIDDEN)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

string(REPLACE "|" ";" include_dirs "${INCLUDES}")
string(REPLACE "|" ";" headers "${HEADERS}")
set(flags ${STD})
foreach(dir IN LISTS include_dirs)
  list(APPEND flags "-I${dir}")
endforeach()

set(failed FALSE)
foreach(header IN LISTS headers)
  execute_process(COMMAND ${CXX} ${flags} -x c++ -E -H -o /dev/null ${header}
                  RESULT_VARIABLE rc ERROR_VARIABLE trace OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${header} does not preprocess on its own:\n${trace}")
  endif()
  # -H prints one line per opened header, its depth as leading dots; an empty trace means the listing
  # was not produced and the check would prove nothing.
  string(REGEX MATCHALL "(^|\n)\\.+ [^\n]*" opened "${trace}")
  list(LENGTH opened count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${header}: the compiler listed no included headers")
  endif()
  set(bad "")
  foreach(line IN LISTS opened)
    string(STRIP "${line}" line)
    if(line MATCHES "${FORBIDDEN}")
      list(APPEND bad "${line}")
    endif()
  endforeach()
  if(bad)
    # Indented lines are printed as they are; a long path in the lead line would be wrapped.
    list(JOIN bad "\n  " bad_text)
    message(SEND_ERROR "proving-system headers opened:\n  by ${header}\n  ${bad_text}")
    set(failed TRUE)
  else()
    message(STATUS "${header}: ${count} headers, none forbidden")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "proving-system headers reached through the headers above")
endif()
