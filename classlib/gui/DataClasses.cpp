// The data components and the data-aware grid in the class registry, so form
// descriptions can create and set them.
#include "classlib/data/ADODB.h"
#include "classlib/data/DBTables.h"
#include "classlib/gui/DBGrids.h"
#include "classlib/gui/FormReader.h"

namespace classlib::detail {

// Declared outside the unnamed namespace on purpose: inside it the name would have internal
// linkage and be a different function from the one in classlib::detail. The title font's Color
// property uses it.
TColor ReadColorValue(TReader& r, const TReaderValue& v);

namespace {

// Sets a grid column from one collection item.
void ReadColumn(TColumn* column, const std::vector<TReaderValue::TProperty>& props, TReader& r) {
    // Properties are applied in the order they are stored, each through the column's public
    // setter. The column already belongs to a grid, so field name, width and visibility each lay
    // the grid out again.
    for (const auto& p : props) {
        const TReaderValue& v = p.Value;
        if (SameText(p.Name, "FieldName")) {
            // The kind is checked before v.Str is read, so a value of another kind is reported and
            // not taken as text.
            reg::ExpectKind(r, v, TReaderValue::vkString, "a string");
            column->SetFieldName(v.Str);
        } else if (SameText(p.Name, "Title.Caption")) {
            reg::ExpectKind(r, v, TReaderValue::vkString, "a string");
            column->Title()->SetCaption(v.Str);
        } else if (SameText(p.Name, "Width")) {
            // A width given here counts as set, so the grid no longer measures the column from its
            // field and title.
            column->SetWidth(reg::ToInt(r, v));
        } else if (SameText(p.Name, "Visible")) {
            column->SetVisible(reg::ToBool(r, v));
        } else if (SameText(p.Name, "Expanded") || SameText(p.Name, "Title.Font.Height") ||
                   SameText(p.Name, "Title.Font.Name")) {
            // the look of one title: the grid's TitleFont applies
        } else {
            // Names are either applied, knowingly passed over above, or reported here, so a
            // misspelt property does not vanish silently.
            r.Error(v, "Unknown property '" + p.Name + "' of TColumn");
        }
    }
}

}  // namespace

// Fills the one shared registry. A property name here is what a form description has to use, and
// the setter beside it is what runs when the property is read, with all the side effects that
// setter has.
void RegisterDataComponents() {
    auto& registry = TClassRegistry::Instance();

    // Gives TTable and TADOQuery below a common parent name.
    registry.RegisterClass("TDataSet", "TComponent", nullptr);
    reg::Class<TDataSource>("TComponent");
    reg::Ref("DataSet", &TDataSource::SetDataSet);

    reg::Class<TTable>("TDataSet");
    reg::Str("DatabaseName", &TTable::SetDatabaseName);
    reg::Str("TableName", &TTable::SetTableName);

    reg::Class<TADOConnection>("TComponent");
    reg::Str("ConnectionString", &TADOConnection::SetConnectionString);
    reg::Str("Provider", &TADOConnection::SetProvider);
    reg::Bool("LoginPrompt", &TADOConnection::SetLoginPrompt);
    reg::Bool("KeepConnection", &TADOConnection::SetKeepConnection);
    // The table ties each name in a form description to its enum value, so a new mode needs an
    // entry here before a description can use it.
    reg::Enum("Mode", &TADOConnection::SetMode,
              std::vector<std::pair<String, TConnectMode>>{{"cmUnknown", TConnectMode::cmUnknown},
                                                           {"cmRead", TConnectMode::cmRead},
                                                           {"cmWrite", TConnectMode::cmWrite},
                                                           {"cmReadWrite", TConnectMode::cmReadWrite},
                                                           {"cmShareDenyRead", TConnectMode::cmShareDenyRead},
                                                           {"cmShareDenyWrite", TConnectMode::cmShareDenyWrite},
                                                           {"cmShareExclusive", TConnectMode::cmShareExclusive},
                                                           {"cmShareDenyNone", TConnectMode::cmShareDenyNone}});

    reg::Class<TADOQuery>("TDataSet");
    reg::Ref("Connection", &TADOQuery::SetConnection);
    reg::Enum("CursorType", &TADOQuery::SetCursorType,
              std::vector<std::pair<String, TCursorType>>{{"ctUnspecified", TCursorType::ctUnspecified},
                                                          {"ctOpenForwardOnly", TCursorType::ctOpenForwardOnly},
                                                          {"ctKeyset", TCursorType::ctKeyset},
                                                          {"ctDynamic", TCursorType::ctDynamic},
                                                          {"ctStatic", TCursorType::ctStatic}});
    reg::Bool("Prepared", &TADOQuery::SetPrepared);
    // Hands out the query's own SQL list, so the lines go straight into the query and not into a
    // copy.
    reg::Lines<TADOQuery>("SQL.Strings", [](TADOQuery* q) { return &q->SQL(); });
    registry.RegisterProperty("TADOQuery", "Parameters", [](TComponent*, const TReaderValue& v, TReader& r) {
        reg::ExpectKind(r, v, TReaderValue::vkCollection, "a collection");
        // An empty collection is accepted, as it loses nothing. One with items is an error,
        // because the query would otherwise run without its parameters.
        if (!v.Collection.empty()) r.Error(v, "Query parameters are not supported");
    });

    // The data-aware grid.
    reg::Class<TDBGrid>("TCustomGrid");
    // SetDataSource rebuilds the layout at once, and default columns too if the dataset is already
    // open.
    reg::Ref("DataSource", &TDBGrid::SetDataSource);
    reg::Bool("ReadOnly", &TDBGrid::SetReadOnly);
    reg::Event("OnTitleClick", &TDBGrid::OnTitleClick);
    // The set replaces all options and is not added to the initial ones: a description that lists
    // only dgEditing and dgTitles turns off the indicator and the lines.
    reg::Set("Options", &TDBGrid::SetDBOptions,
             std::vector<std::pair<String, TDBGridOption>>{
                 {"dgEditing", dgEditing},         {"dgAlwaysShowEditor", dgAlwaysShowEditor},
                 {"dgTitles", dgTitles},           {"dgIndicator", dgIndicator},
                 {"dgColumnResize", dgColumnResize}, {"dgColLines", dgColLines},
                 {"dgRowLines", dgRowLines},       {"dgTabs", dgTabs},
                 {"dgRowSelect", dgRowSelect},     {"dgAlwaysShowSelection", dgAlwaysShowSelection},
                 {"dgConfirmDelete", dgConfirmDelete}, {"dgCancelOnExit", dgCancelOnExit},
                 {"dgMultiSelect", dgMultiSelect}});
    registry.RegisterProperty("TDBGrid", "Columns", [](TComponent* c, const TReaderValue& v, TReader& r) {
        reg::ExpectKind(r, v, TReaderValue::vkCollection, "a collection");
        auto* grid = static_cast<TDBGrid*>(c);
        // Replaces whatever columns the grid has. The first Add then switches it to csCustomized,
        // while an empty collection leaves the state alone, so a grid in csDefault builds its
        // default columns when the dataset opens.
        grid->Columns()->Clear();
        // Each column is added before its properties are read, so its setters already have a grid
        // to lay out.
        for (const auto& item : v.Collection) ReadColumn(grid->Columns()->Add(), item, r);
    });
    // Registers one part of the title font under a dotted name: "Size" becomes "TitleFont.Size".
    // The inner lambda copies apply, because the registry calls it long after this helper has
    // returned.
    auto titleFont = [](const char* prop, auto apply) {
        TClassRegistry::Instance().RegisterProperty("TDBGrid", String("TitleFont.") + prop,
                                                    [apply](TComponent* c, const TReaderValue& v, TReader& r) {
                                                        // This is the grid's own font object, whose OnChange
                                                        // is bound to TitleFontChanged, the way to refit the
                                                        // row height.
                                                        apply(static_cast<TDBGrid*>(c)->TitleFont(), v, r);
                                                    });
    };
    titleFont("Name", [](TFont* f, const TReaderValue& v, TReader& r) {
        reg::ExpectKind(r, v, TReaderValue::vkString, "a string");
        f->SetName(v.Str);
    });
    titleFont("Height", [](TFont* f, const TReaderValue& v, TReader& r) {
        f->SetHeight(reg::ToInt(r, v));
    });
    titleFont("Size", [](TFont* f, const TReaderValue& v, TReader& r) {
        f->SetSize(reg::ToInt(r, v));
    });
    titleFont("Color", [](TFont* f, const TReaderValue& v, TReader& r) { f->SetColor(ReadColorValue(r, v)); });
    titleFont("Charset", [](TFont* f, const TReaderValue& v, TReader& r) {
        // A charset given as another kind of value is passed over without an error, and the font
        // keeps the one it has.
        if (v.Kind == TReaderValue::vkInteger) f->SetCharset(reg::ToInt(r, v));
    });
    titleFont("Style", [](TFont* f, const TReaderValue& v, TReader& r) {
        reg::ExpectKind(r, v, TReaderValue::vkSet, "a set");
        // Starts empty, so the styles listed replace the old ones and an empty set gives a plain
        // font.
        TFontStyles s;
        for (const String& m : v.Items) {
            if (SameText(m, "fsBold")) s.Include(fsBold);
            else if (SameText(m, "fsItalic")) s.Include(fsItalic);
            else if (SameText(m, "fsUnderline")) s.Include(fsUnderline);
            else if (SameText(m, "fsStrikeOut")) s.Include(fsStrikeOut);
            else r.Error(v, "Unknown value '" + m + "'");
        }
        // Applied once after the whole set is read, so the font does not pass through half-built
        // styles.
        f->SetStyle(s);
    });
}

}  // namespace classlib::detail
