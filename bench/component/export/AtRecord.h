// The export benchmarks' form over a query, their customer table, and their
// trigger: an action run once, when the record pass of an export reaches a
// given record.
#pragma once

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Sheetcast/Sheetcast.h"
#include "classlib/core/Classes.h"
#include "classlib/data/ADODB.h"
#include "classlib/data/DB.h"
#include "classlib/gui/DBGrids.h"
#include "classlib/gui/Forms.h"
#include "classlib/gui/Menus.h"

namespace bench {

struct TAtRecord : classlib::TComponent {
    using classlib::TComponent::TComponent;
    int at = 0;
    std::function<void()> action;
    void AfterScroll(classlib::TDataSet* DataSet) {
        if (DataSet->RecNo() == at && action) {
            auto a = std::move(action);
            action = nullptr;
            a();
        }
    }
};

// A new SQLite file `file` with the table BENCH (Id, Name, City, Amount,
// Code) of `records` customers, the city of record id cities[id % size], and
// a query "Query1" on `form` over it (its SQL not set yet).
inline classlib::TADOQuery* MakeCustomerQuery(classlib::TForm& form, const std::string& file, int records,
                                              const std::vector<const char*>& cities) {
    using namespace classlib;
    std::ofstream(file).close();
    auto* connection = new TADOConnection(&form);
    connection->SetConnectionString("Provider=SQLite;Data Source=" + file);
    connection->Execute("CREATE TABLE BENCH (Id INTEGER PRIMARY KEY, Name TEXT, City TEXT, Amount TEXT, Code TEXT)");
    connection->Execute("BEGIN");
    for (int first = 1; first <= records; first += 500) {
        String insert = "INSERT INTO BENCH VALUES ";
        for (int id = first; id < first + 500 && id <= records; ++id) {
            if (id != first) insert += ", ";
            insert += "(" + IntToStr(id) + ", 'Customer " + IntToStr(id) + "', '" +
                      cities[static_cast<size_t>(id) % cities.size()] + "', '" + IntToStr(id) + ".25', 'C" +
                      IntToStr(100000 + id) + "')";
        }
        connection->Execute(insert);
    }
    connection->Execute("COMMIT");
    auto* query = new TADOQuery(&form);
    query->SetName("Query1");
    query->SetConnection(connection);
    return query;
}

// What an export benchmark clicks: the export command of the form's grid.
struct TExportForm {
    TSheetcast* sheetcast;
    classlib::TMenuItem* item;
};

// A grid "DBGrid1" over `query` on `form`, the component hooked to the form,
// the export's menu item for that grid, and `hook` on the query's record
// pass. The form owns them all.
inline TExportForm MakeExportForm(classlib::TForm& form, classlib::TADOQuery* query, TAtRecord& hook) {
    using namespace classlib;
    auto* source = new TDataSource(&form);
    source->SetDataSet(query);
    auto* grid = new TDBGrid(&form);
    grid->SetName("DBGrid1");
    grid->SetParent(&form);
    grid->SetBounds(0, 0, 800, 600);
    grid->SetDataSource(source);
    auto* sheetcast = new TSheetcast(&form);
    sheetcast->SetupGrids(&form, true);
    auto* item = new TMenuItem(&form);
    item->SetName("miEXCEL");
    item->SetHint("DBGrid1");
    query->AfterScroll = TMethod<void(TDataSet*)>(&hook, &TAtRecord::AfterScroll);
    return {sheetcast, item};
}

}  // namespace bench
