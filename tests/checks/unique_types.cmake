# Fails when two headers of src/ define a type of the same name at namespace level: both would
# be mrb::<name>, two definitions of one type, and the program would use whichever layout the
# linker met first (a crash under the address sanitizer, silent damage without it).
#   cmake -DSRC=<source dir>/src -P unique_types.cmake
file(GLOB_RECURSE headers "${SRC}/*.h")
set(seen "")
set(bad "")
foreach(h ${headers})
  file(RELATIVE_PATH rel "${SRC}" "${h}")
  file(STRINGS "${h}" lines REGEX "^(struct|class|union|enum class|enum struct|enum) +[A-Za-z_][A-Za-z0-9_]*( +final)? *[:{]")
  foreach(line ${lines})
    string(REGEX REPLACE "^(struct|class|union|enum class|enum struct|enum) +([A-Za-z_][A-Za-z0-9_]*).*" "\\2" name "${line}")
    if(DEFINED where_${name})
      string(APPEND bad "\n  ${name}: defined in ${where_${name}} and in ${rel}")
    else()
      set(where_${name} "${rel}")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "types defined twice under one name:${bad}")
endif()
message(STATUS "unique types: no two headers define a type of the same name")
