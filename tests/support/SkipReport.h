// The skips of a GoogleTest run as CTest and scripts/test.sh see them. Each
// skipped test prints one line
//   sheetcast-skip: Suite.Name: reason
// and a run in which a test skipped and none failed ends with status 77, the
// SKIP_RETURN_CODE of every test, so that CTest shows it as skipped, never
// as passed.
#pragma once

namespace testsupport {

constexpr int kSkipStatus = 77;

// RUN_ALL_TESTS with the skip lines, after InitGoogleTest.
int RunAllTests();

}  // namespace testsupport
