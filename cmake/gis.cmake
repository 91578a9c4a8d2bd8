# Survey data in, maps out: alluvia-grid and the GIS converters of alluvia-export,
# both on GDAL/OGR (Debian's libgdal-dev).
find_package(GDAL CONFIG REQUIRED)

add_executable(alluvia-grid tools/grid/alluvia_grid.cpp tools/grid/survey.cpp tools/grid/channel_grid.cpp)
target_include_directories(alluvia-grid PRIVATE ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(alluvia-grid PRIVATE alluvia_core CLI11::CLI11 GDAL::GDAL)

target_sources(alluvia-export PRIVATE tools/export/export_gis.cpp tools/export/export_raster.cpp
               tools/export/crs.cpp)
target_link_libraries(alluvia-export PRIVATE GDAL::GDAL)

# The tests of the survey tools write their inputs and read the outputs with GDAL.
if(ALLUVIA_TESTS)
  foreach(test_name test_alluvia_grid test_export_gis)
    if(TARGET ${test_name})
      target_link_libraries(${test_name} PRIVATE GDAL::GDAL)
      target_compile_definitions(${test_name} PRIVATE ALLUVIA_GRID_BIN="$<TARGET_FILE:alluvia-grid>")
      add_dependencies(${test_name} alluvia-grid)
    endif()
  endforeach()
endif()
