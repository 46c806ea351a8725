// GoogleTest main with a QApplication, for tests that run real widgets.
#include <gtest/gtest.h>

#include <QApplication>

#include "SkipReport.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return testsupport::RunAllTests();
}
