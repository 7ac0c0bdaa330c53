# Fails when a room of src/ includes a room above it.
#
# Rooms from the ground up; a room may include itself and any room of a lower level. numeric
# and model share a level and may include each other; path and params share a level and may
# not. The MEX host stands on the driver. The runner's rooms stand on the driver in their own
# order: mat (input files), posterior (a run's draws and what is judged from them), jobs
# (processes, chains, clusters, studies), and cli (the commands) at the top, which nothing
# includes. No runner room includes mex; mex may include mat and posterior, never jobs or cli.
#   cmake -DSRC=<source dir>/src -P include_direction.cmake
set(level_base 0)
set(level_numeric 1)
set(level_model 1)
set(level_path 2)
set(level_params 2)
set(level_driver 3)
set(level_mex 4)
set(level_mat 4)
set(level_posterior 5)
set(level_jobs 6)
set(level_cli 7)
set(rooms base numeric model path params driver mex mat posterior jobs cli)

file(GLOB_RECURSE files "${SRC}/*.h" "${SRC}/*.cpp")
set(bad "")
foreach(f ${files})
  file(RELATIVE_PATH rel "${SRC}" "${f}")
  string(REGEX MATCH "^[^/]+" room "${rel}")
  if(NOT DEFINED level_${room})
    string(APPEND bad "\n  ${rel}: room '${room}' has no level in this check")
    continue()
  endif()
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX MATCH "\"([^/\"]+)/" _ "${line}")
    set(target "${CMAKE_MATCH_1}")
    if(target STREQUAL "" OR target STREQUAL room)
      continue()
    endif()
    list(FIND rooms "${target}" known)
    if(known EQUAL -1)
      continue()
    endif()
    set(allowed FALSE)
    if(level_${target} LESS level_${room})
      set(allowed TRUE)
    elseif(level_${target} EQUAL level_${room} AND level_${room} EQUAL 1)
      set(allowed TRUE)
    endif()
    # mex and mat share a level but belong to different hosts: no runner room includes mex, and
    # mex stands on the core, reading the runner's files through mat and posterior only (for a
    # call's summary), never jobs or cli.
    if(target STREQUAL "mex" OR room STREQUAL "mex")
      if(NOT (target STREQUAL "mex" AND room STREQUAL "mex") AND NOT level_${target} LESS 4)
        set(allowed FALSE)
      endif()
      if(room STREQUAL "mex" AND (target STREQUAL "mat" OR target STREQUAL "posterior"))
        set(allowed TRUE)
      endif()
    endif()
    if(NOT allowed)
      string(STRIP "${line}" line)
      string(APPEND bad "\n  ${rel}: ${line} (room ${room} may not include ${target})")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "includes against the room order:${bad}")
endif()
message(STATUS "include direction: every room includes only itself and rooms below it")
