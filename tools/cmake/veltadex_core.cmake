# The R-free conversion core as one static library, from the same source
# list the package builds (src/core_sources.txt). Included by the C++ tests
# and the benchmarks.
#
# The third-party headers are the very ones the package compiles against:
# the include folders of the R packages it names in LinkingTo. A cross build
# that cannot run this machine's R passes them in VELTADEX_THIRD_PARTY_INCLUDE.
get_filename_component(VELTADEX_SRC ${CMAKE_CURRENT_LIST_DIR}/../../src ABSOLUTE)
file(STRINGS ${VELTADEX_SRC}/core_sources.txt VELTADEX_CORE_SOURCES)
list(TRANSFORM VELTADEX_CORE_SOURCES PREPEND ${VELTADEX_SRC}/)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELTADEX_SRC}/core_sources.txt)
if(NOT VELTADEX_THIRD_PARTY_INCLUDE)
  foreach(pkg RcppSimdJson rapidjsonr RcppFastFloat)
    execute_process(COMMAND Rscript -e "cat(system.file('include', package = '${pkg}'))"
                    OUTPUT_VARIABLE dir RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR dir STREQUAL "")
      message(FATAL_ERROR "veltadex: the R package ${pkg} is not installed (tools/setup.sh installs it)")
    endif()
    list(APPEND VELTADEX_THIRD_PARTY_INCLUDE ${dir})
  endforeach()
  set(VELTADEX_THIRD_PARTY_INCLUDE ${VELTADEX_THIRD_PARTY_INCLUDE} CACHE STRING
      "Include folders of simdjson, RapidJSON and fast_float")
endif()
# nanoarrow's C library and IPC writer with its flatcc runtime
# (src/vendor/nanoarrow) are among the sources, with the package's flags.
enable_language(C)
add_library(veltadex_core STATIC ${VELTADEX_CORE_SOURCES})
target_include_directories(veltadex_core PUBLIC ${VELTADEX_SRC})
target_include_directories(veltadex_core PRIVATE ${VELTADEX_SRC}/vendor/nanoarrow)
target_compile_definitions(veltadex_core PRIVATE FLATCC_USE_GENERIC_ALIGNED_ALLOC)
target_include_directories(veltadex_core SYSTEM PUBLIC ${VELTADEX_THIRD_PARTY_INCLUDE})
