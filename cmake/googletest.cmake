# GoogleTest, built once per tree from the system's sources (package googletest),
# and zubo_gtest_main, the main every test program of the project links.
# GoogleTest's module keeps the script of gtest_discover_tests in a variable of the
# folder that includes it: every folder includes it, so this comes before the guard.
include(GoogleTest)
include_guard(GLOBAL)

set(ZUBO_GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest's source folder")
if(WIN32)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZUBO_GOOGLETEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(zubo_gtest_main STATIC ${CMAKE_SOURCE_DIR}/tests/harness/gtest_main.cpp)
target_link_libraries(zubo_gtest_main PUBLIC gtest)
