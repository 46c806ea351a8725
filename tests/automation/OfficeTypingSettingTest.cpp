// The typing settings as the environment gives them. CTest runs this program
// once per value of SHEETCAST_OFFICE_NUMBERS and of SHEETCAST_OFFICE_DATES
// (unset, "text", an unknown one; SHEETCAST_TEST_SETTING names the one set),
// each in a process of its own, since the environment is read once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "classlib/automation/Excel.h"
#include "classlib/automation/Office.h"
#include "spreadsheet/memory/MemorySpreadsheet.h"

using namespace classlib;

namespace {

String Variable() {
    const char* v = std::getenv("SHEETCAST_TEST_SETTING");
    return v ? v : "SHEETCAST_OFFICE_NUMBERS";
}
const char* Value() {
    const char* v = std::getenv(Variable().c_str());
    return v ? v : "";
}
bool Dates() { return Variable() == "SHEETCAST_OFFICE_DATES"; }

bool Valid() { return String(Value()).empty() || String(Value()) == "typed" || String(Value()) == "text"; }

// The variable and the value, both named in `message`.
void ExpectNamed(const String& message) {
    EXPECT_NE(message.find(Variable()), String::npos) << message;
    EXPECT_NE(message.find(String("'") + Value() + "'"), String::npos) << message;
}

}  // namespace

TEST(OfficeTypingSetting, ReadFromTheEnvironment) {
    if (Valid()) {
        const TOfficeSettings s = OfficeSettings();
        EXPECT_EQ(Dates() ? s.TypedDates : s.TypedNumbers, String(Value()) != "text");
        EXPECT_TRUE(Dates() ? s.TypedNumbers : s.TypedDates);  // the other one keeps its default
        return;
    }
    // Raised at every read, so no connect ever runs on a guess.
    for (int i = 0; i < 2; ++i) {
        try {
            OfficeSettings();
            ADD_FAILURE() << "no error for " << Value();
        } catch (const EOfficeSettingsError& e) {
            ExpectNamed(e.Message());
        }
    }
}

TEST(OfficeTypingSetting, AnUnknownValueFailsEveryConnectAndAValidOneConnects) {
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
    s.TypedDates = false;
    SetOfficeSettings(s);
    EXPECT_FALSE(OfficeSettings().TypedNumbers);
    EXPECT_FALSE(OfficeSettings().TypedDates);
    ResetOfficeSettings();  // the other test reads the environment
}
