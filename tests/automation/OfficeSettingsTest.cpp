// The office settings from the environment are checked when they are read:
// a bad value raises, at connect time and within a second, an error that
// names the variable and the value; the export shows that error (not the
// missing-office message); with the value fixed the next connect works.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "Sheetcast/Sheetcast.h"
#include "classlib/automation/Office.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/Menus.h"
#include "support/OfficeSkip.h"

using namespace classlib;

namespace {

// Sets one variable for the length of a test and forgets the settings read
// so far, before and after.
class ScopedEnv {
public:
    // A null value unsets the variable for the scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before setenv or unsetenv runs, because either
        // call may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
        // Reset only after the variable has changed, so that the next OfficeSettings() reads the
        // new value and not one kept from before.
        ResetOfficeSettings();
    }
    ~ScopedEnv() {
        // Scopes on the same variable may nest: they are destroyed in reverse order, so the
        // outermost one puts back the value found first.
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
        ResetOfficeSettings();
    }
    // A copy would restore the variable a second time, at the end of its own lifetime, and could
    // undo a later change.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the scope; the callers pass literals.
    const char* name_;
    // No value means the variable was not set, which the destructor must tell apart from one that
    // was set to an empty text.
    std::optional<std::string> old_;
};

// One row per refused value. No value here may be null, since the test builds its trace and the
// expected message from it. 600001 is one past the upper limit of 600000 ms.
const struct {
    const char* name;
    const char* value;
} kBad[] = {
    {"SHEETCAST_OFFICE_START_TIMEOUT", "-1"},      {"SHEETCAST_OFFICE_START_TIMEOUT", "0"},
    {"SHEETCAST_OFFICE_START_TIMEOUT", "abc"},     {"SHEETCAST_OFFICE_START_TIMEOUT", "2s"},
    {"SHEETCAST_OFFICE_START_TIMEOUT", "1e3"},     {"SHEETCAST_OFFICE_START_TIMEOUT", "99999999999"},
    {"SHEETCAST_OFFICE_START_TIMEOUT", "600001"},  {"SHEETCAST_OFFICE_START_TIMEOUT", " 500"},
    {"SHEETCAST_OFFICE_CALL_TIMEOUT", "-1"},       {"SHEETCAST_OFFICE_CALL_TIMEOUT", "0"},
    {"SHEETCAST_OFFICE_CALL_TIMEOUT", "abc"},      {"SHEETCAST_OFFICE_CALL_TIMEOUT", "2s"},
    {"SHEETCAST_OFFICE_CALL_TIMEOUT", "1e3"},      {"SHEETCAST_OFFICE_CALL_TIMEOUT", "99999999999"},
    {"SHEETCAST_OFFICE_CALL_TIMEOUT", "+5"},       {"SHEETCAST_OFFICE_WRITE_BEHIND", "yes"},
    {"SHEETCAST_OFFICE_WRITE_BEHIND", "2"},        {"SHEETCAST_OFFICE_HEADLESS", "true"},
    {"SHEETCAST_OFFICE_PIPE", "a;urp;b"},          {"SHEETCAST_OFFICE_PIPE", "../x"},
    {"SHEETCAST_OFFICE_PIPE", "with blank"},       {"SHEETCAST_OFFICE_AUTOFIT", "WIDEST"},
    {"SHEETCAST_OFFICE_AUTOFIT", "none"},
    // Set but empty, and a profile that would depend on the working directory.
    {"SHEETCAST_OFFICE_START_TIMEOUT", ""},        {"SHEETCAST_OFFICE_PIPE", ""},
    {"SHEETCAST_SOFFICE", ""},                     {"SHEETCAST_OFFICE_PROFILE", ""},
    {"SHEETCAST_OFFICE_NUMBERS", ""},              {"SHEETCAST_OFFICE_PROFILE", "profile/here"},
};

}  // namespace

TEST(OfficeSettings, BadValuesRaiseAtConnectNamingVariableAndValue) {
    // Each round ends with a connect to a running office, so without the shared one the test
    // cannot pass.
    if (const std::string why = testsupport::SharedOfficeSkipReason(); !why.empty()) GTEST_SKIP() << why;
    for (const auto& c : kBad) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        {
            // The inner block ends the scope before the second connect below; app is declared
            // later and so is destroyed while the bad value is still set.
            ScopedEnv env(c.name, c.value);
            TExcelApplication app(nullptr);
            app.SetConnectKind(ckRunningOrNew);
            const auto start = std::chrono::steady_clock::now();
            try {
                app.Connect();
                ADD_FAILURE() << "connected";
            } catch (const EOfficeSettingsError& e) {
                // rfind with position 0 can match only at the start, so this is a prefix test,
                // e.g. "Invalid office setting SHEETCAST_OFFICE_CALL_TIMEOUT='2s': ". The
                // explanation after the colon varies by variable and is left open.
                EXPECT_EQ(e.Message().rfind("Invalid office setting " + std::string(c.name) + "='" + c.value + "': ", 0), 0u)
                    << e.Message();
            }
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
            // A second read in the same scope must raise again: the failed connect may not leave
            // usable settings behind.
            EXPECT_THROW(OfficeSettings(), EOfficeSettingsError);
        }
        // The program goes on: with the value gone, the office is reached.
        TExcelApplication app(nullptr);
        app.SetConnectKind(ckRunningInstance);
        EXPECT_NO_THROW(app.Connect());
    }
}

TEST(OfficeSettings, GoodValuesAreTakenAsWritten) {
    // start and call are the expected timeouts in milliseconds; the one a row does not set stays
    // at 30000. "0250" must give 250, so a leading zero does not mean octal, which would give 168.
    const struct {
        const char* name;
        const char* value;
        int start, call;
        bool writeBehind;
        THeadless headless;
    } cases[] = {
        {"SHEETCAST_OFFICE_START_TIMEOUT", "1", 1, 30000, true, THeadless::Auto},
        {"SHEETCAST_OFFICE_START_TIMEOUT", "600000", 600000, 30000, true, THeadless::Auto},
        {"SHEETCAST_OFFICE_CALL_TIMEOUT", "0250", 30000, 250, true, THeadless::Auto},
        {"SHEETCAST_OFFICE_WRITE_BEHIND", "0", 30000, 30000, false, THeadless::Auto},
        {"SHEETCAST_OFFICE_HEADLESS", "0", 30000, 30000, true, THeadless::Never},
        {"SHEETCAST_OFFICE_HEADLESS", "1", 30000, 30000, true, THeadless::Always},
    };
    // Rows for other variables expect THeadless::Auto, so a value from the surrounding environment
    // has to go first. The two headless rows set it again in an inner scope, which returns it to
    // unset.
    ScopedEnv noHeadless("SHEETCAST_OFFICE_HEADLESS", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        ScopedEnv env(c.name, c.value);
        const TOfficeSettings s = OfficeSettings();
        EXPECT_EQ(s.StartTimeoutMs, c.start);
        EXPECT_EQ(s.CallTimeoutMs, c.call);
        EXPECT_EQ(s.WriteBehind, c.writeBehind);
        EXPECT_EQ(s.Headless, c.headless);
        EXPECT_TRUE(s.FitWidestOnly);
    }
    for (const char* v : {"widest", "all"}) {
        ScopedEnv env("SHEETCAST_OFFICE_AUTOFIT", v);
        EXPECT_EQ(OfficeSettings().FitWidestOnly, String(v) == "widest") << v;
    }
}

TEST(OfficeSettings, SetOfficeSettingsRefusesWhatTheEnvironmentWouldAndKeepsItsValues) {
    // Drops settings left by earlier code, so that before holds what the environment gives.
    ResetOfficeSettings();
    const TOfficeSettings before = OfficeSettings();
    for (int ms : {0, -5, 600001}) {
        TOfficeSettings s = before;
        s.CallTimeoutMs = ms;
        try {
            SetOfficeSettings(s);
            ADD_FAILURE() << ms << " accepted";
        } catch (const EOfficeSettingsError& e) {
            // Set from code, the error names the field instead of an environment variable, e.g.
            // CallTimeoutMs='-5'.
            EXPECT_EQ(e.Message().rfind("Invalid office setting CallTimeoutMs='" + IntToStr(ms) + "'", 0), 0u)
                << e.Message();
        }
    }
    // Starts again from the good settings, so that the pipe name is the only thing that can be
    // refused.
    TOfficeSettings s = before;
    s.PipeName = "";
    EXPECT_THROW(SetOfficeSettings(s), EOfficeSettingsError);
    // A refused call changes nothing: both fields still read as they did before the four attempts.
    EXPECT_EQ(OfficeSettings().CallTimeoutMs, before.CallTimeoutMs);
    EXPECT_EQ(OfficeSettings().PipeName, before.PipeName);
}

TEST(OfficeSettings, TheExportShowsTheSettingsErrorAndNotTheMissingOffice) {
    ScopedEnv env("SHEETCAST_OFFICE_CALL_TIMEOUT", "2s");
    TForm form(nullptr);
    auto* grid = new TStringGrid(&form);
    grid->SetName("StringGrid1");
    grid->SetParent(&form);
    auto* sheetcast = new TSheetcast(&form);
    sheetcast->SetupGrids(&form, false);
    auto* item = new TMenuItem(&form);
    item->SetName("miEXCEL");
    item->SetHint("StringGrid1");
    TDialogRecorder dialogs;
    RunWithExceptionHandler([&] { sheetcast->Execute(item); });
    // ASSERT, not EXPECT, because the next lines index the first dialog. Exactly one also rules
    // out a further message after the settings error.
    ASSERT_EQ(dialogs.Dialogs.size(), 1u);
    EXPECT_EQ(dialogs.Dialogs[0].Text,
              "Invalid office setting SHEETCAST_OFFICE_CALL_TIMEOUT='2s': a whole number of milliseconds from 1 to "
              "600000 is expected");
    EXPECT_EQ(dialogs.Dialogs[0].Type, mtError);
}
