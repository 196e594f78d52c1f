# Shared settings for every target of the project.
include_guard(GLOBAL)

function(corvane_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_23)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  endif()
  # A unity build compiles each source as an included file, where GCC warns of every coroutine frame
  # holding a type from the file's anonymous namespace; in a source of its own it does not.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>:-Wno-subobject-linkage>)
  endif()
endfunction()

# corvane_library(NAME <target> [SOURCES ...] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Public headers live in include/, sources in src/.
function(corvane_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  corvane_defaults(${ARG_NAME})
endfunction()

# tests_<label> builds every test executable of one label.
function(corvane_label_target label target)
  if(NOT TARGET tests_${label})
    add_custom_target(tests_${label})
  endif()
  add_dependencies(tests_${label} ${target})
endfunction()

# corvane_test(NAME <executable> LABEL <label> SOURCES ... [DEPS ...])
# One GoogleTest executable per library; every test carries the library's label.
function(corvane_test)
  cmake_parse_arguments(ARG "" "NAME;LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT CORVANE_TESTS)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  corvane_defaults(${ARG_NAME})
  # The release tree tests the libraries as they ship, at -O3; the tests' own code gains nothing
  # from it, and at -O3 it would add a fifth to the compile time.
  target_compile_options(${ARG_NAME} PRIVATE $<$<CONFIG:Release>:-O1>)
  # A test program starts once for each of its tests. Position independent, a sanitizer build's
  # program first has millions of relocations of the sanitizers' data applied, half its start.
  # Programs that link Qt set this back: Qt wants position-independent programs.
  set_target_properties(${ARG_NAME} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  corvane_label_target(${ARG_LABEL} ${ARG_NAME})
  include(GoogleTest)
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 120)
endfunction()

# corvane_fuzzer(NAME <target> SOURCES ... DEPS ...)
# With CORVANE_FUZZ a libFuzzer binary; always a replay program that runs the saved
# inputs in fuzz/corpus/<NAME> as a regression test.
function(corvane_fuzzer)
  cmake_parse_arguments(ARG "" "NAME;LABEL" "SOURCES;DEPS" ${ARGN})
  if(CORVANE_FUZZ)
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
    target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    corvane_defaults(${ARG_NAME})
  elseif(CORVANE_TESTS)
    add_executable(${ARG_NAME}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    target_link_libraries(${ARG_NAME}_replay PRIVATE ${ARG_DEPS})
    corvane_defaults(${ARG_NAME}_replay)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${ARG_NAME})
    add_test(NAME ${ARG_NAME}_replay COMMAND ${ARG_NAME}_replay ${corpus})
    set_tests_properties(${ARG_NAME}_replay PROPERTIES LABELS ${ARG_LABEL})
    corvane_label_target(${ARG_LABEL} ${ARG_NAME}_replay)
  endif()
endfunction()
