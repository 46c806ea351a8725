// Form descriptions: a full description read into a form, a description
// compiled in as a resource, and errors that give their line.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "classlib/data/ADODB.h"
#include "classlib/data/DBTables.h"
#include "classlib/gui/DBGrids.h"
#include "classlib/gui/FormReader.h"
#include "classlib/gui/Forms.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/Menus.h"
#include "classlib/gui/StdCtrls.h"

using namespace classlib;

namespace {

// Reads textual form descriptions into live forms and checks the result, the order of events and
// the wording and line of errors. TTestForm publishes its methods by name, and the reader binds
// the names in a description to them; each call is then logged in calls. ReadComponentText fills a
// form that already exists, while CreateForm builds one, finds the description that goes with its
// class name, loads it and then raises OnCreate. Classes have to be registered before a
// description can name them, as TGadget shows in the last test.
class TTestForm : public TForm {
    CLASSLIB_CLASS(TTestForm, TForm)
public:
    using TForm::TForm;
    std::vector<String> calls;
    // Logs how many components exist at that moment, which shows whether OnCreate came before or
    // after loading.
    void FormCreate(TObject*) { calls.push_back("create:" + IntToStr(ComponentCount())); }
    void FormClose(TObject*, TCloseAction&) { calls.push_back("close"); }
    void Button1Click(TObject*) { calls.push_back("button1"); }
    // Published but with a signature that fits no event used here, so that binding it to OnCreate
    // has to be refused.
    int NotAnEvent(int x) { return x; }
    // C++ cannot find a method by its name at run time, so this table is what a line such as
    // OnClose = FormClose is resolved against.
    CLASSLIB_PUBLISHED(CLASSLIB_METHOD(FormCreate), CLASSLIB_METHOD(FormClose), CLASSLIB_METHOD(Button1Click),
                       CLASSLIB_METHOD(NotAnEvent))
};

// Not known to the reader until a test registers it.
struct TGadget : TComponent {
    CLASSLIB_CLASS(TGadget, TComponent)
public:
    using TComponent::TComponent;
    int size = 0;
    // A setter function, as registration takes a pointer to a member function and not the field.
    void SetSize(int s) { size = s; }
};

// Adds nothing but a class name of its own, and that name selects the description compiled in for
// it.
class TResourceForm : public TTestForm {
    CLASSLIB_CLASS(TResourceForm, TTestForm)
public:
    using TTestForm::TTestForm;
};

// The resource path that belongs to this name leads to a folder, not to a file.
class TFolderForm : public TTestForm {
    CLASSLIB_CLASS(TFolderForm, TTestForm)
public:
    using TTestForm::TTestForm;
};

// A raw literal, so quotes, backslashes and #13 reach the reader just as written. References often
// come before their targets, as with DBGrid1 and DataSource1, which makes the reader resolve them
// late.
const char* const kDescription = R"(object Form1: TTestForm
  Left = 192
  Top = 107
  Width = 700
  Height = 500
  Caption = 'Sheetcast Demo'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  OnClose = FormClose
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object Label1: TLabel
    Left = 85
    Top = 185
    Caption = '按 Title 可以排序'
  end
  object DBGrid1: TDBGrid
    Left = 85
    Top = 20
    Width = 600
    Height = 150
    DataSource = DataSource1
    PopupMenu = PopupMenu1
    TabOrder = 0
    TitleFont.Height = -11
    TitleFont.Name = 'MS Sans Serif'
    TitleFont.Style = []
  end
  object StringGrid1: TStringGrid
    Left = 85
    Top = 360
    Width = 600
    Height = 106
    DefaultColWidth = 10
    DefaultRowHeight = 16
    Options = [goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect, goColSizing, goEditing]
    TabOrder = 1
  end
  object Button1: TButton
    Left = 5
    Top = 20
    Width = 75
    Height = 25
    Caption = 'BDE Table'
    TabOrder = 2
    OnClick = Button1Click
  end
  object DBGrid2: TDBGrid
    Left = 85
    Top = 200
    Width = 600
    Height = 150
    DataSource = DataSource2
    TabOrder = 5
    Columns = <
      item
        FieldName = 'Name'
        Title.Caption = 'Country'
      end
      item
        FieldName = 'Capital'
        Visible = False
      end>
  end
  object Table1: TTable
    DatabaseName = 'DBDEMOS'
    TableName = 'country.db'
  end
  object DataSource1: TDataSource
    DataSet = Table1
  end
  object PopupMenu1: TPopupMenu
    object N1: TMenuItem
      Caption = '寫在程式裡'
    end
  end
  object ADOConnection1: TADOConnection
    ConnectionString = 'FILE NAME=C:\Program Files\Common Files\System\Ole DB\Data Links\DBDEMOS.udl'
    LoginPrompt = False
    KeepConnection = False
    Mode = cmShareDenyNone
    Provider = 'Microsoft.Jet.OLEDB.4.0'
  end
  object ADOQuery1: TADOQuery
    Connection = ADOConnection1
    CursorType = ctStatic
    Prepared = True
    Parameters = <>
    SQL.Strings = (
      'SELECT *'
      'FROM COUNTRY'#13'x')
  end
  object DataSource2: TDataSource
    DataSet = ADOQuery1
  end
end
)";

}  // namespace

TEST(FormReader, ReadsEveryKindOfValueIntoTheForm) {
    TTestForm form(nullptr);
    ReadComponentText(&form, kDescription);
    EXPECT_EQ(form.Name(), "Form1");
    EXPECT_EQ(form.Caption(), "Sheetcast Demo");
    EXPECT_EQ(form.Left(), 192);
    EXPECT_EQ(form.Width(), 700);
    EXPECT_EQ(form.Font()->Height(), -11);
    EXPECT_EQ(form.Font()->Name(), "MS Sans Serif");
    EXPECT_EQ(form.Color(), clBtnFace);
    // Created in the order of the text, all owned by the form.
    ASSERT_EQ(form.ComponentCount(), 12);
    const char* order[] = {"Label1", "DBGrid1", "StringGrid1", "Button1", "DBGrid2", "Table1",
                           "DataSource1", "PopupMenu1", "N1", "ADOConnection1", "ADOQuery1", "DataSource2"};
    // Nested objects take their place where they appear, so N1 comes right after PopupMenu1.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(form.Components(i)->Name(), order[i]);
    // Unicode captions, controls on the form, the form's font handed down.
    auto* label = As<TLabel>(form.FindComponent("Label1"));
    EXPECT_EQ(label->Caption(), "按 Title 可以排序");
    EXPECT_EQ(label->Parent(), &form);
    // The label's text sets no font, so the value comes from the form, its parent.
    EXPECT_EQ(label->Font()->Height(), -11);
    // Sets, integers and booleans.
    auto* sg = As<TStringGrid>(form.FindComponent("StringGrid1"));
    EXPECT_EQ(sg->DefaultColWidth(), 10);
    // The default width has to reach the existing columns, not just be stored.
    EXPECT_EQ(sg->ColWidths(3), 10);
    EXPECT_EQ(sg->DefaultRowHeight(), 16);
    EXPECT_TRUE(sg->Options().Contains(goEditing));
    EXPECT_TRUE(sg->Options().Contains(goColSizing));
    // Not mentioned in the description, so the grid keeps its own default.
    EXPECT_EQ(sg->ColCount(), 5);
    // References resolved after loading, forward ones included.
    auto* grid1 = As<TDBGrid>(form.FindComponent("DBGrid1"));
    // DataSource1 is created well after DBGrid1, so this can only be set once the whole text has
    // been read.
    EXPECT_EQ(grid1->DataSource(), form.FindComponent("DataSource1"));
    EXPECT_EQ(grid1->PopupMenu(), form.FindComponent("PopupMenu1"));
    EXPECT_EQ(As<TDataSource>(form.FindComponent("DataSource1"))->DataSet(), form.FindComponent("Table1"));
    auto* menu = As<TPopupMenu>(form.FindComponent("PopupMenu1"));
    ASSERT_EQ(menu->Items()->Count(), 1);
    EXPECT_EQ(menu->Items()->Items(0)->Caption(), "寫在程式裡");
    // The menu holds the item but the form owns it, which is why FindComponent on the form can
    // find it.
    EXPECT_EQ(menu->Items()->Items(0)->Owner(), &form);
    auto* table = As<TTable>(form.FindComponent("Table1"));
    EXPECT_EQ(table->DatabaseName(), "DBDEMOS");
    EXPECT_EQ(table->TableName(), "country.db");
    auto* conn = As<TADOConnection>(form.FindComponent("ADOConnection1"));
    EXPECT_FALSE(conn->LoginPrompt());
    EXPECT_FALSE(conn->KeepConnection());
    EXPECT_EQ(conn->Mode(), TConnectMode::cmShareDenyNone);
    // The doubled backslashes are C++ escapes; the description has single ones, which the reader
    // takes literally.
    EXPECT_EQ(conn->ConnectionString(), "FILE NAME=C:\\Program Files\\Common Files\\System\\Ole DB\\Data Links\\DBDEMOS.udl");
    auto* q = As<TADOQuery>(form.FindComponent("ADOQuery1"));
    EXPECT_EQ(q->Connection(), conn);
    EXPECT_EQ(q->CursorType(), TCursorType::ctStatic);
    EXPECT_TRUE(q->Prepared());
    ASSERT_EQ(q->SQL().Count(), 2);
    // Adjoining pieces, quoted text and #13, join into one string. The carriage return stays
    // inside the list item and does not start a third line.
    EXPECT_EQ(q->SQL()[1], "FROM COUNTRY\rx");
    // Loading sets the query up but does not run it.
    EXPECT_FALSE(q->Active());
    // Collections.
    auto* grid2 = As<TDBGrid>(form.FindComponent("DBGrid2"));
    ASSERT_EQ(grid2->Columns()->Count(), 2);
    EXPECT_EQ(grid2->Columns()->Items(0)->Title()->Caption(), "Country");
    EXPECT_FALSE(grid2->Columns()->Items(1)->Visible());
    // Handlers bound to the form's published methods.
    auto* button = As<TButton>(form.FindComponent("Button1"));
    button->OnClick(button);
    // Only the button's call is there: ReadComponentText binds OnCreate but does not raise it,
    // which is left to CreateForm.
    EXPECT_EQ(form.calls, std::vector<String>{"button1"});
    // The event takes the action by reference, so it needs a variable.
    TCloseAction a = caHide;
    form.OnClose(&form, a);
    EXPECT_EQ(form.calls.back(), "close");
}

TEST(FormReader, CreateFormLoadsTheCompiledInDescriptionThenRaisesOnCreate) {
    guitest::ScopedApplication scope;
    TResourceForm* form = nullptr;
    scope.app.CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Caption(), "From a resource");
    EXPECT_EQ(As<TLabel>(form->FindComponent("Label1"))->Caption(), "按 Title 可以排序");
    // OnCreate ran once, after every component existed.
    EXPECT_EQ(form->calls, std::vector<String>{"create:1"});

    // A registered description wins over nothing, and an error in it keeps
    // CreateForm from leaving a half-made form behind.
    RegisterFormDescription("TTestForm", "object F: TTestForm\n  Caption = 5\nend\n");
    TTestForm* bad = nullptr;
    // Caption = 5 is a number where a string belongs, so loading fails after the form has been
    // constructed.
    EXPECT_THROW(scope.app.CreateForm(bad), EReadError);
    // The caller's pointer is set only on success, so it cannot point to a form that was freed.
    EXPECT_EQ(bad, nullptr);
    // The one component is the resource form from above; the failed form is no longer among the
    // application's.
    EXPECT_EQ(scope.app.ComponentCount(), 1);
    // Puts a valid text in place of the broken one, so that a later CreateForm of this class does
    // not trip over it.
    RegisterFormDescription("TTestForm", "object F: TTestForm\nend\n");
}

TEST(FormReader, ADescriptionThatIsNoRegularFileRaisesAndNamesIt) {
    guitest::ScopedApplication scope;
    TFolderForm* form = nullptr;
    try {
        scope.app.CreateForm(form);
        // Without this the test would pass silently if no exception came.
        ADD_FAILURE() << "created from a folder";
    } catch (const EReadError& e) {
        // The path is built from the class name, and the message names it so that the wrong entry
        // can be found.
        EXPECT_EQ(e.Message(), "Form description :/forms/TFolderForm.form: not a regular file");
    }
    EXPECT_EQ(form, nullptr);
    // The failed form has been removed from its owner as well.
    EXPECT_EQ(scope.app.ComponentCount(), 0);
}

TEST(FormReader, ErrorsGiveTheLineAndNameTheProblem) {
    const struct {
        const char* text;
        int line;
        const char* problem;
    } cases[] = {
        {"object F: TTestForm\n  object X: TNoSuchClass\n  end\nend", 2, "Unknown class 'TNoSuchClass'"},
        {"object F: TTestForm\n\n  Colour = clRed\nend", 3, "Unknown property 'Colour' of TTestForm"},
        {"object F: TTestForm\n  OnCreate = NoSuchHandler\nend", 2, "Unknown handler 'NoSuchHandler'"},
        {"object F: TTestForm\n  OnCreate = NotAnEvent\nend", 2, "Handler 'NotAnEvent' does not fit the event OnCreate"},
        {"object F: TTestForm\n  object B: TButton\n    Left = 'ten'\n  end\nend", 3,
         "Wrong value type: an integer expected, found a string"},
        {"object F: TTestForm\n  Caption = 12\nend", 2, "Wrong value type: a string expected, found an integer"},
        {"object F: TTestForm\n  object B: TButton\n  end\n  object b: TLabel\n  end\nend", 4,
         "A component named b already exists"},
        {"object F: TTestForm\n  object G: TDBGrid\n    DataSource = Nowhere\n  end\nend", 3, "Unknown component 'Nowhere'"},
        {"object F: TTestForm\n  object G: TStringGrid\n    Options = [goEditing, goFlying]\n  end\nend", 3,
         "Unknown value 'goFlying'"},
        {"object F: TTestForm\n  object L: TLabel\n    Visible = Maybe\n  end\nend", 3,
         "Wrong value type: True or False expected, found an identifier"},
        {"object F: TTestForm\n  object M: TPopupMenu\n  end\n  object G: TStringGrid\n    PopupMenu = G\n  end\nend", 5,
         "'G' is a TStringGrid, not a TPopupMenu"},
        {"object F: TOtherForm\nend", 1, "The description is of class TOtherForm, the form is a TTestForm"},
        {"object F: TTestForm\n  Caption = 'open\nend", 2, "Unterminated string"},
        {"object F: TTestForm\n  object L: TLabel\n", 3, "'end' expected"},
        // Numbers that do not fit are refused, not cut to 32 bits.
        {"object F: TTestForm\n  Left = 4294967396\nend", 2, "Number out of range: 4294967396"},
        {"object F: TTestForm\n  Font.Height = -2147483649\nend", 2, "Number out of range: -2147483649"},
        {"object F: TTestForm\n  Color = $100000000\nend", 2, "Number out of range: 4294967296"},
        {"object F: TTestForm\n  object G: TStringGrid\n    ColCount = 1000000000\n  end\nend", 3,
         "Invalid value for 'ColCount': Grid too large for operation: 1000000000 columns (at most 1048576)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh form per case, as a failed read may leave components behind that would clash
        // with the next text. They are freed with the form.
        TTestForm form(nullptr);
        try {
            // The last argument names the source, and the message repeats it before the line
            // number.
            ReadComponentText(&form, c.text, "unit1");
            ADD_FAILURE() << "no error";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Line(), c.line);
            EXPECT_EQ(e.Problem(), c.problem);
            EXPECT_EQ(e.Message(), "Form description unit1, line " + IntToStr(c.line) + ": " + c.problem);
        }
    }
}

TEST(FormReader, NestingIsBoundedBeforeTheStackIs) {
    // Objects inside objects and collections inside collections: a hundred
    // levels of both together read; deeper ones raise at the line where the
    // bound is passed.
    auto objects = [](int levels) {
        String text = "object F: TTestForm\n";
        for (int i = 1; i < levels; ++i) text += "object B" + IntToStr(i) + ": TButton\n";
        for (int i = 0; i < levels; ++i) text += "end\n";
        return text;
    };
    auto collections = [](int levels) {
        String text = "object F: TTestForm\nobject G: TDBGrid\nColumns = ";
        for (int i = 0; i < levels; ++i) text += "<item\nFieldName = ";
        // The collections are never closed, so a text within the bound still ends in an error,
        // just a different one.
        return text + "'x'\n";
    };
    {
        TTestForm form(nullptr);
        ReadComponentText(&form, objects(100));
        // A hundred levels less the form itself.
        EXPECT_EQ(form.ComponentCount(), 99);
    }
    // The texts with 100000 levels must stop at the same line as those just over the bound: the
    // depth is checked on the way down, before recursion can use up the stack. A line of 0 marks
    // the text that stays within the bound.
    const struct {
        String text;
        int line;
    } deep[] = {{objects(101), 101}, {objects(100000), 101}, {collections(98), 0}, {collections(99), 101},
                     {collections(100000), 101}};
    for (const auto& c : deep) {
        TTestForm form(nullptr);
        try {
            ReadComponentText(&form, c.text);
            ADD_FAILURE() << "no error";
        } catch (const EReadError& e) {
            if (c.line == 0) {
                // Within the bound the reader goes on to the real fault.
                EXPECT_EQ(e.Problem(), "'end' expected");
            } else {
                EXPECT_EQ(e.Line(), c.line);
                EXPECT_EQ(e.Problem(), "Nested deeper than 100 levels");
            }
        }
    }
}

TEST(FormReader, OtherLayersRegisterTheirClasses) {
    // Has to come before the read, which would otherwise fail with an unknown class. The argument
    // names the class it descends from.
    reg::Class<TGadget>("TComponent");
    // Ties the property name in the text to the setter, so Size = 3 ends up as a call of
    // SetSize(3).
    reg::Int("Size", &TGadget::SetSize);
    TTestForm form(nullptr);
    ReadComponentText(&form, "object F: TTestForm\n  object Gadget1: TGadget\n    Size = 3\n  end\nend");
    auto* g = As<TGadget>(form.FindComponent("Gadget1"));
    EXPECT_EQ(g->size, 3);
}
