# cmake --install: the programs, the documentation and the version line.
# (The Python package and its alluvia-sweep launcher: cmake/python.cmake.)
include(GNUInstallDirs)
set(ALLUVIA_PROGRAMS alluvia alluvia-case alluvia-export alluvia-plot alluvia-report alluvia-bench)
if(TARGET alluvia-grid)
  list(APPEND ALLUVIA_PROGRAMS alluvia-grid)
endif()
install(TARGETS ${ALLUVIA_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md LICENSE CITATION.cff DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs PATTERN "__pycache__" EXCLUDE)
install(FILES tools/slurm/alluvia_continued.sbatch DESTINATION ${CMAKE_INSTALL_DATADIR}/alluvia/slurm)
# One line, as --version prints it, for programs that are not C++.
install(FILES ${ALLUVIA_GENERATED_DIR}/alluvia-version.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/alluvia)
