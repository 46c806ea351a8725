// Sheetcast: copies the grids of a form into a new spreadsheet workbook and
// sorts a data-aware grid over an SQL query by a click on a column title.
//
// Drop one TSheetcast on a form and hand it the form with SetupGrids: every
// data-aware grid (TDBGrid) and string grid (TStringGrid) the form owns then
// has a right-click menu whose two commands, "miEXCEL" and "miEXCEL_Trim",
// copy the whole grid cell by cell into a new workbook of the running
// spreadsheet application, which is shown and left open, unsaved; the second
// trims blanks and control characters from every value first. A click on a
// column title of a data-aware grid over an open TADOQuery re-sorts the query
// by rewriting its ORDER BY line. AutoSizeCol fits a string grid column to its
// widest text.
#pragma once

#include <cstdint>
#include <vector>

#include "classlib/automation/Excel.h"
#include "classlib/core/Classes.h"
#include "classlib/gui/Controls.h"
#include "classlib/gui/DBGrids.h"
#include "classlib/gui/Forms.h"
#include "classlib/gui/Grids.h"

class TSheetcast : public classlib::TComponent {
    CLASSLIB_CLASS(TSheetcast, classlib::TComponent)
public:
    using classlib::TComponent::TComponent;
    // Unhooks every grid and menu item whose handler still names this
    // component, so a click after it is gone does nothing.
    ~TSheetcast() override;

    // The host form whose grids the component serves; not owned. Empty until
    // SetupGrids sets it, and empty again if that form is freed.
    classlib::TComponentRef<classlib::TForm> ParentForm;

    // The export command behind both menu items: Sender is the clicked item,
    // whose Name decides the trimming and whose Hint names the grid.
    void Execute(classlib::TObject* Sender);
    // Write a grid, cell by cell at A1 addresses, into the active sheet.
    void DBGridToExcel(classlib::TExcelApplication* App, classlib::TDBGrid* Grid, bool TrimValues);
    void StringGridToExcel(classlib::TExcelApplication* App, classlib::TStringGrid* Grid, bool TrimValues);
    // The mouse-up handler of every hooked grid: a right release pops up the
    // export menu.
    void GridMouseUp(classlib::TObject* Sender, classlib::TMouseButton Button, classlib::TShiftState Shift, int X,
                     int Y);
    // The title-click handler of every hooked data-aware grid: re-sorts an
    // open TADOQuery by the clicked column.
    void GridTitleClick(classlib::TColumn* Column);
    // The column letters of a column number counted from 1: A..Z, AA..ZZ,
    // AAA... (bijective base 26). Raises EArgumentError for Col < 1.
    classlib::String GetColA2Z(int32_t Col);

    // Records Form (which must be a TForm) as the host form and routes the
    // mouse-up of its grids, and with SortOnTitleClick the title click of its
    // data-aware grids, to this component.
    void SetupGrids(classlib::TComponent* Form, bool SortOnTitleClick);
    // Frees the shared export menu "pmGRID" and a component named "ExcelApp"
    // of the host form.
    void CleanupGrids();

private:
    // The grids and menu items given a handler of this component.
    std::vector<classlib::TComponentRefBase> hooked_;
    void Hooked(classlib::TComponent* component);

public:
    CLASSLIB_PUBLISHED(CLASSLIB_METHOD(Execute), CLASSLIB_METHOD(DBGridToExcel), CLASSLIB_METHOD(StringGridToExcel),
                       CLASSLIB_METHOD(GridMouseUp), CLASSLIB_METHOD(GridTitleClick), CLASSLIB_METHOD(GetColA2Z))
};

// Sets the width of column ACol of Grid to GridLineWidth + its widest text + 4
// pixels. MinWidth and MaxWidth bound the text width when positive.
void AutoSizeCol(classlib::TStringGrid* Grid, int ACol, int MinWidth, int MaxWidth);

// The sort-line rewrite behind a title click, on the lines of an SQL text.
// The sort clause runs from "ORDER BY" (ASCII case ignored, one blank) in the
// code of the last line that holds it there, outside literals, quoted names,
// comments and parentheses, to a top-level LIMIT, OFFSET, FETCH or FOR, a ';'
// or a comment on that line, else to the line's end. It sorts by SortKey,
// descending where the old clause named FieldName or SortKey (a position,
// digits only, as a whole word) without the word DESC in its code:
//   - a line that holds only the clause (and perhaps a line comment) is
//     deleted and "\rORDER BY " + SortKey[ + " DESC"] appended, or, where
//     later lines hold code (a LIMIT line, a ';'), put in its place;
//   - a clause with other code on its line becomes "ORDER BY SortKey[ DESC]"
//     there, the rest of the line kept;
//   - with no such line, the sort line is appended.
// Lines of blanks and comments hold no code. Returns true for descending.
bool ReplaceSortLine(classlib::TStringList& SQL, const classlib::String& FieldName,
                     const classlib::String& SortKey);

// True for a name that can stand bare in SQL: an ASCII letter or underscore,
// then letters, digits or underscores, and no reserved word of SQLite or
// PostgreSQL. (PostgreSQL also folds it to lower case: the sort quotes a
// name with upper-case letters there.)
bool IsPlainSqlIdentifier(const classlib::String& Name);
