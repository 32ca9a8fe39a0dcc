# Fails when a file outside database/ includes a database client's header
# (only the database layer talks to SQLite's C API, to libpq and to MariaDB's
# C connector), and when a
# stage of the conversion crosses the engine seam.
#
#   cmake -DSOURCE_DIR=<project root> -P tests/check_layering.cmake
if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "check_layering: pass -DSOURCE_DIR=<project root>")
endif()
# Run by hand, the root may be given relative to the current folder.
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# The tests of the modules above the database layer, and the fixtures they
# share, reach the databases through it as well.
set(guarded_modules converter front console util engine sqlite_engine postgres_engine
    mariadb_engine tests/support tests/e2e tests/converter tests/front tests/sqlite_engine
    tests/postgres_engine tests/mariadb_engine)
set(offenders "")
foreach(module IN LISTS guarded_modules)
  file(GLOB_RECURSE sources
       "${SOURCE_DIR}/${module}/*.h" "${SOURCE_DIR}/${module}/*.hpp"
       "${SOURCE_DIR}/${module}/*.c" "${SOURCE_DIR}/${module}/*.cc"
       "${SOURCE_DIR}/${module}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes
         REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](sqlite3(ext)?|libpq-fe|libpq-int|libpq-events|(mariadb/|mysql/)?(mysql|mysqld_error|errmsg|mariadb_com|mariadb_version|ma_list))\\.h[>\"]")
    if(includes)
      file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
      list(APPEND offenders "${relative}")
    endif()
  endforeach()
endforeach()

if(offenders)
  list(JOIN offenders "\n  " listing)
  message(FATAL_ERROR "Only database/ may include <sqlite3.h>, <libpq-fe.h> or <mysql.h>; these files do:\n  ${listing}")
endif()

# Above the seam (engine/engine.h) no stage writes an engine's dialect:
# SQLite's catalog, its counters table, its statistics tables, its pragmas
# and its scans are sqlite_engine/'s; PostgreSQL's catalogs and its COPY
# postgres_engine/'s; MariaDB's catalog, counters and session settings
# mariadb_engine/'s. The conversion core (converter/) and the front (front/)
# stand above the seam.
file(GLOB above_the_seam "${SOURCE_DIR}/converter/*.h" "${SOURCE_DIR}/converter/*.cpp"
                         "${SOURCE_DIR}/front/*.h" "${SOURCE_DIR}/front/*.cpp")
set(dialect "sqlite_master|sqlite_schema|sqlite_sequence|sqlite_stat[0-9]|PRAGMA|pragma_|NOT INDEXED|ANALYZE|pg_catalog|pg_class|pg_attribute|pg_constraint|pg_namespace|current_schema|FROM STDIN|information_schema|AUTO_INCREMENT|LOAD DATA|sql_mode")
# A database's file suffixes are the database layer's and SQLite's sides'.
set(file_suffixes "\"-(journal|wal|shm)\"")
foreach(source IN LISTS above_the_seam)
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
  file(STRINGS "${source}" lines)
  foreach(line IN LISTS lines)
    # Comments may name an engine's things; code may not write them.
    if(line MATCHES "^[ \t]*//")
      continue()
    endif()
    if(line MATCHES "\"[^\"]*(${dialect})")
      list(APPEND offenders "${relative}: an engine's dialect in: ${line}")
    endif()
    if(line MATCHES "${file_suffixes}")
      list(APPEND offenders "${relative}: SQLite's file suffixes in: ${line}")
    endif()
  endforeach()
  # Only the side factory picks the engines.
  if(NOT relative STREQUAL "front/side_factory.cpp")
    file(STRINGS "${source}" engine_includes
         REGEX "#[ \t]*include[ \t]*\"(sqlite_engine|postgres_engine|mariadb_engine)/")
    if(engine_includes)
      list(APPEND offenders "${relative}: includes an engine's own header")
    endif()
  endif()
endforeach()

# The core and the engines' sides know no terminal: they speak through the
# reporter and the dialogue the front gives them. An engine's module knows
# no other engine's.
set(engines sqlite_engine postgres_engine mariadb_engine)
foreach(module IN ITEMS converter engine ${engines})
  file(GLOB sources "${SOURCE_DIR}/${module}/*.h" "${SOURCE_DIR}/${module}/*.cpp")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
    file(STRINGS "${source}" front_includes REGEX "#[ \t]*include[ \t]*\"(front|console)/")
    if(front_includes)
      list(APPEND offenders "${relative}: the core or an engine includes the front or the console")
    endif()
    file(STRINGS "${source}" console_calls REGEX "^[^/]*Console::")
    if(console_calls)
      list(APPEND offenders "${relative}: the core or an engine writes to the console")
    endif()
    foreach(other IN LISTS engines)
      if(NOT other STREQUAL module)
        file(STRINGS "${source}" other_includes REGEX "#[ \t]*include[ \t]*\"${other}/")
        if(other_includes)
          list(APPEND offenders "${relative}: includes ${other}/, another engine's module")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

# The conversion core includes no engine's module: it drives the sides
# through converter/side.h.
file(GLOB core_sources "${SOURCE_DIR}/converter/*.h" "${SOURCE_DIR}/converter/*.cpp")
foreach(source IN LISTS core_sources)
  file(STRINGS "${source}" engine_includes
       REGEX "#[ \t]*include[ \t]*\"(sqlite_engine|postgres_engine|mariadb_engine)/")
  if(engine_includes)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
    list(APPEND offenders "${relative}: the core includes an engine's module")
  endif()
endforeach()

file(GLOB seam_sources "${SOURCE_DIR}/engine/*")
foreach(source IN LISTS seam_sources)
  file(STRINGS "${source}" upward
       REGEX "#[ \t]*include[ \t]*\"(converter|front|sqlite_engine|postgres_engine|mariadb_engine)/")
  if(upward)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
    list(APPEND offenders "${relative}: the seam includes what stands above it")
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " listing)
  message(FATAL_ERROR "The layering is crossed:\n  ${listing}")
endif()
list(JOIN guarded_modules ", " guarded_listing)
message(STATUS "check_layering: no file under ${guarded_listing} includes <sqlite3.h>, <libpq-fe.h> or <mysql.h>; "
               "no stage above the seam writes an engine's dialect or picks an engine; "
               "the core and the engines write nothing to the console")
