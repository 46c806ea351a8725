// A program built on the package, ending in one of the ways a program may
// end: `exit_shape <step>...` runs the steps in order and returns 0 from main
// (or ends as the last step says). The test runs it as a process of its own.
#include <cstdlib>
#include <iostream>
#include <string>

#include "classlib/automation/Excel.h"
#include "classlib/data/ADODB.h"
#include "classlib/data/DBTables.h"
#include "classlib/gui/Forms.h"

using namespace classlib;

namespace {

void Step(const std::string& step) {
    if (step == "form") {
        auto* form = new TForm(Application);
        form->SetCaption("exit shape");
        form->Show();
        Application->ProcessMessages();
    } else if (step == "main-form") {
        TForm* form = nullptr;
        Application->CreateForm(form);
        form->SetCaption("exit shape");
    } else if (step == "connection") {
        auto* connection = new TADOConnection(Application);
        connection->SetConnectionString("FILE NAME=DBDEMOS.udl");
        connection->SetLoginPrompt(false);
        connection->Open();
    } else if (step == "table") {
        auto* table = new TTable(Application);
        table->SetDatabaseName("DBDEMOS");
        table->SetTableName("country.db");
        table->Open();
    } else if (step == "office") {
        auto* app = new TExcelApplication(Application);
        app->SetConnectKind(ckRunningInstance);
        app->Connect();
        (void)app->Workbooks()->Count();
    } else if (step == "run") {
        // The main form closes from the loop, which ends Run.
        QueueCall([] { Application->MainForm()->Close(); });
        Application->Run();
    } else if (step == "throw") {
        throw EDatabaseError("thrown on purpose");
    } else {
        std::cerr << "unknown step " << step << '\n';
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Application->Initialize();
    try {
        for (int i = 1; i < argc; ++i) Step(argv[i]);
    } catch (const EDatabaseError& e) {
        // Only the "throw" step may end the steps early.
        if (e.Message() != "thrown on purpose") {
            std::cerr << "step failed: " << e.Message() << '\n';
            return 3;
        }
    } catch (const Exception& e) {
        std::cerr << "step failed: " << e.Message() << '\n';
        return 3;
    }
    return 0;
}
