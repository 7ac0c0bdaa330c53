# The test suite's temporary folder (TMPDIR of every test): MODE=clear empties it before the first
# test, MODE=check fails after the last one when a test left a directory or file of its own there
# (mrbridge-* from the C++ tests' make_temp_dir, oct-* from Octave's tempname). Other programs'
# files (a browser's, a compiler's) are not the suite's and are only cleared.
if(MODE STREQUAL "clear")
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
elseif(MODE STREQUAL "check")
  file(GLOB left RELATIVE "${DIR}" "${DIR}/mrbridge-*" "${DIR}/oct-*")
  if(left)
    list(JOIN left "\n  " shown)
    message(FATAL_ERROR "the tests left these behind in ${DIR}:\n  ${shown}")
  endif()
else()
  message(FATAL_ERROR "MODE must be clear or check")
endif()
