# Included by scripts/fuzz.sh (CMAKE_PROJECT_kx_ombrel_INCLUDE) so that the fuzz targets join the
# project's own build once every library is defined: fuzz/CMakeLists.txt runs at the end of the
# top-level file.
set(kx_fuzz_list ${CMAKE_CURRENT_LIST_DIR}/CMakeLists.txt)
cmake_language(EVAL CODE "cmake_language(DEFER CALL include \"${kx_fuzz_list}\")")
