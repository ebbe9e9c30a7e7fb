# `cmake --build --preset windows --target velmora_zip`: the release archive
# dist/velmora-<version>.zip in the build folder, named after project(VERSION)
# like the version resource. Not part of the default build: it needs the
# commit's time (git, or SOURCE_DATE_EPOCH).
find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
add_custom_target(velmora_zip
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/release_zip.py --version ${PROJECT_VERSION}
          --source ${PROJECT_SOURCE_DIR} --out ${CMAKE_BINARY_DIR}/dist $<TARGET_FILE:velmora>
  DEPENDS velmora
  COMMENT "Packing dist/velmora-${PROJECT_VERSION}.zip"
  VERBATIM)
