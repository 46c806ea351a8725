// Datasets, fields and data links on a real SQLite file made by each test.
#include <gtest/gtest.h>

#include "DataTestSupport.h"
#include "classlib/data/ADODB.h"

using namespace classlib;
using datatest::TempDir;

namespace {

// Counts what a control would hear.
class CountingLink : public TDataLink {
public:
    int active = 0, changed = 0, scrolled = 0, record = 0, editing = 0, update = 0;
    // Leaves out active and update, so opening, closing and requests to write data back do not
    // disturb the before and after comparisons.
    int Total() const { return changed + scrolled + record + editing; }

protected:
    void ActiveChanged() override { ++active; }
    void DataSetChanged() override { ++changed; }
    void DataSetScrolled(int) override { ++scrolled; }
    void RecordChanged(TField*) override { ++record; }
    void EditingChanged() override { ++editing; }
    void UpdateData() override { ++update; }
};

// Five records T(id, name UNIQUE) in a fresh SQLite file, queried in id order.
class DataSetTest : public ::testing::Test {
protected:
    // Declared before owner and so destroyed after it: the connection and the query are freed
    // while the directory object still exists.
    TempDir dir;
    // Must stand before connection and query, whose initializers pass its address. It frees both
    // at the end of each test, unless a test has deleted one earlier.
    TComponent owner{nullptr};
    TADOConnection* connection = new TADOConnection(&owner);
    TADOQuery* query = new TADOQuery(&owner);

    void SetUp() override {
        // SQLite takes an empty file as an empty database.
        dir.Write("t.sqlite", "");
        connection->SetConnectionString("Provider=SQLite;Data Source=" + dir.File("t.sqlite"));
        connection->Execute("CREATE TABLE T (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
        connection->Execute("INSERT INTO T VALUES (1,'one'),(2,'two'),(3,'three'),(4,'four'),(5,'five')");
        query->SetName("Query1");
        query->SetConnection(connection);
        query->SQL().SetText("SELECT * FROM T ORDER BY id");
    }

    // The names in the database, read by a query of its own.
    std::string DatabaseNames() {
        // Shares the connection but has a cursor of its own, so query neither moves nor leaves its
        // edit state. The text shows what has reached the table, not what query holds in its
        // buffer; each name is followed by a blank.
        TADOQuery check(nullptr);
        check.SetConnection(connection);
        check.SQL().SetText("SELECT name FROM T ORDER BY id");
        check.Open();
        std::string out;
        for (check.First(); !check.Eof(); check.Next()) out += check.Fields(0)->AsString() + " ";
        return out;
    }
};

TEST_F(DataSetTest, WalksRecordsWithBofEofAndRecNo) {
    // Moving in a closed dataset raises instead of doing nothing.
    EXPECT_THROW(query->First(), EDatabaseError);
    query->Open();
    EXPECT_TRUE(query->Bof());
    EXPECT_EQ(query->RecordCount(), 5);
    std::string seen;
    for (query->First(); !query->Eof(); query->Next()) seen += query->FieldByName("name")->AsString() + ",";
    EXPECT_EQ(seen, "one,two,three,four,five,");
    EXPECT_EQ(query->RecNo(), 5);  // Next past the end stays on the last record
    // Eof is set while the cursor is still on record 5, so one step back gives 4, not 5, and
    // clears it.
    query->Prior();
    EXPECT_EQ(query->RecNo(), 4);
    EXPECT_FALSE(query->Eof());
    query->SetRecNo(2);
    EXPECT_EQ(query->FieldByName("NAME")->AsString(), "two");  // names ignore ASCII case
    // FieldTextAt counts records and fields from 0, RecNo counts from 1: record 4 is the fifth
    // one, and field 1 is name.
    EXPECT_EQ(query->FieldTextAt(4, 1, false), "five");
    EXPECT_EQ(query->RecNo(), 2);  // FieldTextAt does not move
    EXPECT_THROW(query->FieldByName("missing"), EDatabaseError);
    EXPECT_EQ(query->FindField("missing"), nullptr);

    query->SQL().SetText("SELECT * FROM T WHERE id > 99");
    // Open runs the new text although the query was still open with the old one.
    query->Open();
    query->First();
    EXPECT_TRUE(query->Eof());
    EXPECT_TRUE(query->IsEmpty());
    // Records count from 1, so 0 stands for no record at all.
    EXPECT_EQ(query->RecNo(), 0);
}

TEST_F(DataSetTest, BookmarksAreKeptOrNone) {
    EXPECT_TRUE(query->GetBookmark().IsNone());  // closed
    query->Open();
    query->SetRecNo(3);
    TBookmark mark = query->GetBookmark();
    ASSERT_TRUE(mark);
    query->Last();
    query->GotoBookmark(mark);
    EXPECT_EQ(query->FieldByName("name")->AsString(), "three");
    query->GotoBookmark(TBookmark());  // none: nothing happens
    EXPECT_EQ(query->RecNo(), 3);

    query->Append();
    EXPECT_TRUE(query->GetBookmark().IsNone());  // not yet posted
    query->Cancel();

    TADOQuery other(nullptr);
    // The same connection and table are not enough: a bookmark belongs to the dataset object that
    // gave it.
    other.SetConnection(connection);
    other.SQL().SetText("SELECT * FROM T");
    other.Open();
    try {
        other.GotoBookmark(mark);
        FAIL() << "a bookmark of another dataset was accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.Message()).find("another dataset"), std::string::npos) << e.Message();
    }

    // Reopened, the mark finds its record again; once that record is gone it
    // raises.
    query->Close();
    query->Open();
    query->GotoBookmark(mark);
    EXPECT_EQ(query->FieldByName("name")->AsString(), "three");
    // The cursor stands on the marked record, so this deletes exactly the one the mark points to.
    query->Delete();
    EXPECT_FALSE(query->BookmarkValid(mark));
    try {
        query->GotoBookmark(mark);
        FAIL() << "a bookmark of a deleted record was accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.Message()).find("Record not found"), std::string::npos) << e.Message();
    }

    query->SQL().SetText("SELECT * FROM T WHERE id > 99");
    query->Open();
    EXPECT_TRUE(query->GetBookmark().IsNone());  // empty
}

TEST_F(DataSetTest, DisabledControlsHearNothingUntilTheOutermostEnable) {
    TDataSource* source = new TDataSource(&owner);
    source->SetDataSet(query);
    // A local, so it goes before the fixture's owner frees source and query.
    CountingLink link;
    link.SetDataSource(source);
    query->Open();
    EXPECT_EQ(link.active, 1);
    query->Next();
    EXPECT_EQ(link.scrolled, 1);

    query->DisableControls();
    // The calls nest: it takes as many EnableControls calls before the link hears anything again.
    query->DisableControls();
    EXPECT_EQ(query->DisableCount(), 2);
    const int before = link.Total();
    // Moves only. It ends on the last record, so the edit below changes "five" to "uno".
    for (query->First(); !query->Eof(); query->Next()) {
    }
    query->Edit();
    query->FieldByName("name")->SetAsString("uno");
    query->Post();
    query->EnableControls();
    // One of the two calls is taken back, which is not enough: the count is still 1 and nothing
    // has been sent.
    EXPECT_TRUE(query->ControlsDisabled());
    EXPECT_EQ(link.Total(), before);
    query->EnableControls();
    EXPECT_EQ(query->DisableCount(), 0);
    // The whole walk, the edit and the post arrive as a single DataSetChanged. That changed is 1
    // also shows that Open was reported through ActiveChanged alone.
    EXPECT_EQ(link.Total(), before + 1);
    EXPECT_EQ(link.changed, 1);
    query->EnableControls();  // unbalanced: no effect
    EXPECT_EQ(query->DisableCount(), 0);

    query->Close();
    // Once for Open and once for Close.
    EXPECT_EQ(link.active, 2);
    EXPECT_FALSE(link.Active());
}

TEST_F(DataSetTest, FreedSourcesAndDataSetsLeaveNoDanglingLinks) {
    auto* source = new TDataSource(&owner);
    source->SetDataSet(query);
    CountingLink link;
    link.SetDataSource(source);
    query->Open();
    // The dataset goes while open and still attached. The source has to drop its pointer, and the
    // link hears a second ActiveChanged, as it would for a Close.
    delete query;
    query = nullptr;
    EXPECT_EQ(source->DataSet(), nullptr);
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(link.active, 2);
    // Here the link outlives its source, so its own pointer has to be cleared too.
    delete source;
    EXPECT_EQ(link.DataSource(), nullptr);
}

TEST_F(DataSetTest, MovesPostModifiedEditsAndCancelTheRest) {
    query->Open();
    query->Edit();
    query->FieldByName("name")->SetAsString("uno");
    EXPECT_TRUE(query->Modified());
    // Next posts the modified edit first and then moves, which leaves the cursor on record 2.
    query->Next();
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(DatabaseNames(), "uno two three four five ");

    query->Edit();  // unmodified: cancelled
    query->First();
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(query->RecNo(), 1);

    query->Append();  // unmodified insert: cancelled, the blank record goes
    // The blank record counts at once, though nothing is in the table yet; First cancels it and
    // the count falls back to 5.
    EXPECT_EQ(query->RecordCount(), 6);
    query->First();
    EXPECT_EQ(query->RecordCount(), 5);

    // The cursor is on record 1, so the new record goes in front of uno in the dataset.
    query->Insert();
    query->FieldByName("id")->SetAsInteger(9);
    query->FieldByName("name")->SetAsString("nine");
    query->Last();
    EXPECT_EQ(query->RecordCount(), 6);
    // Last has posted the insert. DatabaseNames sorts by id, so nine with id 9 comes last here,
    // while query keeps it first until it is reopened.
    EXPECT_EQ(DatabaseNames(), "uno two three four five nine ");

    query->SetRecNo(3);  // the insert went before the then current record: nine, uno, two, ...
    query->Delete();
    // Record 3 was two; after the deletion the cursor is on the record that followed it.
    EXPECT_EQ(query->FieldByName("name")->AsString(), "three");
    EXPECT_EQ(DatabaseNames(), "uno three four five nine ");
}

TEST_F(DataSetTest, FailedPostKeepsTheEditAndRaisesBeforeMoving) {
    query->Open();
    query->SetRecNo(2);
    query->Edit();
    // Record 1 already has this name. Setting the field succeeds, since the constraint is checked
    // by the database on Post.
    query->FieldByName("name")->SetAsString("one");  // UNIQUE violation
    try {
        query->Post();
        FAIL() << "post succeeded";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.Message()).find("UNIQUE"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(query->FieldByName("name")->AsString(), "one");
    // First has to post before it can move. The post fails again, so the cursor stays on record 2
    // and the edit stays open with its value.
    EXPECT_THROW(query->First(), EDatabaseError);
    EXPECT_EQ(query->RecNo(), 2);
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);

    query->FieldByName("name")->SetAsString("deux");
    // With a name that is free, the same move now posts and goes through.
    query->First();
    EXPECT_EQ(DatabaseNames(), "one deux three four five ");

    query->Edit();
    // The id is an integer field, so the text is refused when it is set, not at Post.
    EXPECT_THROW(query->FieldByName("id")->SetAsString("x"), EConvertError);
    query->Cancel();
    EXPECT_THROW(query->FieldByName("name")->SetAsString("z"), EDatabaseError);  // browse state
}

TEST_F(DataSetTest, CalculatedFieldIsFilledPerRecordAndSurvivesClose) {
    // Declared before Open, yet it comes after the fields of the result: id is 0, name is 1, Upper
    // is 2.
    TField* upper = query->AddCalculatedField("Upper");
    struct Calc : TObject {
        int calls = 0;
        // Reads and writes through the dataset it is given, whose current record is the one being
        // calculated. That need not be the one the cursor is on, as FieldTextAt shows below.
        void Fill(TDataSet* ds) {
            ++calls;
            ds->FieldByName("Upper")->SetAsString(UpperCase(ds->FieldByName("name")->AsString()));
        }
    } calc;
    query->OnCalcFields = TMethod<void(TDataSet*)>(&calc, &Calc::Fill);
    query->Open();
    ASSERT_EQ(query->FieldCount(), 3);
    EXPECT_EQ(query->Fields(2), upper);
    EXPECT_EQ(upper->FieldKind(), TFieldKind::fkCalculated);
    // Record index 3 is calculated although the cursor has not been there.
    EXPECT_EQ(query->FieldTextAt(3, 2, false), "FOUR");
    query->SetRecNo(2);
    EXPECT_EQ(upper->AsString(), "TWO");
    EXPECT_THROW(upper->SetAsString("x"), EDatabaseError);  // only OnCalcFields sets it

    query->Edit();
    query->FieldByName("name")->SetAsString("zwei");
    EXPECT_EQ(upper->AsString(), "ZWEI");  // recalculated while editing
    query->Post();
    EXPECT_EQ(query->FieldTextAt(1, 2, true), "ZWEI");

    query->Close();
    EXPECT_EQ(query->FieldCount(), 1);  // default fields went, the declared one stays
    query->Open();
    EXPECT_EQ(query->FieldCount(), 3);
    // The handler outlasts Close as the field does, so the values are calculated again without
    // setting anything up anew.
    EXPECT_EQ(query->FieldTextAt(0, 2, false), "ONE");
}

TEST_F(DataSetTest, LookupFieldShowsTheResultOfTheMatchingRecord) {
    connection->Execute("CREATE TABLE L (code INTEGER, label TEXT)");
    connection->Execute("INSERT INTO L VALUES (1,'odd'),(2,'even')");
    connection->Execute("ALTER TABLE T ADD COLUMN kind INTEGER");
    // Odd ids get 2 - 1 = 1 and even ids 2 - 0 = 2, the two codes in L. Record 5 is left out and
    // keeps NULL.
    connection->Execute("UPDATE T SET kind = 2 - (id % 2) WHERE id < 5");
    TADOQuery* lookup = new TADOQuery(&owner);
    lookup->SetConnection(connection);
    lookup->SQL().SetText("SELECT * FROM L");
    lookup->Open();
    // The value of kind in the current record is looked for in the code field of lookup, and the
    // label found there becomes the field's value.
    TField* kind = query->AddLookupField("KindName", "kind", lookup, "code", "label");
    query->Open();
    EXPECT_EQ(kind->FieldKind(), TFieldKind::fkLookup);
    std::string seen;
    for (query->First(); !query->Eof(); query->Next()) seen += kind->AsString() + ",";
    // The fifth record adds only its comma: a key that is NULL gives empty text and raises
    // nothing.
    EXPECT_EQ(seen, "odd,even,odd,even,,");
    EXPECT_TRUE(kind->IsNull());  // record 5 has no kind
}

// AsString of values as the engine gives them, and DisplayText beside it.
TEST_F(DataSetTest, AsStringIsExactPlainTextOfTheValue) {
    struct Case {
        const char* expression;
        const char* text;
    } cases[] = {
        {"5100000000.0", "5100000000"},
        {"0.1", "0.1"},
        {"-2.5", "-2.5"},
        {"1.0/3", "0.3333333333333333"},
        {"123456789012345678", "123456789012345678"},
        {"1e21", "1e+21"},
        {"12345678901234567890.0", "12345678901234567000"},
        {"-1e-5", "-0.00001"},
        {"1.5e-300", "1.5e-300"},
        {"0.0000001", "0.0000001"},
        {"NULL", ""},
        {"'  007 '", "  007 "},
        {"'\xC3\xBC" "ber'", "\xC3\xBC" "ber"},
    };
    // SQLite evaluates each expression, so the field gets its type from the value. Integers keep
    // all their digits. Floating-point values get just enough digits to identify the double,
    // filled up with zeros, so 12345678901234567890.0 ends in 000. Plain notation gives way to an
    // exponent for very large and very small values, as 1e21 and 1.5e-300 show.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        query->SQL().SetText(std::string("SELECT ") + c.expression + " AS v");
        query->Open();
        EXPECT_EQ(query->Fields(0)->AsString(), c.text);
        // AsString is empty for NULL, so only IsNull tells it from an empty text.
        EXPECT_EQ(query->Fields(0)->IsNull(), std::string(c.expression) == "NULL");
    }

    query->SQL().SetText("SELECT 1234567.891 AS v, -0.5 AS w");
    query->Open();
    TField* v = query->Fields(0);
    EXPECT_EQ(v->DataType(), TFieldType::ftFloat);
    v->SetDisplayFormat("#,##0.00");
    // The format groups thousands and rounds to two decimals for display only; AsString keeps the
    // third decimal.
    EXPECT_EQ(v->DisplayText(), "1,234,567.89");
    EXPECT_EQ(v->AsString(), "1234567.891");
    query->Fields(1)->SetDisplayFormat("0.00 %");
    // The percent sign is plain text in this format: -0.5 shows as -0.50 % and is not multiplied
    // by 100. The last argument, true, asks for the display text.
    EXPECT_EQ(query->FieldTextAt(0, 1, true), "-0.50 %");
}

}  // namespace
