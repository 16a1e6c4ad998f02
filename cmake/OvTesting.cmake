# Test helpers shared by tests/ and bench/.
include(GoogleTest)

# ov_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS unit|peer|gui|badinput|thread ...] [TIMEOUT s] [SERIAL] [WIDGETS])
# Every binary gets a main with a QCoreApplication (QApplication, offscreen, for label gui or
# with WIDGETS: a peer test that makes windows).
# Tests labelled `badinput` are also built and run in the sanitizer build (target ov_sanitizer_suite);
# they are registered as one ctest entry per binary so that build can run them alone. Tests
# labelled `thread` (code with threads of its own) are also built and run in the thread sanitizer
# build (target ov_thread_suite).
function(ov_add_gtest name)
  cmake_parse_arguments(T "SERIAL;WIDGETS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # The suite runs many tests at once (tools/test.sh: eight per core): a test that takes seconds
  # alone takes minutes beside the others on a busy two-core machine.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${name} ${T_SOURCES})
  # The code under test is built as configured; the test sources themselves are mostly gtest
  # macros, which g++ takes a third longer to build at -O2 than at -Og for no gain in what runs.
  target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
  if("gui" IN_LIST T_LABELS OR T_WIDGETS)
    set(main ov_test_main_gui)
  else()
    set(main ov_test_main_core)
  endif()
  target_link_libraries(${name} PRIVATE ov_test_support ${main} ${T_LIBS} GTest::gtest GTest::gmock)
  # One variable only: gtest_discover_tests splits list-valued properties into separate values, so
  # the test main sets QT_QPA_PLATFORM itself, and a discovered test may carry only one label.
  set(env "OV_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  if("thread" IN_LIST T_LABELS)
    add_dependencies(ov_thread_suite ${name})
  endif()
  if("badinput" IN_LIST T_LABELS OR "fuzz" IN_LIST T_LABELS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
    add_dependencies(ov_sanitizer_suite ${name})
  else()
    list(LENGTH T_LABELS label_count)
    if(label_count GREATER 1)
      message(FATAL_ERROR "${name}: a test run through gtest discovery takes one label (${T_LABELS})")
    endif()
    set(props LABELS "${T_LABELS}" ENVIRONMENT "${env}")
    if(T_SERIAL)
      list(APPEND props RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
      PROPERTIES ${props} TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# ov_add_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <dir> [RUNS n])
# With OV_FUZZ (clang) this is a libFuzzer binary run for a bounded number of iterations, guided
# by the coverage of the libraries it calls (built with -fsanitize=fuzzer-no-link, see the top
# CMakeLists.txt); otherwise a plain driver runs the seeds and deterministic mutations of them.
function(ov_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  # The libraries under test, whose coverage instrumentation tests/fuzz checks.
  set_property(GLOBAL APPEND PROPERTY OV_FUZZED_LIBRARIES ${F_LIBS})
  set(scratch ${CMAKE_BINARY_DIR}/fuzz-scratch/${name})
  file(MAKE_DIRECTORY ${scratch})
  if(OV_FUZZ)
    # A bounded smoke run: the runs, or at most 30 s, so that the whole set stays within a few
    # minutes on two cores.
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name} COMMAND ${name} -runs=${F_RUNS} -max_total_time=30 -rss_limit_mb=1024 ${scratch} ${F_CORPUS})
  else()
    target_link_libraries(${name} PRIVATE ov_fuzz_driver)
    add_test(NAME ${name} COMMAND ${name} ${F_RUNS} ${F_CORPUS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  add_dependencies(ov_sanitizer_suite ${name})
endfunction()
