# Outside libraries: Debian's packages, CPython 3.11 and the Arrow C++ of the
# runtime folder's pyarrow wheel (so that the engine and the worker's
# `import pyarrow` load one and the same libarrow).

find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
pkg_check_modules(GMP REQUIRED IMPORTED_TARGET gmp)
pkg_check_modules(PYEMBED REQUIRED IMPORTED_TARGET python-3.11-embed)

set(QV_RUNTIME_PYTHON "${QV_PYTHON_RUNTIME}/bin/python3.11")
if(NOT EXISTS "${QV_RUNTIME_PYTHON}")
  message(FATAL_ERROR "no Python runtime folder at ${QV_PYTHON_RUNTIME}: run scripts/setup.sh")
endif()
execute_process(
  COMMAND "${QV_RUNTIME_PYTHON}" -c "import pyarrow; print(pyarrow.get_include()); print(pyarrow.get_library_dirs()[0])"
  OUTPUT_VARIABLE _pa OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _pa_rc)
if(NOT _pa_rc EQUAL 0)
  message(FATAL_ERROR "the runtime's pyarrow cannot be imported")
endif()
string(REPLACE "\n" ";" _pa "${_pa}")
list(GET _pa 0 QV_ARROW_INCLUDE)
list(GET _pa 1 QV_ARROW_LIBDIR)

foreach(lib arrow parquet)
  find_library(QV_LIB_${lib} NAMES ${lib} PATHS "${QV_ARROW_LIBDIR}" NO_DEFAULT_PATH REQUIRED)
  add_library(Arrow::${lib} SHARED IMPORTED)
  set_target_properties(Arrow::${lib} PROPERTIES
    IMPORTED_LOCATION "${QV_LIB_${lib}}"
    INTERFACE_INCLUDE_DIRECTORIES "${QV_ARROW_INCLUDE}"
    INTERFACE_COMPILE_DEFINITIONS "ARROW_NO_DEPRECATED_API")
  # Arrow's headers are not ours to keep warning-free.
  set_target_properties(Arrow::${lib} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${QV_ARROW_INCLUDE}")
endforeach()
set_property(TARGET Arrow::parquet APPEND PROPERTY INTERFACE_LINK_LIBRARIES Arrow::arrow)

# Every binary finds the wheel's libraries relative to itself: programs in bin/
# and tests in tests/ both sit beside the runtime folder python/.
execute_process(
  COMMAND "${QV_RUNTIME_PYTHON}" -c "import os,sys,pyarrow; print(os.path.relpath(pyarrow.get_library_dirs()[0], sys.prefix))"
  OUTPUT_VARIABLE QV_ARROW_LIBDIR_IN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QV_RPATH "$ORIGIN/../python/${QV_ARROW_LIBDIR_IN_RUNTIME}")
