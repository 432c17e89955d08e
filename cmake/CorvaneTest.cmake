# corvane_add_test(<name> LABEL unit|integration|e2e SOURCES <files...> LIBS <targets...> [TIMEOUT s] [DESKTOP] [CLIPBOARD] [KEYRING])
#
# unit:        needs nothing (no display, no D-Bus, no sound server)
# integration: needs the test world started by scripts/test-world.sh
# e2e:         starts the real program inside the test world
#
# The test world has one X server: tests that map windows, stack them or inject input hold the
# x11-desktop lock (every e2e test does, and DESKTOP asks for it) so they never overlap; tests that
# own the CLIPBOARD selection hold x11-clipboard (CLIPBOARD); tests that write entries of the one
# Secret Service hold secret-store (KEYRING).
include(GoogleTest)
function(corvane_add_test name)
  cmake_parse_arguments(T "DESKTOP;CLIPBOARD;KEYRING" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "corvane_add_test(${name}): LABEL is required")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # What tests of every layer share (tests/support).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  set(locks "")
  if(T_DESKTOP OR T_LABEL STREQUAL "e2e")
    list(APPEND locks x11-desktop)
  endif()
  if(T_CLIPBOARD OR T_LABEL STREQUAL "e2e")
    list(APPEND locks x11-clipboard)
  endif()
  if(T_KEYRING)
    list(APPEND locks secret-store)
  endif()
  if(locks)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()
