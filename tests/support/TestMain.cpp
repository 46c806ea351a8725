// GoogleTest main for tests without widgets.
#include <gtest/gtest.h>

#include "SkipReport.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return testsupport::RunAllTests();
}
