# Shows that the include-direction check fails where it must: on a scratch copy of src/, each
# case adds one include that runs against the room order and expects the check to refuse the
# copy naming that file and include; an allowed include must pass.
#   cmake -DSRC=<source dir>/src -DCHECK=<include_direction.cmake> -DWORK=<scratch dir> -P include_direction_selftest.cmake
# Cases: file to change | include added | expected to fail (1) or pass (0)
set(cases
  "posterior/results.h|cli/commands.h|1"
  "mat/matfile.h|posterior/results.h|1"
  "jobs/chains.h|cli/args.h|1"
  "driver/run.h|mat/matfile.h|1"
  "model/model.h|path/bridge.h|1"
  "mat/matcheck.h|mex/host_mex.h|1"
  "mex/host_mex.h|mat/matfile.h|0"
  "mex/mex_summary.h|posterior/summary.h|0"
  "mex/mex_chains.h|jobs/chains.h|1"
  "mex/mex_chains.h|cli/args.h|1"
  "posterior/summary.h|mex/mex_summary.h|1"
  "path/segment.h|params/rwmh.h|1"
  "jobs/chains.h|posterior/results.h|0"
  "cli/commands.h|jobs/chains.h|0")
set(failures "")
foreach(c ${cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 include)
  list(GET parts 2 must_fail)
  file(REMOVE_RECURSE "${WORK}")
  file(COPY "${SRC}/" DESTINATION "${WORK}/src")
  if(NOT EXISTS "${WORK}/src/${file}")
    string(APPEND failures "\n  case ${file}: no such file in the copy")
    continue()
  endif()
  file(APPEND "${WORK}/src/${file}" "\n#include \"${include}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK}/src -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(must_fail)
    if(rc EQUAL 0)
      string(APPEND failures "\n  ${file} + ${include}: the check passed, but the include runs upward")
    elseif(NOT err MATCHES "${file}: #include \"${include}\"")
      string(APPEND failures "\n  ${file} + ${include}: the check failed without naming it:\n${err}")
    endif()
  elseif(NOT rc EQUAL 0)
    string(APPEND failures "\n  ${file} + ${include}: the check refused an allowed include:\n${err}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(failures)
  message(FATAL_ERROR "the include-direction check does not catch what it must:${failures}")
endif()
message(STATUS "include direction check: every upward include of the cases refused, allowed ones passed")
