# The Python package alluvia (python/): the alluvia-sweep command beside the binaries,
# its installation, and its tests.

set(ALLUVIA_PYTHON_DIR ${CMAKE_SOURCE_DIR}/python)
file(GLOB ALLUVIA_PYTHON_SOURCES CONFIGURE_DEPENDS ${ALLUVIA_PYTHON_DIR}/alluvia/*.py)

# alluvia-sweep in the build folder, beside the solver it runs: a launcher that
# imports the package from the source tree. `package_dir` is a Python expression.
function(alluvia_python_launcher out package_dir)
  file(WRITE ${out}.in
    "#!/usr/bin/env python3\n"
    "\"\"\"alluvia-sweep: parameter sweeps of the Alluvia solver (the package alluvia.sweep).\"\"\"\n"
    "import os\n"
    "import sys\n"
    "sys.path.insert(0, ${package_dir})\n"
    "from alluvia.sweep import entry_point  # noqa: E402\n"
    "entry_point()\n")
endfunction()
alluvia_python_launcher(${CMAKE_BINARY_DIR}/python-launcher/alluvia-sweep "r\"\"\"${ALLUVIA_PYTHON_DIR}\"\"\"")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/alluvia-sweep
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/python-launcher/alluvia-sweep.in
          ${CMAKE_BINARY_DIR}/alluvia-sweep
  COMMAND chmod 755 ${CMAKE_BINARY_DIR}/alluvia-sweep
  DEPENDS ${CMAKE_BINARY_DIR}/python-launcher/alluvia-sweep.in ${ALLUVIA_PYTHON_SOURCES})
add_custom_target(alluvia_sweep ALL DEPENDS ${CMAKE_BINARY_DIR}/alluvia-sweep)

# Installed: the package under lib/alluvia/python and its launcher in bin.
include(GNUInstallDirs)
set(ALLUVIA_PYTHON_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/alluvia/python)
install(DIRECTORY ${ALLUVIA_PYTHON_DIR}/alluvia DESTINATION ${ALLUVIA_PYTHON_INSTALL_DIR}
        PATTERN __pycache__ EXCLUDE)
# The installed launcher finds the package from where it lies itself, so that the
# prefix given to `cmake --install --prefix` (or a moved installation) works.
file(RELATIVE_PATH ALLUVIA_PYTHON_FROM_BIN /${CMAKE_INSTALL_BINDIR} /${ALLUVIA_PYTHON_INSTALL_DIR})
alluvia_python_launcher(${CMAKE_BINARY_DIR}/python-launcher/install/alluvia-sweep
  "os.path.join(os.path.dirname(os.path.realpath(__file__)), r\"\"\"${ALLUVIA_PYTHON_FROM_BIN}\"\"\")")
install(PROGRAMS ${CMAKE_BINARY_DIR}/python-launcher/install/alluvia-sweep.in
        DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME alluvia-sweep)

if(ALLUVIA_TESTS)
  set(ALLUVIA_PY_ENV "ALLUVIA_BIN=$<TARGET_FILE:alluvia>" "ALLUVIA_CASE_BIN=$<TARGET_FILE:alluvia-case>"
      "ALLUVIA_EXPORT_BIN=$<TARGET_FILE:alluvia-export>" "ALLUVIA_SWEEP_BIN=${CMAKE_BINARY_DIR}/alluvia-sweep"
      "PYTHONPATH=${ALLUVIA_PYTHON_DIR}" "PYTHONDONTWRITEBYTECODE=1" "ALLUVIA_REAL=${ALLUVIA_REAL}")
  # The readers: with the python3 on PATH, with numpy hidden, and with the system
  # interpreter that the Debian python3-numpy serves.
  add_test(NAME python_reader COMMAND python3 ${ALLUVIA_PYTHON_DIR}/tests/test_results.py)
  add_test(NAME python_reader_without_numpy COMMAND python3 ${ALLUVIA_PYTHON_DIR}/tests/test_results.py)
  add_test(NAME python_reader_system_numpy COMMAND /usr/bin/python3 ${ALLUVIA_PYTHON_DIR}/tests/test_results.py)
  set_tests_properties(python_reader PROPERTIES ENVIRONMENT "${ALLUVIA_PY_ENV}")
  set_tests_properties(python_reader_without_numpy PROPERTIES ENVIRONMENT "${ALLUVIA_PY_ENV};ALLUVIA_NO_NUMPY=1")
  set_tests_properties(python_reader_system_numpy PROPERTIES ENVIRONMENT "${ALLUVIA_PY_ENV};ALLUVIA_REQUIRE_NUMPY=1")
  # The package with pytest (Debian python3-pytest): writers, runs, xarray, installation.
  add_test(NAME python_package COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider
           ${ALLUVIA_PYTHON_DIR}/tests/test_package.py)
  # The solver's NetCDF output read back with netCDF4 and xarray.
  add_test(NAME python_netcdf COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider
           ${ALLUVIA_PYTHON_DIR}/tests/test_netcdf.py)
  set_tests_properties(python_netcdf PROPERTIES ENVIRONMENT "${ALLUVIA_PY_ENV}" TIMEOUT 600)
  set_tests_properties(python_package PROPERTIES ENVIRONMENT "${ALLUVIA_PY_ENV}" TIMEOUT 600)
endif()
