# The R-free conversion core as one static library, from the same source
# list the package builds (src/core_sources.txt). Included by the C++ tests
# and the benchmarks.
get_filename_component(VELTADEX_SRC ${CMAKE_CURRENT_LIST_DIR}/../../src ABSOLUTE)
file(STRINGS ${VELTADEX_SRC}/core_sources.txt VELTADEX_CORE_SOURCES)
list(TRANSFORM VELTADEX_CORE_SOURCES PREPEND ${VELTADEX_SRC}/)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELTADEX_SRC}/core_sources.txt)
find_package(simdjson REQUIRED)
add_library(veltadex_core STATIC ${VELTADEX_CORE_SOURCES})
target_link_libraries(veltadex_core PUBLIC simdjson::simdjson)
target_include_directories(veltadex_core PUBLIC ${VELTADEX_SRC})
