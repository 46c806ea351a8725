// Shared by the export tests: a host form with the component, a data-aware
// grid over an SQLite file of the test's own, a string grid, the in-memory
// spreadsheet server, and a reading of the server's call log as cell writes.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <vector>

#include "Sheetcast/Sheetcast.h"
#include "classlib/data/ADODB.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/Menus.h"
#include "classlib/gui/Progress.h"
#include "classlib/gui/StdCtrls.h"
#include "fixtures/TempDir.h"
#include "spreadsheet/memory/MemorySpreadsheet.h"

namespace exporttest {

using namespace classlib;
namespace fs = std::filesystem;
using memsheet::TMemorySpreadsheet;

// One cell write as the server saw it.
struct TWrite {
    String Address;
    String Text;
    bool operator==(const TWrite& o) const { return Address == o.Address && Text == o.Text; }
};
inline std::ostream& operator<<(std::ostream& os, const TWrite& w) { return os << w.Address << "=\"" << w.Text << "\""; }

// The cell writes of the log in order. Every Cells() must open either a cell
// write (Range of one address given twice, then Value) or the fit
// (EntireColumn, AutoFit); anything else is a fault of the exporter.
inline std::vector<TWrite> CellWrites(const TMemorySpreadsheet& server) {
    std::vector<TWrite> writes;
    const auto& calls = server.Calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].Object != "Application" || calls[i].Member != "Cells") continue;
        if (i + 1 < calls.size() && calls[i + 1].Member == "get 246") continue;
        if (i + 1 >= calls.size()) break;  // a refused Cells() ends the log
        const auto& range = calls[i + 1];
        if (range.Member != "get 197" || range.Args.size() != 2 || range.Args[0].AsString() != range.Args[1].AsString()) {
            ADD_FAILURE() << "not a cell write: " << range.ToString();
            continue;
        }
        if (i + 2 >= calls.size()) break;  // the Range call was refused
        const auto& value = calls[i + 2];
        if (value.Object == "Application") {  // the Range call was refused; the way out shows the workbook
            i += 1;
            continue;
        }
        if (value.Member != "put 6" || value.Args.size() != 1) {
            ADD_FAILURE() << "not a cell write: " << value.ToString();
            continue;
        }
        writes.push_back({range.Args[0].AsString(), value.Args[0].AsString()});
        i += 2;
    }
    return writes;
}

// True when the log holds a call that starts with `prefix`.
inline bool Called(const TMemorySpreadsheet& server, const String& prefix) {
    for (const String& c : server.CallLog())
        if (c.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// A data-aware grid class under a name of its own.
class TDerivedDBGrid : public TDBGrid {
    CLASSLIB_CLASS(TDerivedDBGrid, TDBGrid)
public:
    using TDBGrid::TDBGrid;
};
class TDerivedStringGrid : public TStringGrid {
    CLASSLIB_CLASS(TDerivedStringGrid, TStringGrid)
public:
    using TStringGrid::TStringGrid;
};

// The host form "Form1": Sheetcast1 (hooked to the form), DBGrid1 over
// Query1 on the SQLite file db.sqlite with the table ITEMS, StringGrid1,
// Button1, and the two derived grids. The in-memory server stands in for the
// spreadsheet application.
class ExportTest : public ::testing::Test {
public:
    // ITEMS, in Id order: Name, Qty, Price.
    static constexpr int kItems = 5;

    void SetUp() override {
        std::ofstream(dir.path / "db.sqlite").close();  // an empty file is an empty database
        form = new TForm(nullptr);
        form->SetName("Form1");
        form->SetBounds(0, 0, 640, 420);
        connection = new TADOConnection(form);
        connection->SetName("Connection1");
        connection->SetConnectionString("Provider=SQLite;Data Source=" + (dir.path / "db.sqlite").string());
        connection->Execute("CREATE TABLE ITEMS (Id INTEGER PRIMARY KEY, Name TEXT, Qty INTEGER, Price REAL)");
        connection->Execute(
            "INSERT INTO ITEMS VALUES (1, 'Apple', 3, 1.5), (2, 'Pear', 1234, 2.25), (3, 'Fig', 0, NULL),"
            " (4, 'Kiwi', -7, 0.1), (5, 'Plum', 12, 3)");
        query = new TADOQuery(form);
        query->SetName("Query1");
        query->SetConnection(connection);
        query->SQL().SetText("SELECT Name, Qty, Price FROM ITEMS ORDER BY Id");
        source = new TDataSource(form);
        source->SetName("DataSource1");
        source->SetDataSet(query);
        dbGrid = new TDBGrid(form);
        dbGrid->SetName("DBGrid1");
        dbGrid->SetParent(form);
        dbGrid->SetBounds(0, 0, 400, 200);
        dbGrid->SetDataSource(source);
        stringGrid = new TStringGrid(form);
        stringGrid->SetName("StringGrid1");
        stringGrid->SetParent(form);
        stringGrid->SetBounds(0, 210, 400, 200);
        button = new TButton(form);
        button->SetName("Button1");
        button->SetParent(form);
        derivedDBGrid = new TDerivedDBGrid(form);
        derivedDBGrid->SetName("DerivedDBGrid1");
        derivedDBGrid->SetDataSource(source);
        derivedStringGrid = new TDerivedStringGrid(form);
        derivedStringGrid->SetName("DerivedStringGrid1");
        derivedStringGrid->SetCells(0, 0, "never exported");
        sheetcast = new TSheetcast(form);
        sheetcast->SetName("Sheetcast1");
        sheetcast->SetupGrids(form, true);
        form->Show();
    }
    void TearDown() override {
        TProgress::SetDelayMs(1000);
        server->OnCall = nullptr;  // it may hold the test body's locals
        delete form;
    }

    // Runs an exporter on a connected application with a new workbook; the
    // log then holds the exporter's calls alone.
    template <typename F>
    void WithWorkbook(F&& exporter) {
        TExcelApplication app(nullptr);
        app.Connect();
        app.Workbooks()->Add(EmptyParam(), 0);
        server->ClearCalls();
        exporter(&app);
    }
    void ExportDBGrid(TDBGrid* grid, bool trim) {
        WithWorkbook([&](TExcelApplication* app) { sheetcast->DBGridToExcel(app, grid, trim); });
    }
    void ExportStringGrid(TStringGrid* grid, bool trim) {
        WithWorkbook([&](TExcelApplication* app) { sheetcast->StringGridToExcel(app, grid, trim); });
    }

    // An export item as the menu makes it: Execute on its click, the grid's
    // name in its Hint.
    TMenuItem* Item(const String& name, const String& hint) {
        auto* item = new TMenuItem(form);
        item->SetName(name);
        item->SetHint(hint);
        item->OnClick = TNotifyEvent(sheetcast, &TSheetcast::Execute);
        return item;
    }
    // A click on the item from the widget system: inside the guard, so what
    // escapes goes to the application's default handler.
    static void Pick(TMenuItem* item) { detail::QActionOf(item)->trigger(); }

    // Spreadsheet application objects the host form owns.
    int AppsOnForm() const {
        int n = 0;
        for (int i = 0; i < form->ComponentCount(); ++i)
            if (InheritsFrom<TExcelApplication>(form->Components(i))) ++n;
        return n;
    }

    fixtures::TempDir dir{"export"};
    std::shared_ptr<TMemorySpreadsheet> server = TMemorySpreadsheet::Create();
    std::unique_ptr<TClassRegistration> registration = server->Register();
    TForm* form = nullptr;
    TADOConnection* connection = nullptr;
    TADOQuery* query = nullptr;
    TDataSource* source = nullptr;
    TDBGrid* dbGrid = nullptr;
    TStringGrid* stringGrid = nullptr;
    TButton* button = nullptr;
    TDerivedDBGrid* derivedDBGrid = nullptr;
    TDerivedStringGrid* derivedStringGrid = nullptr;
    TSheetcast* sheetcast = nullptr;
};

}  // namespace exporttest
