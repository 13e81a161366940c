# Compiles the user program under each set of flags a user might build with (sets split by "|", flags in a
# set by spaces) and fails, with the compiler's words, on the first that does not compile.
# -DCXX= -DSTD= -DINCLUDES=a|b -DSOURCE= -DOUT= -DFLAG_SETS=
string(REPLACE "|" ";" include_dirs "${INCLUDES}")
set(include_args "")
foreach(dir IN LISTS include_dirs)
  list(APPEND include_args "-I${dir}")
endforeach()
string(REPLACE "|" ";" flag_sets "${FLAG_SETS}")
set(failed "")
foreach(set IN LISTS flag_sets)
  separate_arguments(flags UNIX_COMMAND "${set}")
  execute_process(COMMAND ${CXX} ${STD} ${flags} ${include_args} -c ${SOURCE} -o ${OUT}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(STATUS "compiles with: ${set}")
  else()
    message("does not compile with: ${set}\n${out}")
    list(APPEND failed "${set}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the public headers do not compile with: ${failed}")
endif()
