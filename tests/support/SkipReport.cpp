#include "SkipReport.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace testsupport {

namespace {

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// A skip outside any test (a global environment, SetUpTestSuite) gives its
// reason to the tests it skips, whose own skip results carry none.
class SkipLister : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        inTest_ = true;
        reason_.clear();
    }
    // Called with GoogleTest's own lock held: UnitTest may not be asked
    // whether a test runs.
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.skipped() || !result.message() || !*result.message()) return;
        std::string& into = inTest_ ? reason_ : outside_;
        if (into.empty()) into = OneLine(result.message());
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        inTest_ = false;
        if (!info.result()->Skipped()) return;
        const std::string& why = !reason_.empty() ? reason_ : !outside_.empty() ? outside_ : "no reason given";
        std::cout << "sheetcast-skip: " << info.test_suite_name() << "." << info.name() << ": " << why << std::endl;
    }

private:
    bool inTest_ = false;
    std::string reason_, outside_;
};

}  // namespace

int RunAllTests() {
    ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    unit.listeners().Append(new SkipLister);
    const int status = RUN_ALL_TESTS();
    if (status == 0 && unit.skipped_test_count() > 0) return kSkipStatus;
    return status;
}

}  // namespace testsupport
