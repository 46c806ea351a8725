// Unit1.cpp: TForm1's handlers and the binding of its fields.
#include "Unit1.h"

#include "classlib/core/Random.h"
#include "classlib/gui/FormReader.h"

using namespace classlib;

TForm1* Form1 = nullptr;

namespace {

// The form reader knows the class library's classes; the component is the
// demo's to make known, once, before the first description names it.
void RegisterSheetcast() {
    static const bool registered = [] {
        reg::Class<TSheetcast>("TComponent");
        return true;
    }();
    (void)registered;
}

// The component of that name and class, which the description must hold.
template <typename T>
void Bind(TForm1* form, T*& field, const char* name) {
    field = dynamic_cast<T*>(form->FindComponent(name));
    if (!field)
        throw EReadError("TForm1", 0, String("The form description holds no ") + T::StaticClassName() + " named " + name);
}

}  // namespace

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) { RegisterSheetcast(); }

void TForm1::Loaded() {
    Bind(this, Label1, "Label1");
    Bind(this, Label2, "Label2");
    Bind(this, DBGrid1, "DBGrid1");
    Bind(this, StringGrid1, "StringGrid1");
    Bind(this, Button1, "Button1");
    Bind(this, Button2, "Button2");
    Bind(this, Button3, "Button3");
    Bind(this, DBGrid2, "DBGrid2");
    Bind(this, Button4, "Button4");
    Bind(this, Table1, "Table1");
    Bind(this, DataSource1, "DataSource1");
    Bind(this, Sheetcast1, "Sheetcast1");
    Bind(this, PopupMenu1, "PopupMenu1");
    Bind(this, N1, "N1");
    Bind(this, ADOConnection1, "ADOConnection1");
    Bind(this, ADOQuery1, "ADOQuery1");
    Bind(this, DataSource2, "DataSource2");
}

void TForm1::FormCreate(TObject* Sender) {
    (void)Sender;
    Sheetcast1->SetupGrids(this, true);
}

void TForm1::FormClose(TObject* Sender, TCloseAction& Action) {
    (void)Sender;
    (void)Action;
    Sheetcast1->CleanupGrids();
}

void TForm1::Button1Click(TObject* Sender) {
    (void)Sender;
    Table1->Open();
}

void TForm1::Button2Click(TObject* Sender) {
    (void)Sender;
    // Column by column, each from top to bottom; the fixed row and column
    // are left alone.
    for (int c = 1; c < StringGrid1->ColCount(); ++c)
        for (int r = 1; r < StringGrid1->RowCount(); ++r) StringGrid1->SetCells(c, r, DupeString("Ya", Random(10) + 1));
}

void TForm1::Button3Click(TObject* Sender) {
    (void)Sender;
    AutoSizeCol(StringGrid1, Random(StringGrid1->ColCount()), 0, 0);
}

void TForm1::Button4Click(TObject* Sender) {
    (void)Sender;
    // A new SQL text closes the query and drops a sort line of a title click.
    ADOQuery1->SQL().SetText("SELECT * FROM COUNTRY");
    ADOQuery1->Open();
}
