// The export benchmarks' form over a query, and their trigger: an action run
// once, when the record pass of an export reaches a given record.
#pragma once

#include <functional>
#include <utility>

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
