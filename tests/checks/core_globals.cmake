# Fails when the numerical core holds mutable state outside an analysis: an object symbol in a
# writable data section (.data, .bss, thread-local) of the core library.
#
# Allowed: the compiler's references to the personality routine and to the type information
# of caught exceptions (DW.ref.*, set once by the loader), the address sanitizer's one-byte
# one-definition-rule indicators of globals with external linkage (__odr_asan.*, written by its
# runtime, not by the program), and the lock that serialises GSL's reading of its own environment
# globals when analyses start on several threads at once.
#   cmake -DLIB=<path to libmrbridge_core.a> -DOBJDUMP=objdump -P core_globals.cmake
execute_process(COMMAND ${OBJDUMP} -t -C "${LIB}" OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(bad "")
foreach(line ${lines})
  # Object symbols only: "<addr> <flags> O <section>\t<size> <name>".
  if(NOT line MATCHES "^[0-9a-f]+ [^\t]* O ([^\t ]+)\t[0-9a-f]+ (.*)$")
    continue()
  endif()
  set(section "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  if(NOT section MATCHES "^\\.(bss|data|tbss|tdata)" OR section MATCHES "^\\.data\\.rel\\.ro")
    continue()
  endif()
  if(name MATCHES "DW\\.ref\\.(__gxx_personality_v0|_ZTI)" OR name MATCHES "seed_generators\\(.*\\)::gsl_setup"
     OR name MATCHES "^__odr_asan\\.")
    continue()
  endif()
  string(APPEND bad "\n  ${section}: ${name}")
endforeach()
if(bad)
  message(FATAL_ERROR "mutable globals in the core:${bad}")
endif()
message(STATUS "core globals: none besides the GSL set-up lock")
