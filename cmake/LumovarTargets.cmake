# Helpers shared by every folder's CMakeLists.txt.

set(LUMOVAR_WARNINGS -Wall -Wextra)

# lumovar_library(name SOURCES ... DEPS ...)
# One static library per subsystem folder; headers are included by their path
# from the repository root ("foundation/OvrantLog.h").
function(lumovar_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${LUMOVAR_WARNINGS})
  if(L_DEPS)
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  endif()
endfunction()

# lumovar_test(name SOURCES ... DEPS ...)
# One GoogleTest binary per folder, registered with CTest.
function(lumovar_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${LUMOVAR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_DEPS} lumovar_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LUMOVAR_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# lumovar_benchmark(name SOURCES ... DEPS ...)
function(lumovar_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# lumovar_fuzz(name SOURCES ... DEPS ... [SECONDS n])
# A libFuzzer target; CTest runs it for a few seconds on its seed corpus
# (fuzz/corpus/<name>/ when present).
function(lumovar_fuzz name)
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;DEPS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 5)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
  set(seed ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  # A folder's CMakeLists.txt may name a read-only second corpus folder of
  # real files in LUMOVAR_FUZZ_EXTRA_CORPUS_<name>.
  set(extra ${LUMOVAR_FUZZ_EXTRA_CORPUS_${name}})
  # A <name>.dict beside the target's source gives libFuzzer its keywords.
  set(dict)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.dict)
    set(dict ${CMAKE_CURRENT_SOURCE_DIR}/${name}.dict)
  endif()
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DWORK=${work} -DSEED=${seed} -DSECONDS=${F_SECONDS}
            -DEXTRA=${extra} -DDICT=${dict} -P ${CMAKE_SOURCE_DIR}/cmake/RunFuzzer.cmake)
endfunction()

# The sources of a folder: every .cpp directly in it. Several people add units
# to one folder at a time, so the list is not kept by hand.
macro(lumovar_folder_sources var)
  file(GLOB ${var} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
endmacro()

# tests/<folder>/: one GoogleTest binary from every *Test.cpp in the folder.
function(lumovar_folder_tests name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  lumovar_test(${name} SOURCES ${srcs} DEPS ${T_DEPS})
endfunction()

# fuzz/<folder>/: one libFuzzer target per Fuzz*.cpp, named after the file.
function(lumovar_folder_fuzzers)
  cmake_parse_arguments(F "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Fuzz*.cpp)
  foreach(src IN LISTS srcs)
    get_filename_component(stem ${src} NAME_WE)
    lumovar_fuzz(${stem} SOURCES ${src} DEPS ${F_DEPS})
  endforeach()
endfunction()

# bench/<folder>/: one benchmark program per .cpp, named after the file.
function(lumovar_folder_benchmarks)
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src IN LISTS srcs)
    get_filename_component(stem ${src} NAME_WE)
    lumovar_benchmark(${stem} SOURCES ${src} DEPS ${B_DEPS})
  endforeach()
endfunction()
