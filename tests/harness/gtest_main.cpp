// The main of every test program: runs the tests as GoogleTest's own main does,
// and fails when not one test ran. A ctest case runs its program with a filter
// naming its test; a name that matches nothing must not pass as a success.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (GTEST_FLAG_GET(list_tests)) return result;
  if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::printf("No test matched the filter \"%s\": nothing ran, which is a failure.\n",
                GTEST_FLAG_GET(filter).c_str());
    return 1;
  }
  return result;
}
