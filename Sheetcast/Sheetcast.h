// Sheetcast: copies the grids of a form into a new spreadsheet workbook and
// sorts a data-aware grid over an SQL query by a click on a column title.
//
// Drop one TSheetcast on a form and hand it the form with SetupGrids: every
// data-aware grid and string grid of the form then gets a right-click menu
// whose two commands export the whole grid, cell by cell, into a new workbook
// of the running spreadsheet application, which is shown and left open.
#pragma once

#include <cstdint>

#include "classlib/core/Classes.h"

namespace classlib {
class TForm;
}

class TSheetcast : public classlib::TComponent {
    CLASSLIB_CLASS(TSheetcast, classlib::TComponent)
public:
    using classlib::TComponent::TComponent;

    // The host form whose grids the component serves; not owned. Empty until
    // SetupGrids sets it, and empty again if that form is freed.
    classlib::TComponentRef<classlib::TForm> ParentForm;

    // The column letters of a column number counted from 1: A..Z, AA..ZZ,
    // AAA... (bijective base 26). Raises EArgumentError for Col < 1.
    classlib::String GetColA2Z(int32_t Col);

    CLASSLIB_PUBLISHED(CLASSLIB_METHOD(GetColA2Z))
};

// The sort-line rewrite behind a title click, on the lines of an SQL text:
// deletes the last line that contains "ORDER BY" (ASCII case ignored) and
// appends a carriage return, "ORDER BY ", SortKey and, when that old line
// named FieldName without "DESC", " DESC". Returns true for descending.
bool ReplaceSortLine(classlib::TStringList& SQL, const classlib::String& FieldName,
                     const classlib::String& SortKey);

// True for a name that can stand bare in SQL: a letter or underscore, then
// letters, digits or underscores, and no reserved word of SQLite or PostgreSQL.
bool IsPlainSqlIdentifier(const classlib::String& Name);
