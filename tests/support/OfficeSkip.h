// Why a test that needs an office cannot have one, or "" when it can: the
// test skips with that reason (GTEST_SKIP() << reason). A run with the office
// made unavailable (SHEETCAST_SOFFICE naming no program) thus shows the
// office's tests as skipped; an office that is there but fails still fails
// them.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "classlib/automation/Office.h"

namespace testsupport {

// The suite's shared office: office_start writes its reason to the file
// SHEETCAST_TEST_OFFICE_SKIP when it finds no office program, and skips.
inline std::string SharedOfficeSkipReason() {
    if (!std::getenv("SHEETCAST_OFFICE_PIPE")) return "needs the office fixture";
    const char* file = std::getenv("SHEETCAST_TEST_OFFICE_SKIP");
    if (!file) return std::string();
    std::ifstream in(file);
    if (!in) return std::string();
    std::string reason((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    return "the office fixture skipped: " + reason;
}

// An office the test starts itself: the program that the settings name.
inline std::string OfficeProgramSkipReason() {
    const classlib::String path = classlib::OfficeSettings().OfficePath;
    if (classlib::ResolveOfficeProgram(path).empty()) return "no office program (" + path + ")";
    return std::string();
}

}  // namespace testsupport
