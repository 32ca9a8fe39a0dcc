# Fails when a file outside database/ that must not know SQLite includes its
# header: only the database layer talks to SQLite's C API.
#
#   cmake -DSOURCE_DIR=<project root> -P tests/check_layering.cmake
if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "check_layering: pass -DSOURCE_DIR=<project root>")
endif()

set(guarded_modules converter console util)
set(offenders "")
foreach(module IN LISTS guarded_modules)
  file(GLOB_RECURSE sources
       "${SOURCE_DIR}/${module}/*.h" "${SOURCE_DIR}/${module}/*.hpp"
       "${SOURCE_DIR}/${module}/*.c" "${SOURCE_DIR}/${module}/*.cc"
       "${SOURCE_DIR}/${module}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]sqlite3(ext)?\\.h[>\"]")
    if(includes)
      file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
      list(APPEND offenders "${relative}")
    endif()
  endforeach()
endforeach()

if(offenders)
  list(JOIN offenders "\n  " listing)
  message(FATAL_ERROR "Only database/ may include <sqlite3.h>; these files do:\n  ${listing}")
endif()
list(JOIN guarded_modules ", " guarded_listing)
message(STATUS "check_layering: no file under ${guarded_listing} includes <sqlite3.h>")
