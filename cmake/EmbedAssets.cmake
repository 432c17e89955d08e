# Embeds the built web interface (ui/dist) into corvane-app: a generated C++ source holding every
# file Brotli-compressed with the CSP hashes of its scripts, decompressed once at run time.
# Included from app/CMakeLists.txt after corvane-app exists; sets CORVANE_EMBEDDED_ASSETS_CPP.
find_program(CORVANE_NODE node REQUIRED)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(_ui_dir ${PROJECT_SOURCE_DIR}/ui)
set(_dist ${_ui_dir}/dist)
if(NOT EXISTS ${_dist}/index.html AND EXISTS ${_ui_dir}/node_modules)
  message(STATUS "Building the web interface (ui/dist is missing)")
  execute_process(COMMAND npm run --silent build WORKING_DIRECTORY ${_ui_dir} RESULT_VARIABLE _rc)
endif()
if(NOT EXISTS ${_dist}/index.html)
  message(FATAL_ERROR "ui/dist/index.html is missing: run 'npm ci && npm run build' in ui/ first")
endif()

file(GLOB_RECURSE _dist_files CONFIGURE_DEPENDS ${_dist}/*)
set(CORVANE_EMBEDDED_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${CORVANE_EMBEDDED_ASSETS_CPP}
  COMMAND ${CORVANE_NODE} ${_ui_dir}/scripts/embed-assets.mjs ${_dist} ${CORVANE_EMBEDDED_ASSETS_CPP}
  DEPENDS ${_dist_files} ${_ui_dir}/scripts/embed-assets.mjs ${_ui_dir}/scripts/inline-scripts.mjs
  COMMENT "Embedding the web interface"
  VERBATIM)
target_link_libraries(corvane-app PUBLIC PkgConfig::BROTLIDEC)
