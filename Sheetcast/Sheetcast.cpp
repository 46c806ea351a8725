// Sheetcast.cpp: the component's behaviour, step by step, in the class
// library's names. Read it top to bottom:
//
//   hooking    SetupGrids routes the grids' mouse-up (and title click) here;
//              GridMouseUp pops up the export menu with "miEXCEL" and
//              "miEXCEL_Trim"; CleanupGrids frees what was made.
//   export     Execute connects to the spreadsheet application, adds a
//              workbook, picks the grid by the item's Hint, calls one of the
//              two exporters, fits the columns and shows the workbook; after
//              an error or Cancel it shows the cells written so far.
//   exporters  DBGridToExcel / StringGridToExcel write every cell with the
//              cell write: Cells, then Range(address, address), then Value.
//   letters    GetColA2Z: column numbers to column letters.
//   sort       GridTitleClick rewrites the query's ORDER BY line, reopens
//              the query and returns to the record that was current.
//   width      AutoSizeCol fits a string grid column to its widest text.
//
// A cell address is the column letters of GetColA2Z followed by IntToStr of
// the row number, both counted from 1: column 28, row 12 is AB12.
#include "Sheetcast/Sheetcast.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

#include "classlib/automation/CellAddress.h"
#include "classlib/automation/Office.h"
#include "classlib/data/ADODB.h"
#include "classlib/data/SqlText.h"
#include "classlib/gui/DataWork.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/Menus.h"
#include "classlib/gui/Progress.h"

using namespace classlib;

// ------------------------------------------------------------------ hooking

TSheetcast::~TSheetcast() {
    const TObject* self = this;
    for (const TComponentRefBase& ref : hooked_) {
        TComponent* c = ref.GetComponent();
        if (auto* control = dynamic_cast<TControl*>(c); control && control->OnMouseUp.Data() == self)
            control->OnMouseUp = nullptr;
        if (auto* grid = dynamic_cast<TDBGrid*>(c); grid && grid->OnTitleClick.Data() == self)
            grid->OnTitleClick = nullptr;
        if (auto* item = dynamic_cast<TMenuItem*>(c); item && item->OnClick.Data() == self) item->OnClick = nullptr;
    }
}

void TSheetcast::Hooked(TComponent* component) {
    for (const TComponentRefBase& ref : hooked_)
        if (ref.GetComponent() == component) return;
    hooked_.emplace_back(component);
}

void TSheetcast::SetupGrids(TComponent* Form, bool SortOnTitleClick) {
    TForm* HostForm = As<TForm>(Form);  // a component of another class raises here
    ParentForm = HostForm;
    if (!HostForm) return;
    for (int i = 0; i < HostForm->ComponentCount(); ++i) {
        TComponent* Component = HostForm->Components(i);
        // Exact class names: a grid class derived under a name of its own is
        // left alone.
        if (String(Component->ClassName()) == "TDBGrid") {
            auto* Grid = As<TDBGrid>(Component);
            Grid->OnMouseUp = TMouseEvent(this, &TSheetcast::GridMouseUp);
            if (SortOnTitleClick) Grid->OnTitleClick = TDBGridClickEvent(this, &TSheetcast::GridTitleClick);
            Hooked(Grid);
        }
        if (String(Component->ClassName()) == "TStringGrid") {
            As<TStringGrid>(Component)->OnMouseUp = TMouseEvent(this, &TSheetcast::GridMouseUp);
            Hooked(Component);
        }
    }
}

namespace {
// The export item of that name on the menu, made on first need; its Hint
// names the grid the menu was last opened over.
TMenuItem* PrepareExportItem(TSheetcast* Sheetcast, TPopupMenu* Menu, const String& Name, const String& Caption,
                             const String& GridName) {
    auto* Item = As<TMenuItem>(Menu->FindComponent(Name));
    if (Item) {
        Item->SetHint(GridName);
        return Item;
    }
    Item = new TMenuItem(Menu);
    Item->SetName(Name);
    Item->SetCaption(Caption);
    Item->SetAutoHotkeys(maManual);
    Item->OnClick = TNotifyEvent(Sheetcast, &TSheetcast::Execute);
    Item->SetHint(GridName);
    Menu->Items()->Add(Item);
    return Item;
}
}  // namespace

void TSheetcast::GridMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
    (void)Shift;
    if (Button != mbRight) return;
    auto* Grid = AsNonNull<TControl>(Sender);
    const TPoint ScreenPoint = Grid->ClientToScreen(TPoint{X, Y});

    // The grid's own popup menu, else the form's shared export menu.
    TPopupMenu* Menu = nullptr;
    if ((InheritsFrom<TDBGrid>(Grid) || InheritsFrom<TStringGrid>(Grid)) && Grid->PopupMenu())
        Menu = Grid->PopupMenu();
    else {
        // Reached only through a handler set by hand, never by SetupGrids.
        if (!ParentForm) throw EInvalidOperation("The export menu has no host form: call SetupGrids first");
        Menu = As<TPopupMenu>(ParentForm->FindComponent("pmGRID"));
        if (!Menu) {
            Menu = new TPopupMenu(ParentForm);
            Menu->SetName("pmGRID");
        }
    }
    Hooked(PrepareExportItem(this, Menu, "miEXCEL", "\xE8\xBD\x89" "EXCEL", Grid->Name()));  // 轉EXCEL
    Hooked(PrepareExportItem(this, Menu, "miEXCEL_Trim",
                             "\xE8\xBD\x89" "EXCEL-\xE6\xB8\x85\xE9\x99\xA4\xE7\xA9\xBA\xE7\x99\xBD",  // 轉EXCEL-清除空白
                             Grid->Name()));
    Menu->Popup(ScreenPoint.X, ScreenPoint.Y);
}

void TSheetcast::CleanupGrids() {
    if (!ParentForm) return;
    auto FreeCreated = [this] {
        delete ParentForm->FindComponent("pmGRID");
        delete ParentForm->FindComponent("ExcelApp");
    };
    // A failure is passed over once; a second one reaches the caller.
    try {
        FreeCreated();
    } catch (...) {
        FreeCreated();
    }
}

// ------------------------------------------------------------------- export

namespace {
// After a failed or cancelled export: the workbook is shown, which first
// sends every pending cell. The export's own error is the one that counts, so
// a failure here (an office that is gone or hangs) is passed over.
void ShowPartialWorkbook(TExcelApplication* App) {
    try {
        App->SetVisible(0, true);
    } catch (...) {
    }
}
}  // namespace

void TSheetcast::Execute(TObject* Sender) {
    if (!ParentForm) throw EInvalidOperation("The export has no host form: call SetupGrids first");
    // 1. The application object belongs to the host form until step 9.
    auto* App = new TExcelApplication(ParentForm);
    // 2. Connect: running instance, else a new one.
    try {
        App->Connect();
    } catch (const EAbort&) {
        throw;  // cancelled while the application starts: silent
    } catch (const EOfficeSettingsError&) {
        throw;  // a bad setting is shown as it is, not as a missing office
    } catch (...) {
        MessageDlg("Excel may not be installed !!", mtError, TMsgDlgButtons{mbOK}, 0);
        Abort();
    }
    // 3. A new workbook, active with its first sheet. Cancel during the call
    // lets it end: the workbook it made is shown, as after any Cancel.
    _WorkbookPtr Workbook;
    try {
        Workbook = App->Workbooks()->Add(EmptyParam(), 0);
    } catch (const EAbort&) {
        ShowPartialWorkbook(App);
        throw;
    }
    // Every way out from here on (an error, Cancel) first shows the workbook
    // with the cells written so far: they are in the spreadsheet before the
    // error dialog shows, and a partial workbook is never left hidden.
    try {
        // 4. The trim flag comes from the item's name.
        auto* Item = AsNonNull<TMenuItem>(Sender);
        const bool TrimValues = Pos("TRIM", UpperCase(Item->Name())) > 0;
        // 5. The grid, by the item's hint.
        TComponent* Grid = ParentForm->FindComponent(Item->Hint());
        // 6. Exact class names; anything else leaves the workbook empty.
        if (Grid && String(Grid->ClassName()) == "TDBGrid") DBGridToExcel(App, As<TDBGrid>(Grid), TrimValues);
        if (Grid && String(Grid->ClassName()) == "TStringGrid") StringGridToExcel(App, As<TStringGrid>(Grid), TrimValues);
        // 7. Fit every column of the sheet.
        {
            ExcelRange Cells = App->Cells();
            IDispatchPtr Columns = GetObjectProperty(Cells, xlEntireColumn);
            CallMethod(Columns, xlAutoFit);
        }
    } catch (...) {
        ShowPartialWorkbook(App);
        // The application object stays on the form; its office session goes.
        try {
            App->Disconnect();
        } catch (...) {
        }
        throw;
    }
    // 8. Show the application with the new workbook.
    App->SetVisible(0, true);
    // 9. Let go of the application without quitting it.
    App->Free();
}

// ---------------------------------------------------------------- exporters

namespace {

// The records the progress counts to: the engine's count where it has a
// cheap one (SQLite) or every record is read, else unknown (0). Counting by
// reading every record first would hold up the GUI thread before the pass,
// and a read that fails would end the export before its first record.
int ProgressTotal(TDataSet* DataSet) {
    const int view = DataSet->ViewCount();
    if (DataSet->AllFetched() || view > DataSet->FetchedCount()) return view;
    return 0;
}

// The cell write: Cells of the application, Range(address, address) of that,
// Value of the cell. Nothing is held from one cell to the next.
void CellWrite(TExcelApplication* App, const String& Address, const String& Text) {
    ExcelRange Cells = App->Cells();
    IDispatchPtr Cell = GetObjectProperty(Cells, xlRange, {Variant(Address), Variant(Address)});
    PutProperty(Cell, xlValue, {Variant(Text)});
}

// Gives the dataset its controls back, returns to the bookmarked record and
// enables the grid again, on every way out of the record pass. On the normal
// way Finish does it and its errors reach the caller; after a failure the
// destructor does it and keeps the first error.
class TRecordPassEnd {
public:
    TRecordPassEnd(TDataSet* DataSet, TDBGrid* Grid, const TBookmark& Bookmark)
        : dataSet_(DataSet), grid_(Grid), bookmark_(Bookmark) {}
    TRecordPassEnd(const TRecordPassEnd&) = delete;
    TRecordPassEnd& operator=(const TRecordPassEnd&) = delete;
    ~TRecordPassEnd() {
        if (done_) return;
        try {
            Finish();
        } catch (...) {
            // The pass already failed; that error is the one that counts.
        }
    }
    void Finish() {
        if (done_) return;
        done_ = true;
        dataSet_->EnableControls();
        try {
            dataSet_->GotoBookmark(bookmark_);
        } catch (...) {
            grid_->SetEnabled(true);
            throw;
        }
        grid_->SetEnabled(true);
    }

private:
    TDataSet* dataSet_;
    TDBGrid* grid_;
    TBookmark bookmark_;
    bool done_ = false;
};

}  // namespace

void TSheetcast::DBGridToExcel(TExcelApplication* App, TDBGrid* Grid, bool TrimValues) {
    TDBGridColumns* Columns = Grid->Columns();
    // 1. The title row, never trimmed.
    for (int i = 0; i < Columns->Count(); ++i) {
        const String Address = GetColA2Z(i + 1) + IntToStr(int32_t{1});
        CellWrite(App, Address, Columns->Items(i)->Title()->Caption());
    }
    // 2. The dataset and its current record.
    TDataSource* Source = Grid->DataSource();
    if (!Source || !Source->DataSet())
        throw EDatabaseError("Grid " + Grid->Name() + " has no dataset to export: its DataSource or DataSet is not set");
    TDataSet* DataSet = Source->DataSet();
    const TBookmark Bookmark = DataSet->GetBookmark();
    // 3. First still reaches the grid; a pending edit is posted or cancelled.
    DataSet->First();
    // 4, 5. No redraw per record and no input during the pass.
    DataSet->DisableControls();
    Grid->SetEnabled(false);
    TRecordPassEnd PassEnd(DataSet, Grid, Bookmark);
    TProgress Progress("Export of " + Grid->Name(), ProgressTotal(DataSet), "records");
    // 6. One sheet row per record, from row 2.
    int32_t Row = 2;
    while (!DataSet->Eof()) {
        for (int i = 0; i < Columns->Count(); ++i) {
            const String Address = GetColA2Z(i + 1) + IntToStr(Row);
            TField* Field = Grid->Fields(i);
            String Value = Field ? Field->AsString() : String();
            if (TrimValues) Value = Trim(Value);
            CellWrite(App, Address, Value);
        }
        ++Row;
        DataSet->Next();
        Progress.Step(Row - 2);
    }
    // 7, 8, 9.
    PassEnd.Finish();
}

void TSheetcast::StringGridToExcel(TExcelApplication* App, TStringGrid* Grid, bool TrimValues) {
    TProgress Progress("Export of " + Grid->Name(), Grid->RowCount(), "rows");
    // Row by row, each from left to right; fixed rows and columns included.
    for (int r = 0; r < Grid->RowCount(); ++r) {
        for (int c = 0; c < Grid->ColCount(); ++c) {
            const String Address = GetColA2Z(c + 1) + IntToStr(int32_t{r + 1});
            String Text = Grid->Cells(c, r);
            if (TrimValues) Text = Trim(Text);
            CellWrite(App, Address, Text);
        }
        Progress.Step(r + 1);
    }
}

// ------------------------------------------------ column letters and addresses

String TSheetcast::GetColA2Z(int32_t Col) {
    if (Col < 1) throw EArgumentError("Column number " + IntToStr(Col) + " is below 1");
    return ColumnLetters(Col);
}

// ------------------------------------------------------ sort by column title

void TSheetcast::GridTitleClick(TColumn* Column) {
    // Only a column that shows a database field of an open TADOQuery sorts.
    if (!Column || !Column->Grid()) return;
    TDataSource* Source = Column->Grid()->DataSource();
    if (!Source || !Source->DataSet()) return;
    TDataSet* DataSet = Source->DataSet();
    if (!DataSet->Active() || !DataSet->ClassNameIs("TADOQuery")) return;
    TField* Field = Column->Field();
    if (!Field || Field->FieldKind() != TFieldKind::fkData) return;
    auto* Query = As<TADOQuery>(DataSet);
    // Changing the SQL text closes the query, which would drop a pending
    // edit: it is posted (or an unchanged one cancelled) first, and a post
    // that fails ends the click here, with the edit and the SQL as they were.
    Query->CheckBrowseMode();

    // Taken while the query is open: changing the SQL text closes it, and the
    // grid's default columns go with it.
    const String FieldName = Column->FieldName();
    const TBookmark Bookmark = Query->GetBookmark();
    // The key goes in bare only where the engine reads the bare name as this
    // very column: a plain identifier that is no reserved word and, where the
    // engine folds unquoted names to lower case, has no upper-case letter.
    // Every other name goes in as one quoted identifier, so a column's name
    // never changes what the statement does.
    const bool Bare =
        IsPlainSqlIdentifier(FieldName) && (!Query->FoldsUnquotedNames() || LowerCase(FieldName) == FieldName);
    String SortKey = Bare ? FieldName : Query->QuoteIdentifier(FieldName);
    // A column with no base column (an expression, a constant, an aggregate)
    // sorts by its place in the result: SQLite reads its name quoted as a
    // string constant, the same for every record, and PostgreSQL refuses a
    // name that two result columns share.
    if (Field->OriginColumn().empty() && Field->ResultPosition() > 0)
        SortKey = IntToStr(Field->ResultPosition());
    TStringList Before;
    Before.Assign(Query->SQL());
    ReplaceSortLine(Query->SQL(), FieldName, SortKey);
    // A sort that takes long shows its progress; its Cancel, while the query
    // sorts or while it reads on to the record in its new place, leaves the
    // query as it was before the click, on the same record.
    TDataWorkProgress Work("Sorting", "Sorting the records");
    try {
        Query->Close();
        Query->Open();
        Query->GotoBookmark(Bookmark);
    } catch (const EAbort&) {
        Query->SQL().Assign(Before);
        Query->Open();
        Query->GotoBookmark(Bookmark);
        throw;
    }
}


namespace {
// The byte that stands for comments in the code of the lines, apart from the
// hidden literals and parentheses: a line of blanks and comments holds no code.
constexpr char kComment = '\x02';

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool IsWordByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Where `Word` first stands in `Text` as a word of its own, from `From` on.
size_t FindWord(const String& Text, const String& Word, size_t From = 0) {
    for (size_t at = Text.find(Word, From); at != String::npos; at = Text.find(Word, at + 1)) {
        const bool before = at > 0 && IsWordByte(Text[at - 1]);
        const bool after = at + Word.size() < Text.size() && IsWordByte(Text[at + Word.size()]);
        if (!before && !after) return at;
    }
    return String::npos;
}

bool HasWord(const String& Text, const String& Word) { return FindWord(Text, Word) != String::npos; }

bool HoldsCode(const String& Code) {
    return std::any_of(Code.begin(), Code.end(), [](char c) { return !IsBlank(c) && c != kComment; });
}

// The end of the sort clause whose keys start at `From` in a line's code (in
// upper case): a top-level LIMIT, OFFSET, FETCH or FOR, a ';' or a comment,
// else the end of the line; the blanks before that end are not the clause's.
size_t ClauseEnd(const String& Code, size_t From) {
    size_t end = std::min({Code.size(), Code.find(';', From), Code.find(kComment, From)});
    for (const char* word : {"LIMIT", "OFFSET", "FETCH", "FOR"}) end = std::min(end, FindWord(Code, word, From));
    while (end > From && IsBlank(Code[end - 1])) --end;
    return end;
}

// True where the clause sorts by the clicked column: its field name or its
// key stands in the clause's text (ASCII case ignored). A position (digits
// only) counts only as a whole word of the clause's code: 2 is not 12, 2x or
// "2".
bool SortsBy(const String& Text, const String& Code, const String& FieldName, const String& SortKey) {
    const bool position = !SortKey.empty() && SortKey.find_first_not_of("0123456789") == String::npos;
    if (position) return HasWord(Code, SortKey);
    const String text = UpperCase(Text);
    return Pos(UpperCase(FieldName), text) > 0 || Pos(UpperCase(SortKey), text) > 0;
}

// True where the clause from `At` to `End` is all the code of its line: blanks
// before it, and after it blanks and at most a line comment, which can go with
// the line (a block comment may go on over the next lines, so it stays).
bool AloneOnItsLine(const String& Text, const String& Code, size_t At, size_t End) {
    if (!std::all_of(Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(At), IsBlank)) return false;
    size_t rest = End;
    while (rest < Code.size() && IsBlank(Code[rest])) ++rest;
    return rest == Code.size() ||
           (Text.compare(rest, 2, "--") == 0 && Code.find_first_not_of(kComment, rest) == String::npos);
}
}  // namespace

bool ReplaceSortLine(TStringList& SQL, const String& FieldName, const String& SortKey) {
    // The last line whose code holds ORDER BY is the sort line; an ORDER BY
    // inside a literal, a quoted name, a comment or a subquery does not count,
    // and the lines above it are not looked at.
    const std::vector<String> Code = SqlCodeOfLines(SQL, kComment);
    for (int i = SQL.Count() - 1; i >= 0; --i) {
        const String code = UpperCase(Code[static_cast<size_t>(i)]);
        const size_t at = FindWord(code, "ORDER BY");
        if (at == String::npos) continue;
        // The old clause alone names the old key and its direction. The same
        // column again reverses the order; any other sorts ascending. DESC
        // counts only as a word of the code, never inside the key.
        const size_t keys = at + 8, end = ClauseEnd(code, keys);
        const String text = SQL[i], clauseCode = code.substr(keys, end - keys);
        const bool descending =
            SortsBy(text.substr(keys, end - keys), clauseCode, FieldName, SortKey) && !HasWord(clauseCode, "DESC");
        const String clause = "ORDER BY " + SortKey + (descending ? " DESC" : "");
        // Code around the clause on its line stays where it is, around the
        // new clause. A line of its own keeps its place before the code of
        // later lines (a LIMIT, a FOR UPDATE, a ';'); with none after it, it
        // goes to the end as a new line.
        if (!AloneOnItsLine(text, code, at, end)) {
            const String rest = text.substr(end);  // a word right after the clause stays a word of its own
            SQL.SetStrings(i, text.substr(0, at) + clause + (IsWordByte(rest[0]) ? " " : "") + rest);
        } else if (std::any_of(Code.begin() + i + 1, Code.end(), HoldsCode)) {
            SQL.SetStrings(i, "\r" + clause);
        } else {
            SQL.Delete(i);
            SQL.Add("\r" + clause);
        }
        return descending;
    }
    SQL.Add("\rORDER BY " + SortKey);
    return false;
}

namespace {
// Reserved words of SQLite and PostgreSQL, the PostgreSQL keywords that
// cannot stand bare as a column in an expression; upper case, sorted.
const char* const kReservedWords[] = {
    "ABORT", "ACTION", "ADD", "AFTER", "ALL", "ALTER", "ALWAYS", "ANALYSE", "ANALYZE", "AND", "ANY", "ARRAY",
    "AS", "ASC", "ASYMMETRIC", "ATTACH", "AUTHORIZATION", "AUTOINCREMENT", "BEFORE", "BEGIN", "BETWEEN",
    "BIGINT", "BINARY", "BIT", "BOOLEAN", "BOTH", "BY", "CASCADE", "CASE", "CAST", "CHAR", "CHARACTER", "CHECK",
    "COALESCE", "COLLATE", "COLLATION", "COLUMN", "COMMIT", "CONCURRENTLY", "CONFLICT", "CONSTRAINT", "CREATE",
    "CROSS", "CURRENT", "CURRENT_CATALOG", "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_SCHEMA", "CURRENT_TIME",
    "CURRENT_TIMESTAMP", "CURRENT_USER", "DATABASE", "DEC", "DECIMAL", "DEFAULT", "DEFERRABLE", "DEFERRED",
    "DELETE", "DESC", "DETACH", "DISTINCT", "DO", "DROP", "EACH", "ELSE", "END", "ESCAPE", "EXCEPT", "EXCLUDE",
    "EXCLUSIVE", "EXISTS", "EXPLAIN", "EXTRACT", "FAIL", "FALSE", "FETCH", "FILTER", "FIRST", "FLOAT",
    "FOLLOWING", "FOR", "FOREIGN", "FREEZE", "FROM", "FULL", "GENERATED", "GLOB", "GRANT", "GREATEST", "GROUP",
    "GROUPING", "GROUPS", "HAVING", "IF", "IGNORE", "ILIKE", "IMMEDIATE", "IN", "INDEX", "INDEXED", "INITIALLY",
    "INNER", "INOUT", "INSERT", "INSTEAD", "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO", "IS", "ISNULL",
    "JOIN", "KEY", "LAST", "LATERAL", "LEADING", "LEAST", "LEFT", "LIKE", "LIMIT", "LOCALTIME",
    "LOCALTIMESTAMP", "MATCH", "MATERIALIZED", "NATIONAL", "NATURAL", "NCHAR", "NO", "NONE", "NORMALIZE", "NOT",
    "NOTHING", "NOTNULL", "NULL", "NULLIF", "NULLS", "NUMERIC", "OF", "OFFSET", "ON", "ONLY", "OR",
    "ORDER", "OTHERS", "OUT", "OUTER", "OVER", "OVERLAPS", "OVERLAY", "PARTITION", "PLACING", "PLAN",
    "POSITION", "PRAGMA", "PRECEDING", "PRECISION", "PRIMARY", "QUERY", "RAISE", "RANGE", "REAL", "RECURSIVE",
    "REFERENCES", "REGEXP", "REINDEX", "RELEASE", "RENAME", "REPLACE", "RESTRICT", "RETURNING", "RIGHT",
    "ROLLBACK", "ROW", "ROWS", "SAVEPOINT", "SELECT", "SESSION_USER", "SET", "SETOF", "SIMILAR",
    "SMALLINT", "SOME", "SUBSTRING", "SYMMETRIC", "TABLE", "TABLESAMPLE", "TEMP", "TEMPORARY", "THEN", "TIES",
    "TIME", "TIMESTAMP", "TO", "TRAILING", "TRANSACTION", "TREAT", "TRIGGER", "TRIM", "TRUE", "UNBOUNDED",
    "UNION", "UNIQUE", "UPDATE", "USER", "USING", "VACUUM", "VALUES", "VARCHAR", "VARIADIC", "VERBOSE", "VIEW",
    "VIRTUAL", "WHEN", "WHERE", "WINDOW", "WITH", "WITHOUT", "XMLATTRIBUTES", "XMLCONCAT", "XMLELEMENT",
    "XMLEXISTS", "XMLFOREST", "XMLNAMESPACES", "XMLPARSE", "XMLPI", "XMLROOT", "XMLSERIALIZE", "XMLTABLE",
};
}  // namespace

bool IsPlainSqlIdentifier(const String& Name) {
    if (!TComponent::IsValidIdent(Name)) return false;
    const String upper = UpperCase(Name);
    return !std::binary_search(std::begin(kReservedWords), std::end(kReservedWords), upper,
                               [](const auto& a, const auto& b) { return String(a) < String(b); });
}

// -------------------------------------------------------------------- width

void AutoSizeCol(TStringGrid* Grid, int ACol, int MinWidth, int MaxWidth) {
    int W = 0;
    const int Rows = Grid->RowCount();
    for (int Row = 0; Row < Rows; ++Row) {
        W = std::max(W, Grid->Canvas()->TextWidth(Grid->Cells(ACol, Row)));
        // Once the upper bound is reached the rows below do not matter.
        if (MaxWidth > 0 && W > MaxWidth) {
            W = MaxWidth;
            break;
        }
    }
    // The lower bound comes last and wins over the upper one.
    if (MinWidth > 0 && W < MinWidth) W = MinWidth;
    // A bound near INT_MAX saturates instead of overflowing.
    const int64_t Width = int64_t{Grid->GridLineWidth()} + W + 4;
    Grid->SetColWidths(ACol, static_cast<int>(std::min<int64_t>(Width, std::numeric_limits<int>::max())));
}
