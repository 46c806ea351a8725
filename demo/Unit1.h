// Unit1: the demo's main form, TForm1. It puts one TSheetcast to work on three
// grids: DBGrid1 over the table of alias DBDEMOS (with a popup menu of its
// own), DBGrid2 over an SQL query and StringGrid1; four buttons open the
// table, run the query, fill the string grid with sample text and fit one of
// its columns. The form, its components and their settings come from the
// form description Unit1.form, compiled into the program.
#pragma once

#include "Sheetcast/Sheetcast.h"
#include "classlib/data/ADODB.h"
#include "classlib/data/DBTables.h"
#include "classlib/gui/DBGrids.h"
#include "classlib/gui/Forms.h"
#include "classlib/gui/Grids.h"
#include "classlib/gui/Menus.h"
#include "classlib/gui/StdCtrls.h"

class TForm1 : public classlib::TForm {
    CLASSLIB_CLASS(TForm1, classlib::TForm)
public:
    explicit TForm1(classlib::TComponent* AOwner);

    // One field per component of the description, named as the component,
    // in its order; set once the description has been read.
    classlib::TLabel* Label1 = nullptr;
    classlib::TLabel* Label2 = nullptr;
    classlib::TDBGrid* DBGrid1 = nullptr;
    classlib::TStringGrid* StringGrid1 = nullptr;
    classlib::TButton* Button1 = nullptr;
    classlib::TButton* Button2 = nullptr;
    classlib::TButton* Button3 = nullptr;
    classlib::TDBGrid* DBGrid2 = nullptr;
    classlib::TButton* Button4 = nullptr;
    classlib::TTable* Table1 = nullptr;
    classlib::TDataSource* DataSource1 = nullptr;
    TSheetcast* Sheetcast1 = nullptr;
    classlib::TPopupMenu* PopupMenu1 = nullptr;
    classlib::TMenuItem* N1 = nullptr;
    classlib::TADOConnection* ADOConnection1 = nullptr;
    classlib::TADOQuery* ADOQuery1 = nullptr;
    classlib::TDataSource* DataSource2 = nullptr;

    // Hands the form to Sheetcast1 with the title-click sort on.
    void FormCreate(classlib::TObject* Sender);
    // Lets Sheetcast1 free what it made; the close action stays as it comes.
    void FormClose(classlib::TObject* Sender, classlib::TCloseAction& Action);
    // "BDE Table": opens Table1 (nothing happens when it is open).
    void Button1Click(classlib::TObject* Sender);
    // "Fill String": 1 to 10 copies of "Ya" in every non-fixed cell.
    void Button2Click(classlib::TObject* Sender);
    // "Resize": fits a column drawn at random, the fixed one included.
    void Button3Click(classlib::TObject* Sender);
    // "ADO Query": runs SELECT * FROM COUNTRY anew, unsorted.
    void Button4Click(classlib::TObject* Sender);

    CLASSLIB_PUBLISHED(CLASSLIB_METHOD(FormCreate), CLASSLIB_METHOD(FormClose), CLASSLIB_METHOD(Button1Click),
                       CLASSLIB_METHOD(Button2Click), CLASSLIB_METHOD(Button3Click), CLASSLIB_METHOD(Button4Click))

    // Binds the fields to the components just read.
    void Loaded() override;
};

extern TForm1* Form1;
