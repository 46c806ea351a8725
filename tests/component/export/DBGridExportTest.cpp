// DBGridToExcel over a real SQLite file and a real grid, into the in-memory
// server: the cell writes and their addresses, trimming, field values as
// text, the record pass and what it gives back, and its failures.
#include <functional>

#include "ExportTestSupport.h"

using namespace exporttest;

namespace {

// ------------------------------------------------------------------ cell writes

struct SequenceCase {
    // Becomes part of the test's name, so it must be unique and consist of letters, digits or
    // underscores.
    const char* name;
    std::function<void(ExportTest&)> arrange;
    // In the order of writing, not only by address: the comparison is between whole sequences.
    std::vector<TWrite> expected;
};

// Columns without a caption of their own show the field name as their title.
std::vector<TWrite> Titles() { return {{"A1", "Name"}, {"B1", "Qty"}, {"C1", "Price"}}; }

std::vector<TWrite> Concat(std::vector<TWrite> a, const std::vector<TWrite>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Record n, counted from 1, lands on sheet row n + 1 because the titles take row 1. C4 shows that
// a record without a price still gets a write, of empty text. This table must stay above
// kSequences, which copies it during static initialisation.
const std::vector<TWrite> kRecords = {
    {"A2", "Apple"}, {"B2", "3"},    {"C2", "1.5"},  {"A3", "Pear"}, {"B3", "1234"},
    {"C3", "2.25"},  {"A4", "Fig"},  {"B4", "0"},    {"C4", ""},     {"A5", "Kiwi"},
    {"B5", "-7"},    {"C5", "0.1"},  {"A6", "Plum"}, {"B6", "12"},   {"C6", "3"},
};

class DBGridSequence : public ExportTest, public ::testing::WithParamInterface<SequenceCase> {};

const SequenceCase kSequences[] = {
    {"ThreeColumnsOverFiveRecordsFillA1ToC6", [](ExportTest& t) { t.query->Open(); },
     Concat(Titles(), kRecords)},
    {"EmptyDatasetWritesTitlesOnly",
     [](ExportTest& t) {
         // No record matches, so the dataset is open but empty, unlike the closed one in the
         // failure tests further down.
         t.query->SQL().SetText("SELECT Name, Qty, Price FROM ITEMS WHERE Id < 0");
         t.query->Open();
     },
     Titles()},
    {"HiddenColumnIsWrittenAtItsPosition",
     [](ExportTest& t) {
         t.query->Open();
         // Qty stays in column B. Skipping the hidden column would move Price from C to B.
         t.dbGrid->Columns()->Items(1)->SetVisible(false);
     },
     Concat(Titles(), kRecords)},
    {"ColumnNamingNoFieldGivesItsNameAndEmptyCells",
     [](ExportTest& t) {
         // Columns added by hand replace those the grid would derive from the dataset, which is
         // how one can name a field that does not exist.
         for (const char* name : {"Name", "NoSuchField", "Price"})
             t.dbGrid->Columns()->Add()->SetFieldName(name);
         t.query->Open();
     },
     {{"A1", "Name"}, {"B1", "NoSuchField"}, {"C1", "Price"}, {"A2", "Apple"}, {"B2", ""}, {"C2", "1.5"},
      {"A3", "Pear"}, {"B3", ""}, {"C3", "2.25"}, {"A4", "Fig"}, {"B4", ""}, {"C4", ""},
      {"A5", "Kiwi"}, {"B5", ""}, {"C5", "0.1"}, {"A6", "Plum"}, {"B6", ""}, {"C6", "3"}}},
    {"NoColumnsWritesNothing",
     [](ExportTest& t) {
         t.query->Open();
         t.dbGrid->Columns()->SetState(csCustomized);  // columns of its own: none
     },
     {}},
};

}  // namespace

TEST_P(DBGridSequence, WritesEveryCellAtItsAddressInOrder) {
    GetParam().arrange(*this);
    ExportDBGrid(dbGrid, false);
    // Each cell takes three calls: the application's Cells, the range lookup and the value put.
    // The full grid makes 3 titles and 15 values, so 18 writes and 54 calls, and the count below
    // would show any extra call.
    EXPECT_EQ(CellWrites(*server), GetParam().expected);
    // Nothing but cell writes, and every reference given back.
    EXPECT_EQ(server->Calls().size(), 3 * GetParam().expected.size());
    EXPECT_EQ(server->OutstandingRefs(), 0);
    EXPECT_TRUE(dbGrid->Enabled());
}

INSTANTIATE_TEST_SUITE_P(Cases, DBGridSequence, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return String(info.param.name); });

// ------------------------------------------------------------------ values

namespace {
// Texts that trimming must treat each its own way, with what trimming gives.
struct TrimCase {
    const char* what;
    String text;
    String trimmed;
};
// Trimming removes characters up to the blank (code 32) from both ends and nothing above it, so
// code 127 and the ideographic space stay. The multi-byte rows also guard against comparing signed
// chars: byte E4 would then be negative and count as a control character.
const TrimCase kTrimCases[] = {
    {"leading blanks", "   lead", "lead"},
    {"trailing tab", "tail\t", "tail"},
    {"control characters both ends", "\r\n\x01 both \x1F\t", "both"},
    {"inner blanks stay", "in  side", "in  side"},
    {"blanks alone", "   ", ""},
    {"ideographic space stays", "\xE3\x80\x80wide", "\xE3\x80\x80wide"},
    {"code 127 stays", "end\x7F", "end\x7F"},
    {"multi-byte letters at the ends", "\xE4\xB8\xAD x \xE6\x96\x87", "\xE4\xB8\xAD x \xE6\x96\x87"},
};

// A quote inside the text is doubled, as SQL requires: it's becomes 'it''s'.
String SqlLiteral(const String& text) {
    String out = "'";
    for (char c : text) out += c == '\'' ? String("''") : String(1, c);
    return out + "'";
}
}  // namespace

TEST_F(ExportTest, TrimTakesBlanksAndControlsFromValuesButNeverFromTitles) {
    connection->Execute("CREATE TABLE TEXTS (Id INTEGER PRIMARY KEY, Value TEXT)");
    int id = 0;
    for (const auto& c : kTrimCases)
        connection->Execute("INSERT INTO TEXTS VALUES (" + IntToStr(++id) + ", " + SqlLiteral(c.text) + ")");
    // Ordering by Id returns the texts in table order, which the expected addresses below rely on.
    query->SQL().SetText("SELECT Value FROM TEXTS ORDER BY Id");
    TColumn* column = dbGrid->Columns()->Add();
    column->SetFieldName("Value");
    column->Title()->SetCaption("  Value\t");
    query->Open();

    // Both rounds use the same open query, so the second also depends on the first having left the
    // dataset usable.
    for (bool trim : {false, true}) {
        SCOPED_TRACE(trim ? "trimmed" : "as is");
        ExportDBGrid(dbGrid, trim);
        std::vector<TWrite> expected = {{"A1", "  Value\t"}};
        int row = 1;
        // row is raised before use, so the first text is expected in A2 and the eighth in A9. The
        // title in A1 keeps its blanks and tab in both rounds.
        for (const auto& c : kTrimCases) expected.push_back({"A" + IntToStr(++row), trim ? c.trimmed : c.text});
        EXPECT_EQ(CellWrites(*server), expected);
    }
}

TEST_F(ExportTest, FieldsAreWrittenAsTheirValueTextNotTheirDisplayText) {
    query->Open();
    // The fields are looked up after the query is opened, when they exist.
    query->FieldByName("Qty")->SetDisplayFormat("#,##0 pcs");
    query->FieldByName("Price")->SetDisplayFormat("0.00");
    // The grid draws the display texts ...
    EXPECT_EQ(dbGrid->CellText(2, 2), "1,234 pcs");
    // Row 0 holds the titles and column 0 lies before the first data column, so (3, 2) is the
    // Price of the second record, which the sheet has in C3.
    EXPECT_EQ(dbGrid->CellText(3, 2), "2.25");
    EXPECT_EQ(dbGrid->CellText(3, 1), "1.50");
    ExportDBGrid(dbGrid, false);
    // ... the sheet gets the values.
    EXPECT_EQ(server->Cell(0, "B3"), "1234");
    EXPECT_EQ(server->Cell(0, "C2"), "1.5");
    EXPECT_EQ(CellWrites(*server), Concat(Titles(), kRecords));
}

TEST_F(ExportTest, PendingEditIsEndedBeforeThePass) {
    // A modified record is posted and exported with its new value ...
    query->Open();
    // Record 2 is Pear, exported to sheet row 3.
    query->SetRecNo(2);
    query->Edit();
    query->FieldByName("Name")->SetAsString("Quince");
    ExportDBGrid(dbGrid, false);
    EXPECT_EQ(server->Cell(0, "A3"), "Quince");
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(query->RecNo(), 2);
    // Reopening reads the record from the database again, which proves that the new name was
    // posted and not merely held in the dataset's buffer.
    query->Close();
    query->Open();
    query->SetRecNo(2);
    EXPECT_EQ(query->FieldByName("Name")->AsString(), "Quince");

    // ... an edit that changed nothing is cancelled.
    query->Edit();
    // Runs against the same server and adds a second workbook, hence book index 1 below.
    ExportDBGrid(dbGrid, false);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(server->Cell(1, "A3"), "Quince");
}

// ------------------------------------------------------------- record pass

namespace {
struct TWatch : TComponent {
    CLASSLIB_CLASS(TWatch, TComponent)
public:
    using TComponent::TComponent;
    std::vector<int> moves;  // the current record after each move
    // ActiveRecord counts from 0, while RecNo in the tests counts from 1.
    void Scrolled(TDataSet* d) { moves.push_back(d->ActiveRecord()); }
};

// The grid's and the dataset's state at one cell write.
struct TSeen {
    String address;
    bool gridEnabled;
    bool controlsDisabled;
    // Compared between cells to find out whether the grid was updated in between; the absolute
    // value has no meaning here.
    long long updates;
    int gridRow;  // the grid row the grid shows as current
};
}  // namespace

TEST_F(ExportTest, RecordPassWalksFromFirstToLastAndReturnsToTheBookmark) {
    TWatch watch(nullptr);
    query->AfterScroll = TMethod<void(TDataSet*)>(&watch, &TWatch::Scrolled);
    // The records are walked even when there is no column to write, so both rounds expect the same
    // moves.
    for (bool noColumns : {false, true}) {
        SCOPED_TRACE(noColumns ? "no columns" : "three columns");
        query->Open();
        if (noColumns) dbGrid->Columns()->SetState(csCustomized);
        ASSERT_EQ(dbGrid->Columns()->Count(), noColumns ? 0 : 3);
        query->SetRecNo(3);
        // Opening the query and choosing the record scroll as well; those moves are dropped here.
        watch.moves.clear();
        ExportDBGrid(dbGrid, false);
        // One move to the first record, four steps to the last and one back to the bookmark, which
        // is index 2 for RecNo 3. The step that runs into the end adds no move.
        EXPECT_EQ(watch.moves, (std::vector<int>{0, 1, 2, 3, 4, 2}));
        EXPECT_EQ(query->RecNo(), 3);
        EXPECT_EQ(CellWrites(*server).size(), noColumns ? 0u : 18u);
        query->Close();
    }
}

TEST_F(ExportTest, GridAndControlsAreDisabledForThePassOnlyAndTheGridIsNotRedrawnPerRecord) {
    std::vector<TSeen> seen;
    server->OnCall = [&](const memsheet::TCall& call) {
        // The range lookup happens once per cell, so each cell leaves exactly one entry, with its
        // address as the first argument.
        if (call.Member == "get 197")
            seen.push_back({call.Args[0].AsString(), dbGrid->Enabled(), query->ControlsDisabled(),
                            dbGrid->UpdateCount(), dbGrid->Row()});
    };
    // Updates of the grid per export, for 5 and for 200 records: the same.
    std::vector<long long> updatesPerExport;
    for (int records : {5, 200}) {
        SCOPED_TRACE(records);
        // Removes nothing in the first round, as the table starts with five records; the second
        // round then adds Ids 6 to 200.
        connection->Execute("DELETE FROM ITEMS WHERE Id > 5");
        String insert;
        for (int id = 6; id <= records; ++id) insert += (insert.empty() ? "" : ", ") + ("(" + IntToStr(id) + ", 'N', 1, 1)");
        if (!insert.empty()) connection->Execute("INSERT INTO ITEMS VALUES " + insert);
        // The open query would not show the added records, so it is opened again.
        query->Close();
        query->Open();
        for (int outerDisables : {0, 1}) {  // the caller's own DisableControls survive
            SCOPED_TRACE(outerDisables);
            for (int i = 0; i < outerDisables; ++i) query->DisableControls();
            query->SetRecNo(2);
            seen.clear();
            const long long before = dbGrid->UpdateCount();
            ExportDBGrid(dbGrid, false);
            // Three titles and three cells per record: 18 entries for 5 records, 603 for 200.
            ASSERT_EQ(seen.size(), 3u * (records + 1));
            for (size_t i = 0; i < seen.size(); ++i) {
                SCOPED_TRACE(seen[i].address);
                // The titles are written before the pass begins, while the grid is still enabled
                // and shows the caller's record.
                const bool title = i < 3;
                EXPECT_EQ(seen[i].gridEnabled, title);
                // Titles see disabled controls only if the caller had disabled them; record cells
                // see them disabled either way.
                EXPECT_EQ(seen[i].controlsDisabled, !title || outerDisables > 0);
                if (!title) {
                    // Entry 3 is the first record cell. An equal count at every later cell means
                    // that no step through the records updated the grid.
                    EXPECT_EQ(seen[i].updates, seen[3].updates);
                    // The move to the first record reached the grid before it was disabled.
                    if (outerDisables == 0) {
                        EXPECT_EQ(seen[i].gridRow, dbGrid->RowOfRecord(0));
                    }
                } else {
                    // Still record 2, the one chosen before the export, which is index 1.
                    EXPECT_EQ(seen[i].gridRow, dbGrid->RowOfRecord(1));
                }
            }
            EXPECT_TRUE(dbGrid->Enabled());
            // The pass must undo exactly its own DisableControls. Resetting the count to 0 would
            // switch on controls that the caller wants off.
            EXPECT_EQ(query->DisableCount(), outerDisables);
            EXPECT_EQ(query->RecNo(), 2);
            EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
            for (int i = 0; i < outerDisables; ++i) query->EnableControls();
            // Only the plain rounds are counted, which gives one figure for each table size.
            if (outerDisables == 0) updatesPerExport.push_back(dbGrid->UpdateCount() - before);
        }
    }
    ASSERT_EQ(updatesPerExport.size(), 2u);
    EXPECT_EQ(updatesPerExport[0], updatesPerExport[1]);
    // The few updates allowed belong to the start and end of the pass, whatever the number of
    // records.
    EXPECT_LE(updatesPerExport[0], 4);
}

// ------------------------------------------------------------------ failures

TEST_F(ExportTest, ClosedDatasetWritesTheTitlesThenFailsWithTheGridStillEnabled) {
    // A closed dataset offers no fields to derive columns from, so they are added by hand to have
    // titles to write.
    for (const char* name : {"Name", "Qty"}) dbGrid->Columns()->Add()->SetFieldName(name);
    ASSERT_FALSE(query->Active());
    EXPECT_THROW(ExportDBGrid(dbGrid, false), EDatabaseError);
    // The titles need no open dataset, so they reach the sheet before the error is raised.
    EXPECT_EQ(CellWrites(*server), (std::vector<TWrite>{{"A1", "Name"}, {"B1", "Qty"}}));
    EXPECT_TRUE(dbGrid->Enabled());
    EXPECT_EQ(query->DisableCount(), 0);
}

TEST_F(ExportTest, GridWithoutADatasetWritesItsTitlesThenRaisesAClearError) {
    for (bool withSource : {false, true}) {
        SCOPED_TRACE(withSource ? "data source without dataset" : "no data source");
        auto* grid = new TDBGrid(form);
        // The error must name the grid, so each round uses a different name to look for.
        grid->SetName(withSource ? "SourceOnlyGrid" : "BareGrid");
        if (withSource) grid->SetDataSource(new TDataSource(form));
        grid->Columns()->Add()->SetFieldName("Name");
        // A column with a caption but no field still has a title to write.
        grid->Columns()->Add()->Title()->SetCaption("Second");
        try {
            ExportDBGrid(grid, true);
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(e.Message().find(grid->Name()), String::npos) << e.Message();
            EXPECT_NE(e.Message().find("no dataset"), String::npos) << e.Message();
        }
        EXPECT_EQ(CellWrites(*server), (std::vector<TWrite>{{"A1", "Name"}, {"B1", "Second"}}));
        EXPECT_TRUE(grid->Enabled());
    }
}

TEST_F(ExportTest, FailureInsideThePassGivesBackControlsBookmarkAndGrid) {
    // A refused cell write in the title row, in the first record and in the
    // last one: the grid and the dataset are left as they were.
    const struct {
        const char* refused;
        // The writes that come before the refused cell: B1 is the second cell, A2 follows the
        // three titles, and C6 is the last of 18.
        size_t writesKept;
    } cases[] = {{"B1", 1}, {"A2", 3}, {"C6", 17}};
    query->Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        // A new server for each round, so that its writes and its log start empty.
        auto refusing = TMemorySpreadsheet::Create();
        auto reg = refusing->Register();
        refusing->RefuseAddress(c.refused);
        query->SetRecNo(4);
        TExcelApplication app(nullptr);
        app.Connect();
        app.Workbooks()->Add(EmptyParam(), 0);
        try {
            // Called directly and not through Execute, so the error arrives here unhandled and no
            // later call follows the refused one in the log.
            sheetcast->DBGridToExcel(&app, dbGrid, false);
            ADD_FAILURE() << "no error";
        } catch (const EOleException& e) {
            EXPECT_NE(e.Message().find(c.refused), String::npos) << e.Message();
        }
        EXPECT_EQ(CellWrites(*refusing).size(), c.writesKept);
        // The refused lookup is the last call: nothing more is sent to the server while the error
        // passes through.
        EXPECT_TRUE(refusing->CallLog().back().find("get 197(\"" + String(c.refused)) != String::npos);
        EXPECT_TRUE(dbGrid->Enabled());
        EXPECT_EQ(query->DisableCount(), 0);
        // Back on record 4, whether the failure came before the pass, on its first record or on
        // its last.
        EXPECT_EQ(query->RecNo(), 4);
    }
}
