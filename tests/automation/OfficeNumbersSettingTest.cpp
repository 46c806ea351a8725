// The numbers setting as the environment gives it. CTest runs this program
// once per value of SHEETCAST_OFFICE_NUMBERS (unset, "text", an unknown one),
// each in a process of its own, since the environment is read once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "classlib/automation/Excel.h"
#include "classlib/automation/Office.h"
#include "spreadsheet/memory/MemorySpreadsheet.h"

using namespace classlib;

namespace {

const char* Numbers() {
    const char* v = std::getenv("SHEETCAST_OFFICE_NUMBERS");
    return v ? v : "";
}

bool Valid() { return String(Numbers()).empty() || String(Numbers()) == "typed" || String(Numbers()) == "text"; }

// The variable and the value, both named in `message`.
void ExpectNamed(const String& message) {
    EXPECT_NE(message.find("SHEETCAST_OFFICE_NUMBERS"), String::npos) << message;
    EXPECT_NE(message.find(String("'") + Numbers() + "'"), String::npos) << message;
}

}  // namespace

TEST(OfficeNumbersSetting, ReadFromTheEnvironment) {
    if (Valid()) {
        EXPECT_EQ(OfficeSettings().TypedNumbers, String(Numbers()) != "text");
        return;
    }
    // Raised at every read, so no connect ever runs on a guess.
    for (int i = 0; i < 2; ++i) {
        try {
            OfficeSettings();
            ADD_FAILURE() << "no error for " << Numbers();
        } catch (const EOfficeSettingsError& e) {
            ExpectNamed(e.Message());
        }
    }
}

TEST(OfficeNumbersSetting, AnUnknownValueFailsEveryConnectAndAValidOneConnects) {
    if (Valid()) {
        auto server = memsheet::TMemorySpreadsheet::Create();
        auto registration = server->Register();
        TExcelApplication app(nullptr);
        app.Connect();
        EXPECT_TRUE(app.Connected());
        return;
    }
    // The in-memory server...
    {
        auto server = memsheet::TMemorySpreadsheet::Create();
        auto registration = server->Register();
        TExcelApplication app(nullptr);
        try {
            app.Connect();
            ADD_FAILURE() << "connected";
        } catch (const Exception& e) {
            ExpectNamed(e.Message());
        }
        EXPECT_FALSE(app.Connected());
    }
    // ...and the Calc module, before it looks for any office.
    TExcelApplication app(nullptr);
    app.SetConnectKind(ckNewInstance);
    try {
        app.Connect();
        ADD_FAILURE() << "connected";
    } catch (const Exception& e) {
        ExpectNamed(e.Message());
    }
    // Set in-process, the settings work again.
    TOfficeSettings s;
    s.PipeName = "sheetcast-office";
    s.TypedNumbers = false;
    SetOfficeSettings(s);
    EXPECT_FALSE(OfficeSettings().TypedNumbers);
}
