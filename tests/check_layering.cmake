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

# Above the seam (engine/engine.h) no stage writes SQLite's dialect: its
# catalog, its statistics tables, its pragmas and its scans are
# sqlite_engine/'s. Only the driver (front/conversion.cpp), which picks the
# engines, and its reviews for a PostgreSQL and a MariaDB TO
# (front/postgres_review.cpp, front/mariadb_review.cpp) include an engine's
# own header. The conversion core (converter/)
# knows no terminal: it includes neither the front nor the console.
file(GLOB above_the_seam "${SOURCE_DIR}/converter/*.h" "${SOURCE_DIR}/converter/*.cpp"
                         "${SOURCE_DIR}/front/*.h" "${SOURCE_DIR}/front/*.cpp")
# PostgreSQL's catalogs and its COPY belong to postgres_engine/ in the same
# way, and MariaDB's catalog, counters and session settings to
# mariadb_engine/.
set(dialect "sqlite_master|sqlite_schema|sqlite_stat[0-9]|PRAGMA|pragma_|NOT INDEXED|ANALYZE|pg_catalog|pg_class|pg_attribute|pg_constraint|pg_namespace|current_schema|FROM STDIN|information_schema|AUTO_INCREMENT|LOAD DATA|sql_mode")
foreach(source IN LISTS above_the_seam)
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
  file(STRINGS "${source}" lines)
  foreach(line IN LISTS lines)
    # Comments may name SQLite's things; code may not write them.
    if(line MATCHES "^[ \t]*//")
      continue()
    endif()
    if(line MATCHES "\"[^\"]*(${dialect})")
      list(APPEND offenders "${relative}: SQLite's dialect in: ${line}")
    endif()
  endforeach()
  if(NOT relative MATCHES "^front/(conversion|postgres_review|mariadb_review)\\.cpp$")
    file(STRINGS "${source}" engine_includes
         REGEX "#[ \t]*include[ \t]*\"(sqlite_engine|postgres_engine|mariadb_engine)/")
    if(engine_includes)
      list(APPEND offenders "${relative}: includes an engine's own header")
    endif()
  endif()
  if(relative MATCHES "^converter/")
    file(STRINGS "${source}" front_includes REGEX "#[ \t]*include[ \t]*\"(front|console)/")
    if(front_includes)
      list(APPEND offenders "${relative}: the core includes the front or the console")
    endif()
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
               "no stage above the seam writes an engine's dialect")
