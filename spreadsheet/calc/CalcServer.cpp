// CalcServer: the spreadsheet application class served by LibreOffice Calc.
//
// Objects: CalcApplication (_Application, IWriteBehind) -> CalcWorkbooks ->
// CalcWorkbook; CalcRange for every dispatch-only range (all cells of the
// active sheet, one cell or a rectangle, whole columns). Objects of one
// connection share a Session: the link to the office, the active document
// and sheet, and the write-behind block.
//
// Every UNO reference that an object keeps across calls lives in a Sheet or
// a Document that its session knows. Once the link is dead (deadline, lost
// connection) the session clears them all on the calling thread: the
// objects stay usable as disconnected ones (each call fails with the lost
// connection and touches no UNO), and no proxy of the dead bridge is left
// for a new link to the same office to be handed again.
//
// Write-behind: Value puts of single cells with text are queued while they
// extend one rectangular run (row by row, left to right) and sent as one
// setDataArray when the run breaks, grows past its bounds (cells and bytes,
// so that no call takes long and the client's memory stays small), or any
// other call comes; an address the sheet cannot hold is refused at its own
// Range call after the queue has been sent. A block that the office refuses
// is written again cell by cell, so that the refusal names its own cell and
// every cell before it is in. Every read, of any application object of the
// process that talks to the same office, first sends what all of them have
// queued.
//
// Local calls (ILocalCalls): a Cells of a session with an active sheet, a
// Range get, EntireColumn, a Value put that only joins the queue and the
// release of a range need no UNO at all while the link lives and has no
// lost bridge to look into (OfficeLink::Quiet); the module says so, and a
// client may make them on its own thread. A call that would send the queue
// (a run that breaks, a full block, a refusal with cells pending) is not
// local.
//
// Typed cells: TypeCell (classlib/core/TypedCells.h) decides, whichever way
// the cell travels (block, cell-by-cell fallback, single write, rectangle):
// a canonical number is stored as a number, an ISO date or time as its
// date-time serial (a double in the block, setValue for a single cell),
// every other text as text. A value that needs a format to show its text
// gets it: a date-time its ISO format in en-US syntax (the same characters
// in every office locale), a number of many decimals a fixed format in the
// office locale; a block sets them with one call per format over the cells
// that need it. TOfficeSettings::TypedNumbers and TypedDates off leave those
// texts text. Dates are typed only in a document that counts from
// 1899-12-30, the serials of TypeCell.
//
// AutoFit over the sheet of a workbook that this connection added, and
// filled cell by cell in order, sets the widths that ColumnFit worked out
// from the cells as they were sent (from the advances that the office
// measured in a scratch sheet of the first new workbook of that office
// process, whose undo list is emptied again); a column that ColumnFit cannot
// tell, cells that came another way, a font changed since, a sheet whose
// cells a template formatted directly, or TOfficeSettings::FitWidestOnly off
// have the office measure every cell. The widths join the undo step of the
// office's own AutoFit of the first column right of the cells.
//
// A new workbook is an ordinary document window of the office (loaded
// visible, so with its menu bar, toolbars and formula bar: a document loaded
// hidden and shown later has none). Its controllers stay locked while the
// export writes, which keeps the repaints from slowing it down, until it is
// shown, its application object lets go, or another workbook is activated.
#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <com/sun/star/beans/XPropertyState.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/XUndoManager.hpp>
#include <com/sun/star/document/XUndoManagerSupplier.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XTitle.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/XSheetCellRangeContainer.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/Date.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <rtl/ustring.hxx>

#include "classlib/automation/Excel.h"
#include "classlib/automation/CellAddress.h"
#include "classlib/core/TypedCells.h"
#include "spreadsheet/calc/ColumnFit.h"
#include "spreadsheet/calc/OfficeLink.h"

namespace calc {

using namespace classlib;
using css::uno::Any;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

namespace {

constexpr int kSheetColumns = 16384;
constexpr int kSheetRows = 1048576;
// Bounds of one setDataArray block: cells, and bytes of UTF-16 text plus a
// little per cell. A block is sent once it reaches a bound at the end of a
// row, and at twice the bound in any case: at most ~1 MB queued, and a call
// short enough (~60 ms, a few times that on a loaded machine) that a Cancel
// can still send the queue within its grace.
constexpr size_t kBlockCells = 8192;
constexpr size_t kBlockBytes = size_t{512} << 10;
constexpr size_t kCellBytes = 32;

const char* const kClosedWhileWriting =
    "The workbook was closed in the spreadsheet application while the export was writing into it";

static_assert(sizeof(sal_Unicode) == sizeof(char16_t), "UTF-16 code units");
OUString ToOU(const WideString& w) {
    return OUString(reinterpret_cast<const sal_Unicode*>(w.data()), static_cast<sal_Int32>(w.size()));
}
WideString FromOU(const OUString& s) {
    return WideString(reinterpret_cast<const char16_t*>(s.getStr()), static_cast<size_t>(s.getLength()));
}

[[noreturn]] void Refuse(const String& text) { throw LinkError{DISP_E_EXCEPTION, text, true}; }

// What a cell's text makes in the office.
TTypedCell Typed(const OUString& text, bool numbers, bool dates) {
    return TypeCell(reinterpret_cast<const char16_t*>(text.getStr()), static_cast<size_t>(text.getLength()), numbers,
                    dates);
}


// One sheet and what it can hold (the smaller of the automation sheet and
// the office's own sheet size).
struct Sheet {
    Reference<css::sheet::XSpreadsheet> sheet;
    Reference<css::frame::XModel> model;  // its document
    int columns = kSheetColumns;
    int rows = kSheetRows;
    // Of a sheet that this connection added and fills: what AutoFit has the
    // office measure (made at the first cell), else nothing.
    bool fitWanted = false;
    // Its document's number format keys by TCellFormat (0: not made yet),
    // and whether the document counts dates from 1899-12-30 (-1: not asked).
    sal_Int32 formatKeys[256] = {};
    int datesHeld = -1;
    std::unique_ptr<ColumnFit> fit;
    std::string fitKey;  // the office and font of its advances
    bool fitEarly = false;  // measured before the first cell
    void StopFit() {
        fitWanted = false;
        fit.reset();
    }
};

std::shared_ptr<Sheet> FirstSheet(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
    Reference<css::container::XIndexAccess> sheets(doc->getSheets(), UNO_QUERY_THROW);
    auto s = std::make_shared<Sheet>();
    s->sheet.set(sheets->getByIndex(0), UNO_QUERY_THROW);
    s->model.set(doc, UNO_QUERY);
    Reference<css::sheet::XCellRangeAddressable> addressable(s->sheet, UNO_QUERY_THROW);
    css::table::CellRangeAddress all = addressable->getRangeAddress();
    s->columns = std::min(kSheetColumns, all.EndColumn + 1);
    s->rows = std::min(kSheetRows, all.EndRow + 1);
    return s;
}

// ---------------------------------------------------------------- fitting

// The columns a..b (from 1) of `sheet`.
Reference<css::table::XTableColumns> ColumnsOf(const Sheet& sheet, int a, int b) {
    Reference<css::table::XColumnRowRange> range(
        a == 1 && b >= sheet.columns ? Reference<css::uno::XInterface>(sheet.sheet)
                                     : Reference<css::uno::XInterface>(sheet.sheet->getCellRangeByPosition(a - 1, 0, b - 1, 0)),
        UNO_QUERY_THROW);
    return Reference<css::table::XTableColumns>(range->getColumns(), UNO_QUERY_THROW);
}

// What is done while it is held joins the document's last undo step.
struct JoinedUndo {
    Reference<css::document::XUndoManager> undo;
    void Enter(const Reference<css::frame::XModel>& model) {
        if (undo.is()) return;
        try {
            Reference<css::document::XUndoManager> u(
                Reference<css::document::XUndoManagerSupplier>(model, UNO_QUERY_THROW)->getUndoManager(),
                UNO_QUERY_THROW);
            u->enterHiddenUndoContext();
            undo = u;
        } catch (const css::uno::RuntimeException&) {
            throw;
        } catch (const css::uno::Exception&) {
            // No undo list to join (undo switched off): steps of their own.
        }
    }
    JoinedUndo() = default;
    JoinedUndo(const JoinedUndo&) = delete;
    JoinedUndo& operator=(const JoinedUndo&) = delete;
    ~JoinedUndo() {
        try {
            if (undo.is()) undo->leaveUndoContext();
        } catch (...) {
        }
    }
};

// The office's own AutoFit of columns a..b: it measures every cell.
void OfficeFit(const Sheet& sheet, int a, int b) {
    if (a > b) return;
    Reference<css::beans::XPropertySet>(ColumnsOf(sheet, a, b), UNO_QUERY_THROW)
        ->setPropertyValue("OptimalWidth", Any(true));
}

// What the default cell font of `doc` is: advances measured in one document
// hold for another of the same office with the same font.
std::string FontOf(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
    // A closed document hands out nothing rather than raising.
    Reference<css::container::XNameAccess> families(
        Reference<css::style::XStyleFamiliesSupplier>(doc, UNO_QUERY_THROW)->getStyleFamilies(), UNO_QUERY_THROW);
    Reference<css::container::XNameAccess> styles(families->getByName("CellStyles"), UNO_QUERY_THROW);
    Reference<css::beans::XMultiPropertySet> style(styles->getByName("Default"), UNO_QUERY_THROW);
    static const char* const properties[] = {"CharFontName",      "CharHeight",          "CharWeight",
                                             "CharPosture",       "CharFontNameAsian",   "CharHeightAsian",
                                             "CharFontNameComplex", "CharHeightComplex"};
    Sequence<OUString> names(static_cast<sal_Int32>(std::size(properties)));
    for (size_t i = 0; i < std::size(properties); ++i) names.getArray()[i] = OUString::createFromAscii(properties[i]);
    const Sequence<Any> values = style->getPropertyValues(names);
    std::string key;
    for (const Any& v : values) {
        OUString text;
        float f = 0;
        sal_Int32 i = 0;
        if (v >>= text)
            key += OUStringToOString(text, RTL_TEXTENCODING_UTF8).getStr();
        else if (v >>= f)
            key += std::to_string(f);
        else if (v >>= i)
            key += std::to_string(i);
        key += '\n';
    }
    return key;
}

// Advances by office and font, measured once each.
class AdvanceCache {
public:
    static AdvanceCache& Instance() {
        static auto* cache = new AdvanceCache;  // lives as long as the process
        return *cache;
    }
    std::shared_ptr<const Advances> Find(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = advances_.find(key);
        return it == advances_.end() ? nullptr : it->second;
    }
    void Put(const std::string& key, std::shared_ptr<const Advances> a) {
        std::lock_guard<std::mutex> lock(mutex_);
        advances_[key] = std::move(a);
    }
private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const Advances>> advances_;
};

// A sheet of its own at the end of a new document, for the office to
// measure texts in. It goes again on every way out. With `ownUndo` the
// document's undo list must still be empty, and is emptied again, so that
// nothing of the sheet stays; without, the caller has entered a hidden undo
// context that takes its steps in.
class ScratchSheet {
public:
    explicit ScratchSheet(const Reference<css::sheet::XSpreadsheetDocument>& doc, bool ownUndo = true) {
        if (ownUndo) {
            Reference<css::document::XUndoManager> undo(
                Reference<css::document::XUndoManagerSupplier>(doc, UNO_QUERY_THROW)->getUndoManager(),
                UNO_QUERY_THROW);
            if (undo->isUndoPossible() || undo->isRedoPossible()) return;  // steps of someone else's
            undo_ = undo;
        }
        try {
            sheets_.set(doc->getSheets(), UNO_QUERY_THROW);
            Reference<css::container::XIndexAccess> index(sheets_, UNO_QUERY_THROW);
            for (int n = 1; name_.isEmpty() || sheets_->hasByName(name_); ++n)
                name_ = "Sheetcast measure " + OUString::number(n);
            sheets_->insertNewByName(name_, static_cast<sal_Int16>(index->getCount()));
            sheet_.sheet.set(sheets_->getByName(name_), UNO_QUERY_THROW);
        } catch (...) {
            Release();
            throw;
        }
    }
    ~ScratchSheet() { Release(); }
    ScratchSheet(const ScratchSheet&) = delete;
    ScratchSheet& operator=(const ScratchSheet&) = delete;

    bool Usable() const { return sheet_.sheet.is(); }

    // The office's optimal width of each text, each in a column of its own.
    std::vector<double> Widths(const std::vector<OUString>& texts) {
        std::vector<std::vector<OUString>> columns;
        columns.reserve(texts.size());
        for (const OUString& t : texts) columns.push_back({t});
        return ColumnWidths(columns);
    }

    // The office's optimal width of each list of texts, each list in a
    // column of its own, top down.
    std::vector<double> ColumnWidths(const std::vector<std::vector<OUString>>& columns) {
        std::vector<double> widths;
        const int n = static_cast<int>(columns.size());
        size_t rows = 0;
        for (const auto& c : columns) rows = std::max(rows, c.size());
        if (n == 0 || rows == 0) return std::vector<double>(columns.size(), 0);
        Sequence<Sequence<Any>> data(static_cast<sal_Int32>(rows));
        for (size_t r = 0; r < rows; ++r) {
            Sequence<Any> row(n);
            for (int c = 0; c < n; ++c) {
                const auto& texts = columns[static_cast<size_t>(c)];
                row.getArray()[c] <<= r < texts.size() ? texts[r] : OUString();
            }
            data.getArray()[r] = row;
        }
        Reference<css::sheet::XCellRangeData>(
            sheet_.sheet->getCellRangeByPosition(0, 0, n - 1, static_cast<sal_Int32>(rows) - 1), UNO_QUERY_THROW)
            ->setDataArray(data);
        Reference<css::table::XTableColumns> cols = ColumnsOf(sheet_, 1, n);
        Reference<css::beans::XPropertySet>(cols, UNO_QUERY_THROW)->setPropertyValue("OptimalWidth", Any(true));
        for (int c = 0; c < n; ++c) {
            sal_Int32 w = 0;
            Reference<css::beans::XPropertySet>(cols->getByIndex(c), UNO_QUERY_THROW)->getPropertyValue("Width") >>= w;
            widths.push_back(w);
        }
        return widths;
    }

private:
    void Release() {
        try {
            if (sheet_.sheet.is()) sheets_->removeByName(name_);
        } catch (...) {
        }
        sheet_.sheet.clear();
        try {
            if (undo_.is()) undo_->clear();
        } catch (...) {
        }
        undo_.clear();
    }

    Reference<css::document::XUndoManager> undo_;
    Reference<css::sheet::XSpreadsheets> sheets_;
    OUString name_;
    Sheet sheet_;
};

// The cells of a new sheet as the advances stand for them: no format of
// their own (a template's cells formatted directly: another font or size, a
// number shown otherwise) and the Default cell style throughout. Asked
// before the first cell is written, so the formats of the module's own
// cells never count.
bool PlainSheet(const Sheet& sheet) {
    static const char* const properties[] = {
        "CharFontName",      "CharHeight",      "CharWeight",          "CharPosture",       "CharFontNameAsian",
        "CharHeightAsian",   "CharWeightAsian", "CharFontNameComplex", "CharHeightComplex", "CharWeightComplex",
        "CharContoured",     "CharShadowed",    "CharUnderline",       "CharStrikeout",     "NumberFormat",
        "ParaIndent",        "IsTextWrapped",   "Orientation",         "RotateAngle",       "ShrinkToFit"};
    Sequence<OUString> names(static_cast<sal_Int32>(std::size(properties)));
    for (size_t i = 0; i < std::size(properties); ++i) names.getArray()[i] = OUString::createFromAscii(properties[i]);
    const Reference<css::beans::XPropertyState> state(sheet.sheet, UNO_QUERY_THROW);
    for (const css::beans::PropertyState s : state->getPropertyStates(names))
        if (s != css::beans::PropertyState_DEFAULT_VALUE) return false;
    OUString style;
    Reference<css::beans::XPropertySet>(sheet.sheet, UNO_QUERY_THROW)->getPropertyValue("CellStyle") >>= style;
    return style == "Default";
}

// The advances of the default cell font of `doc`, measured by the office
// the first time; nullptr when they cannot be had. `office` names the office
// process (OfficeLink::OfficeId): one started again, with the same pipe and
// style, may lay texts out otherwise.
std::shared_ptr<const Advances> AdvancesFor(const String& office, const Reference<css::sheet::XSpreadsheetDocument>& doc,
                                            std::string& key) {
    key = office + "\n" + FontOf(doc);
    if (auto known = AdvanceCache::Instance().Find(key)) return known;
    const std::vector<char32_t> chars = CalibrationChars();
    std::vector<OUString> probes;
    for (char32_t ch : chars) {
        std::u16string probe(kProbeRepeat, static_cast<char16_t>(ch));  // all in the BMP
        probes.emplace_back(reinterpret_cast<const sal_Unicode*>(probe.data()), static_cast<sal_Int32>(probe.size()));
    }
    probes.emplace_back("0");
    ScratchSheet scratch(doc);
    if (!scratch.Usable()) return nullptr;
    std::shared_ptr<const Advances> a = AdvancesFrom(chars, scratch.Widths(probes));
    if (a) AdvanceCache::Instance().Put(key, a);
    return a;
}

// One workbook's document, shared by the objects that name it.
struct Document {
    Reference<css::sheet::XSpreadsheetDocument> doc;
};
using DocumentPtr = std::shared_ptr<Document>;

// Keeps weak references to what a session handed out; expired ones go when
// the list has doubled since the last sweep.
template <typename T>
class Registry {
public:
    void Add(const std::shared_ptr<T>& t) {
        if (items_.size() >= 2 * swept_) {
            items_.erase(std::remove_if(items_.begin(), items_.end(), [](const auto& w) { return w.expired(); }),
                         items_.end());
            swept_ = std::max<size_t>(items_.size(), 8);
        }
        items_.push_back(t);
    }
    template <typename F>
    void ForEach(F&& f) {
        for (auto& w : items_)
            if (auto t = w.lock()) f(*t);
        items_.clear();
    }

private:
    std::vector<std::weak_ptr<T>> items_;
    size_t swept_ = 8;
};

// ------------------------------------------------------------------ session

class Session;

// Every session of the process by the pipe of its office, so that a read
// through one application object first sends what the others have queued
// for the same office. The objects of one office are used from one thread
// at a time.
class Offices {
public:
    static Offices& Instance() {
        static auto* offices = new Offices;  // lives as long as the process
        return *offices;
    }
    void Add(const String& pipe, const std::shared_ptr<Session>& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& list = sessions_[pipe];
        list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
        list.push_back(s);
    }
    std::vector<std::shared_ptr<Session>> Others(const String& pipe, const Session* self) {
        std::vector<std::shared_ptr<Session>> others;
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& w : sessions_[pipe])
            if (auto s = w.lock(); s && s.get() != self) others.push_back(std::move(s));
        return others;
    }

private:
    std::mutex mutex_;
    std::map<String, std::vector<std::weak_ptr<Session>>> sessions_;
};

class Session {
public:
    Session(std::shared_ptr<OfficeLink> link, bool writeBehind, bool typedNumbers, bool typedDates, bool fitWidestOnly,
            String pipe)
        : link_(std::move(link)),
          writeBehind_(writeBehind),
          typed_(typedNumbers),
          dates_(typedDates),
          fitWidestOnly_(fitWidestOnly),
          pipe_(std::move(pipe)) {}
    ~Session() {
        // Last reference gone without a Disconnect: send what is pending.
        ResultOfOfficeCall(link_, "sending pending cells", nullptr, [&] {
            Flush();
            Resume();
        });
        ClearOleErrorInfo();
    }

    const std::shared_ptr<OfficeLink>& Link() const { return link_; }
    bool WriteBehind() const { return writeBehind_; }

    // The active sheet: of the workbook added or activated last, else of the
    // office's current spreadsheet document.
    std::shared_ptr<Sheet> ActiveSheet() {
        if (!sheet_) {
            Reference<css::sheet::XSpreadsheetDocument> doc(link_->Desktop()->getCurrentComponent(), UNO_QUERY);
            if (!doc.is()) Refuse("No workbook is active: add one with Workbooks.Add");
            Activate(doc);
        }
        return sheet_;
    }
    const Reference<css::sheet::XSpreadsheetDocument>& ActiveDocument() {
        ActiveSheet();
        return doc_;
    }
    bool HasActiveDocument() const { return doc_.is(); }
    bool HasActiveSheet() const { return sheet_ != nullptr; }
    bool Queued() const { return !cells_.empty(); }
    void Activate(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
        Flush();
        const Reference<css::frame::XModel> model(doc, UNO_QUERY);
        if (model != paused_) Resume();
        // Cells that reach the document through another sheet object, of
        // this application object or another one, are not known to the fit
        // of an earlier one.
        StopFitsOf(model);
        for (const auto& other : Offices::Instance().Others(pipe_, this)) other->StopFitsOf(model);
        sheet_ = FirstSheet(doc);
        sheets_.Add(sheet_);
        doc_ = doc;
    }
    void StopFitsOf(const Reference<css::frame::XModel>& model) {
        fitted_.erase(std::remove_if(fitted_.begin(), fitted_.end(),
                                     [&](const std::weak_ptr<Sheet>& w) {
                                         auto s = w.lock();
                                         if (s && s->model == model) s->StopFit();
                                         return !s || !s->fitWanted;
                                     }),
                      fitted_.end());
    }
    // The active sheet is new and this connection fills it: AutoFit works
    // the widths out from its cells.
    void FitActiveSheet() {
        if (!fitWidestOnly_ || !sheet_) return;
        sheet_->fitWanted = true;
        fitted_.push_back(sheet_);
        // Measured here, with the new workbook, rather than inside the first
        // block: its scratch sheet is made and removed within this one call,
        // so a Cancel during the first block never finds it.
        StartFit(*sheet_);
        sheet_->fitEarly = sheet_->fit != nullptr;
    }
    // A workbook object's hold on `doc`.
    DocumentPtr Hold(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
        auto d = std::make_shared<Document>();
        d->doc = doc;
        documents_.Add(d);
        return d;
    }
    // The link is dead: every UNO reference of this session goes, pending
    // cells included (they have nowhere to go).
    void Drop() {
        ClearQueue();
        paused_.clear();
        sheet_.reset();
        doc_.clear();
        sheets_.ForEach([](Sheet& s) {
            s.sheet.clear();
            s.model.clear();
        });
        documents_.ForEach([](Document& d) { d.doc.clear(); });
        link_->ReleaseReferences();
    }
    void Forget(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
        if (Reference<css::frame::XModel>(doc, UNO_QUERY) == paused_) paused_.clear();
        if (doc_ == doc) {
            doc_.clear();
            sheet_.reset();
        }
    }

    // Keeps the document's views from repainting while the export writes.
    void Pause(const Reference<css::frame::XModel>& model) {
        Resume();
        model->lockControllers();
        paused_ = model;
    }
    void Resume() {
        if (!paused_.is()) return;
        Reference<css::frame::XModel> model = paused_;
        paused_.clear();
        model->unlockControllers();
    }

    // A failure that sending this session's cells for another application
    // object met; the next call of this session reports it.
    void RaiseDeferred() {
        if (!deferred_) return;
        std::unique_ptr<LinkError> e = std::move(deferred_);
        throw LinkError{e->code, e->text, e->refusal};
    }
    // Sends what the other sessions of the same office have queued, each
    // under its own link's deadline.
    void FlushOthers() {
        for (const auto& other : Offices::Instance().Others(pipe_, this)) other->FlushForOther();
    }

    // A failure of the office while this session's document is closed there
    // is that closing, in the user's words.
    void ExplainClosedDocument() {
        Reference<css::frame::XModel> model(doc_, UNO_QUERY);
        if (DocumentClosed(model)) throw LinkError{DISP_E_EXCEPTION, kClosedWhileWriting, true};
    }

    // ----------------------------------------------------------- write-behind

    // One cell's text, queued or sent at once.
    void Write(const std::shared_ptr<Sheet>& sheet, int c, int r, OUString text) {
        if (!writeBehind_) {
            Track(*sheet, c, r, text);
            try {
                PutCell(*sheet, c, r, text);
            } catch (...) {
                sheet->StopFit();
                throw;
            }
            return;
        }
        if (!Extends(sheet, c, r)) {
            Flush();
            sheet_pending_ = sheet;
            col0_ = c;
            row0_ = r;
            width_ = 0;
        } else if (width_ == 0 && r == lastR_ + 1) {
            width_ = lastC_ - col0_ + 1;  // the first row is complete
        }
        bytes_ += CellBytes(static_cast<size_t>(text.getLength()));
        cells_.push_back(std::move(text));
        lastC_ = c;
        lastR_ = r;
        if (BlockFull(cells_.size(), bytes_, lastC_, width_)) Flush();
    }
    // Write touches no UNO: the cell of `units` UTF-16 units joins the
    // queue, which stays within its bounds.
    bool WriteQueuesOnly(const std::shared_ptr<Sheet>& sheet, int c, int r, size_t units) const {
        if (!writeBehind_ || !link_->Quiet()) return false;
        if (cells_.empty()) return true;
        if (!Extends(sheet, c, r)) return false;
        const int width = width_ == 0 && r == lastR_ + 1 ? lastC_ - col0_ + 1 : width_;
        return !BlockFull(cells_.size() + 1, bytes_ + CellBytes(units), c, width);
    }

    // Sends the queued cells: the complete rows as one block, a last
    // partial row as another. A block that the office refuses is written
    // again cell by cell from its first cell. The queue is empty afterwards,
    // sent or not.
    void Flush() {
        if (cells_.empty()) return;
        struct Clear {
            Session* s;
            ~Clear() { s->ClearQueue(); }
        } clear{this};
        Sheet& sheet = *sheet_pending_;
        const size_t width = width_ ? static_cast<size_t>(width_) : cells_.size();
        const size_t rows = cells_.size() / width, rest = cells_.size() % width;
        for (size_t i = 0; i < cells_.size() && sheet.fitWanted; ++i)
            Track(sheet, col0_ + static_cast<int>(i % width), row0_ + static_cast<int>(i / width), cells_[i]);
        size_t from = 0;
        try {
            if (rows) SendBlock(sheet, width, rows, 0);
            from = rows * width;
            if (rest) SendBlock(sheet, rest, 1, from);
        } catch (const css::uno::Exception& e) {
            if (Lost(e)) throw;
            SendCellByCell(sheet, width, from);
        }
    }

    // AutoFit of columns c1..c2 of `sheet` (see the top).
    void FitColumns(Sheet& sheet, int c1, int c2) {
        Flush();
        // The fit may take a while: should Cancel drop the link meanwhile,
        // the workbook is not left with its views locked.
        Resume();
        Deadline::Renew(link_);
        const ColumnFit* fit = sheet.fit.get();
        // Cells that came another way, a font changed since its advances were
        // measured, or a range that ends within the cells: the office
        // measures every cell.
        if (!fit || fit->Columns() == 0 || c2 <= fit->Columns() || !UsedWithin(sheet, fit->Columns(), fit->Rows()) ||
            OfficeKey() + "\n" + FontOf(Reference<css::sheet::XSpreadsheetDocument>(sheet.model, UNO_QUERY_THROW)) !=
                sheet.fitKey) {
            sheet.StopFit();
            return OfficeFitInPieces(sheet, c1, c2);
        }
        const int last = fit->Columns();
        // The office's own AutoFit of the first column right of the cells
        // comes first; everything after it goes into the same undo step.
        Reference<css::beans::XPropertySet> right(
            Reference<css::container::XIndexAccess>(ColumnsOf(sheet, last + 1, last + 1), UNO_QUERY_THROW)
                ->getByIndex(0),
            UNO_QUERY_THROW);
        sal_Int32 before = 0, after = 0;
        right->getPropertyValue("Width") >>= before;
        right->setPropertyValue("OptimalWidth", Any(true));
        right->getPropertyValue("Width") >>= after;
        JoinedUndo step;
        step.Enter(sheet.model);
        // The other columns right of the cells were never touched: alike,
        // so when the office left the first one as it was, it leaves them.
        if (after != before) {
            Deadline::Renew(link_);
            OfficeFit(sheet, last + 2, c2);
        }
        const std::vector<int32_t> widths = MeasuredWidths(sheet, *fit, c1, last);
        Deadline::Renew(link_);
        Reference<css::container::XIndexAccess> columns(ColumnsOf(sheet, 1, sheet.columns), UNO_QUERY_THROW);
        for (int c = c1, run = 0; c <= last + 1; ++c) {
            const int32_t width = c <= last ? widths[static_cast<size_t>(c - c1)] : 0;
            if (width > 0)
                Reference<css::beans::XPropertySet>(columns->getByIndex(c - 1), UNO_QUERY_THROW)
                    ->setPropertyValue("Width", Any(static_cast<sal_Int32>(width)));
            // Columns the office measures, in runs.
            const bool office = c <= last && width == 0;
            if (office && !run) run = c;
            if (!office && run) {
                OfficeFitInPieces(sheet, run, c - 1);
                run = 0;
            }
        }
    }

private:
    // The widths of columns c1..last: the office's own width of each
    // column's candidate texts (ColumnFit::Candidates), measured in a scratch
    // sheet within the caller's undo context; for a crowded column that
    // plus 1 % or a pixel, whichever is more. 0 for a column that the office
    // measures whole. The sums alone where no scratch sheet can be had.
    static std::vector<int32_t> MeasuredWidths(const Sheet& sheet, const ColumnFit& fit, int c1, int last) {
        std::vector<int32_t> widths;
        std::vector<std::vector<OUString>> texts;
        std::vector<char> crowded;
        for (int c = c1; c <= last; ++c) {
            widths.push_back(fit.Width(c));
            bool many = false;
            std::vector<OUString> list;
            if (widths.back() > 0)
                for (const std::u16string& t : fit.Candidates(c, many))
                    list.emplace_back(reinterpret_cast<const sal_Unicode*>(t.data()), static_cast<sal_Int32>(t.size()));
            texts.push_back(std::move(list));
            crowded.push_back(many ? 1 : 0);
        }
        ScratchSheet scratch(Reference<css::sheet::XSpreadsheetDocument>(sheet.model, UNO_QUERY_THROW), false);
        if (!scratch.Usable()) return widths;
        const std::vector<double> office = scratch.ColumnWidths(texts);
        for (size_t i = 0; i < widths.size(); ++i) {
            if (widths[i] == 0 || texts[i].empty() || !(office[i] > 0)) continue;
            const double pad = crowded[i] ? std::max(office[i] * 0.01, 27.0) - 1 : 0;
            widths[i] = static_cast<int32_t>(office[i] + pad);
        }
        return widths;
    }

    // One cell's text for the fit of its sheet. The first cell of a sheet
    // that wants one has its advances measured (once per office and font).
    void Track(Sheet& sheet, int c, int r, const OUString& text) {
        if (!sheet.fitWanted) return;
        if (sheet.fit && sheet.fitEarly) {
            // Measured when the workbook was added: the font or the cells'
            // formats may have changed before the first cell.
            sheet.fitEarly = false;
            if (!PlainSheet(sheet)) return sheet.StopFit();
            if (OfficeKey() + "\n" + FontOf(Reference<css::sheet::XSpreadsheetDocument>(sheet.model, UNO_QUERY_THROW)) !=
                sheet.fitKey)
                sheet.fit.reset();
        }
        if (!sheet.fit) StartFit(sheet);
        if (!sheet.fit) return;
        sheet.fit->Add(c, r, reinterpret_cast<const char16_t*>(text.getStr()), static_cast<size_t>(text.getLength()));
        if (!sheet.fit->Tracking()) sheet.StopFit();
    }

    // The fit of `sheet`, with the advances measured the first time.
    void StartFit(Sheet& sheet) {
        std::shared_ptr<const Advances> advances;
        try {
            if (PlainSheet(sheet))
                advances = AdvancesFor(OfficeKey(), Reference<css::sheet::XSpreadsheetDocument>(sheet.model, UNO_QUERY_THROW),
                                       sheet.fitKey);
        } catch (const css::uno::Exception& e) {
            if (Lost(e)) throw;
        }
        if (!advances) return sheet.StopFit();
        sheet.fit = std::make_unique<ColumnFit>(std::move(advances), typed_);
    }

    // The office process of the advances: its id, else this link alone.
    String OfficeKey() {
        if (officeKey_.empty()) {
            static std::atomic<uint64_t> links{0};
            const String& id = link_->OfficeId();
            officeKey_ = id.empty() ? "link " + std::to_string(++links) : id;
        }
        return officeKey_;
    }

    // The office's AutoFit of columns a..b one column at a time, each with
    // a deadline of its own (a column of 1M cells takes it seconds), and
    // the empty columns right of the used area at once.
    void OfficeFitInPieces(const Sheet& sheet, int a, int b) {
        if (a > b) return;
        Reference<css::sheet::XSheetCellCursor> cursor(sheet.sheet->createCursor(), UNO_QUERY_THROW);
        Reference<css::sheet::XUsedAreaCursor>(cursor, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
        const int used =
            Reference<css::sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress().EndColumn + 1;
        const int end = std::min(b, used);
        // One undo step, as the office's own AutoFit of them all would be.
        JoinedUndo step;
        for (int c = a; c <= end; ++c) {
            Deadline::Renew(link_);
            OfficeFit(sheet, c, c);
            if (c == a) step.Enter(sheet.model);
        }
        Deadline::Renew(link_);
        OfficeFit(sheet, std::max(a, end + 1), b);
    }

    // Every cell of `sheet` lies within the first `columns` x `rows`.
    static bool UsedWithin(const Sheet& sheet, int columns, int rows) {
        Reference<css::sheet::XSheetCellCursor> cursor(sheet.sheet->createCursor(), UNO_QUERY_THROW);
        Reference<css::sheet::XUsedAreaCursor>(cursor, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
        const css::table::CellRangeAddress a =
            Reference<css::sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
        return a.EndColumn < columns && a.EndRow < rows;
    }

    bool Extends(const std::shared_ptr<Sheet>& sheet, int c, int r) const {
        if (cells_.empty() || sheet != sheet_pending_) return false;
        int rowLen = lastC_ - col0_ + 1;
        if (r == lastR_ && c == lastC_ + 1) return width_ == 0 || rowLen < width_;
        if (r == lastR_ + 1 && c == col0_) return width_ == 0 || rowLen == width_;
        return false;
    }
    // A cell's measure in the block's bytes.
    static size_t CellBytes(size_t units) { return units * sizeof(sal_Unicode) + kCellBytes; }
    // A queue of `n` cells and `bytes`, the last in column `c`, rows of
    // `width`, is sent: at a bound at the end of a row, at twice it anyway.
    bool BlockFull(size_t n, size_t bytes, int c, int width) const {
        const bool full = n >= kBlockCells || bytes >= kBlockBytes;
        const bool overfull = n >= 2 * kBlockCells || bytes >= 2 * kBlockBytes;
        return (full && c - col0_ + 1 == width) || overfull;
    }

    void ClearQueue() {
        cells_.clear();
        bytes_ = 0;
        width_ = 0;
        sheet_pending_.reset();
    }

    // The queued cells from `from` on, `rows` rows of `width`, as one
    // setDataArray at their place.
    void SendBlock(Sheet& sheet, size_t width, size_t rows, size_t from) {
        Sequence<Sequence<Any>> data(static_cast<sal_Int32>(rows));
        Sequence<Any>* out = data.getArray();
        const int c0 = col0_ - 1, r0 = row0_ - 1 + static_cast<int>(from / (width_ ? width_ : 1));
        formatted_.clear();
        kinds_.assign(width * rows, kAnyFormat);
        bool breaks = false;
        for (size_t r = 0; r < rows; ++r) {
            Sequence<Any> row(static_cast<sal_Int32>(width));
            Any* a = row.getArray();
            for (size_t c = 0; c < width; ++c) {
                const OUString& text = cells_[from + r * width + c];
                TTypedCell cell = Typed(text, typed_, dates_);
                if (cell.Type == TCellType::DateTime && !DatesHeld(sheet)) cell = TTypedCell{};
                if (cell.Type == TCellType::Text) {
                    a[c] <<= text;  // shares the text
                    breaks = breaks || TallerThanOneLine(text);
                    continue;
                }
                a[c] <<= cell.Value;
                kinds_[r * width + c] = cell.Format;
                if (cell.Format != kGeneralFormat)
                    formatted_.push_back({cell.Format, c0 + static_cast<int>(c), r0 + static_cast<int>(r)});
            }
            out[r] = row;  // the SDK's sequences have no move; this shares the row's buffer
        }
        // The formats first: set on cells still empty, they cost the office
        // a fraction of what they cost on cells that hold texts.
        SetFormats(sheet, c0, width, r0);
        Reference<css::sheet::XCellRangeData> range(
            sheet.sheet->getCellRangeByPosition(c0, r0, c0 + static_cast<int>(width) - 1,
                                                r0 + static_cast<int>(rows) - 1),
            UNO_QUERY_THROW);
        // Most of a block's time in the office goes to measuring the height
        // of every row it touched. Rows of one-line texts in the scripts
        // measured (Latin, CJK, Hangul) keep the default height: such a block
        // goes in with the adjustment off, and it is on again right after,
        // whatever happens.
        struct Heights {
            Reference<css::beans::XPropertySet> doc;
            ~Heights() {
                try {
                    if (doc.is()) doc->setPropertyValue("IsAdjustHeightEnabled", Any(true));
                } catch (...) {
                }
            }
        } heights;
        if (!breaks) {
            Reference<css::beans::XPropertySet> doc(sheet.model, UNO_QUERY);
            if (doc.is()) {
                doc->setPropertyValue("IsAdjustHeightEnabled", Any(false));
                heights.doc = doc;
            }
        }
        range->setDataArray(data);
    }

    // A text whose row may need more than the default height: a line
    // break, or a script other than Latin, CJK and Hangul (whose fonts may
    // stand taller), or a character outside the BMP (an emoji).
    static bool TallerThanOneLine(const OUString& text) {
        for (sal_Int32 i = 0; i < text.getLength(); ++i) {
            const sal_Unicode ch = text[i];
            if (ch == '\n' || ch == '\r') return true;
            if (ch < 0x0250) continue;
            const bool cjk = (ch >= 0x3000 && ch <= 0x30FF) || (ch >= 0x3400 && ch <= 0x4DBF) ||
                             (ch >= 0x4E00 && ch <= 0x9FFF) || (ch >= 0xAC00 && ch <= 0xD7A3) ||
                             (ch >= 0xFF00 && ch <= 0xFFEF);
            if (!cjk) return true;
        }
        return false;
    }

    // The formats that the values of the block about to be sent (at column
    // c0, row r0, from 0, `width` wide) need: per format, one set of ranges
    // and one call. A run goes down a column over the cells of its format
    // and the texts and empty cells between them, whose format shows
    // nothing, so a date column with a few texts or gaps is a handful of
    // runs per block. Measured in the office: a call takes about 5 ms over
    // 10,000 rows, a run on empty cells about 10 us, and on cells that hold
    // texts and numbers about ten times that.
    void SetFormats(Sheet& sheet, int c0, size_t width, int r0) {
        if (formatted_.empty()) return;
        std::sort(formatted_.begin(), formatted_.end());
        // Only cells whose format does not matter lie between rows a and b
        // (exclusive) of column c.
        const auto onlyAny = [&](int c, int a, int b) {
            for (int r = a + 1; r < b; ++r)
                if (kinds_[static_cast<size_t>(r - r0) * width + static_cast<size_t>(c - c0)] != kAnyFormat) return false;
            return true;
        };
        const Reference<css::lang::XMultiServiceFactory> factory(sheet.model, UNO_QUERY_THROW);
        for (size_t i = 0; i < formatted_.size();) {
            const TCellFormat format = formatted_[i].format;
            std::vector<css::table::CellRangeAddress> runs;
            for (; i < formatted_.size() && formatted_[i].format == format; ++i) {
                const Formatted& f = formatted_[i];
                if (!runs.empty() && runs.back().StartColumn == f.column && onlyAny(f.column, runs.back().EndRow, f.row))
                    runs.back().EndRow = f.row;
                else
                    runs.push_back(css::table::CellRangeAddress(0, f.column, f.row, f.column, f.row));
            }
            Reference<css::sheet::XSheetCellRangeContainer> ranges(
                factory->createInstance("com.sun.star.sheet.SheetCellRanges"), UNO_QUERY_THROW);
            ranges->addRangeAddresses(Sequence<css::table::CellRangeAddress>(runs.data(), static_cast<sal_Int32>(runs.size())),
                                      false);
            Reference<css::beans::XPropertySet>(ranges, UNO_QUERY_THROW)
                ->setPropertyValue("NumberFormat", Any(FormatKey(sheet, format)));
        }
        formatted_.clear();
    }

    // The key of `format` in the document of `sheet`, made on first use.
    static sal_Int32 FormatKey(Sheet& sheet, TCellFormat format) {
        sal_Int32& key = sheet.formatKeys[format];
        if (key > 0) return key;
        const Reference<css::util::XNumberFormats> formats =
            Reference<css::util::XNumberFormatsSupplier>(sheet.model, UNO_QUERY_THROW)->getNumberFormats();
        OUString code;
        css::lang::Locale locale;  // the office locale
        if (IsDateFormat(format)) {
            code = OUString::createFromAscii(DateFormatCode(format));
            locale = css::lang::Locale("en", "US", "");
        } else {
            code = formats->generateFormat(0, locale, false, false, static_cast<sal_Int16>(format), 1);
        }
        key = formats->queryKey(code, locale, false);
        if (key < 0) key = formats->addNew(code, locale);
        return key;
    }

    // True when the document of `sheet` counts dates from 1899-12-30.
    static bool DatesHeld(Sheet& sheet) {
        if (sheet.datesHeld < 0) {
            css::util::Date nullDate;
            Reference<css::beans::XPropertySet>(sheet.model, UNO_QUERY_THROW)->getPropertyValue("NullDate") >>= nullDate;
            sheet.datesHeld = nullDate.Year == 1899 && nullDate.Month == 12 && nullDate.Day == 30;
        }
        return sheet.datesHeld == 1;
    }

    // The queued cells from `from` on, one call each, in order; the first
    // refusal ends it, naming its cell.
    void SendCellByCell(Sheet& sheet, size_t width, size_t from) {
        for (size_t i = from; i < cells_.size(); ++i) {
            const int c = col0_ + static_cast<int>(i % width), r = row0_ + static_cast<int>(i / width);
            try {
                Deadline::Renew(link_);  // each cell has a deadline of its own
                PutCell(sheet, c, r, cells_[i]);
            } catch (const css::uno::Exception& e) {
                sheet.StopFit();  // the cells from here on are not in the sheet
                if (Lost(e)) throw;
                if (DocumentClosed(sheet.model)) throw LinkError{DISP_E_EXCEPTION, kClosedWhileWriting, true};
                const String why = CleanOfficeMessage(OUStringToOString(e.Message, RTL_TEXTENCODING_UTF8).getStr());
                throw LinkError{DISP_E_EXCEPTION,
                                "The spreadsheet application refused the text of cell " + CellAddress(c, r) +
                                    (why.empty() ? "" : ": " + why),
                                true};
            }
        }
    }

public:
    // One cell's text with its own call, typed as a block would type it; a
    // value that needs a format gets it with a second call.
    void PutCell(Sheet& sheet, int c, int r, const OUString& text) const {
        const Reference<css::table::XCell> cell = sheet.sheet->getCellByPosition(c - 1, r - 1);
        TTypedCell typed = Typed(text, typed_, dates_);
        if (typed.Type == TCellType::DateTime && !DatesHeld(sheet)) typed = TTypedCell{};
        if (typed.Type == TCellType::Text) return Reference<css::text::XText>(cell, UNO_QUERY_THROW)->setString(text);
        cell->setValue(typed.Value);
        if (typed.Format != kGeneralFormat)
            Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)
                ->setPropertyValue("NumberFormat", Any(FormatKey(sheet, typed.Format)));
    }

private:

    // True when `failure` came from a lost link rather than from the office.
    bool Lost(const css::uno::Exception& failure) {
        if (link_->Dead() || failure.Message.indexOf("URP bridge") >= 0) return true;
        try {
            link_->Desktop()->getCurrentComponent();
        } catch (const css::uno::RuntimeException&) {
            return true;
        }
        return link_->Dead();
    }

    // True when `model` was closed in the office while the link is alive.
    bool DocumentClosed(const Reference<css::frame::XModel>& model) {
        if (!model.is() || link_->Dead()) return false;
        try {
            model->getURL();
            return false;
        } catch (const css::lang::DisposedException&) {
        } catch (const css::uno::RuntimeException&) {
            return false;
        }
        // Disposed: the document, or the whole link? The desktop tells.
        try {
            link_->Desktop()->getCurrentComponent();
        } catch (const css::uno::RuntimeException&) {
            return false;
        }
        return !link_->Dead();
    }

    void FlushForOther() {
        // A dead link is this session's own to report, on its own next call:
        // its queue is not touched here (a call given up after Cancel may
        // still be running in it on a thread that was let go).
        if (link_->Dead()) return;
        if (cells_.empty() || deferred_) return;
        try {
            if (link_->Dead()) throw LinkError{RPC_E_DISCONNECTED, "", false};
            Deadline d(link_, "sending pending cells");
            Flush();
        } catch (...) {
            deferred_ = std::make_unique<LinkError>(Translate(link_, "sending pending cells", std::current_exception()));
        }
        if (link_->Dead()) Drop();
    }

    // The cells of the block being sent that need a format, and the format
    // of each of its cells, row by row (kAnyFormat: a text or an empty cell).
    static constexpr TCellFormat kAnyFormat = 255;
    std::vector<TCellFormat> kinds_;
    struct Formatted {
        TCellFormat format;
        int column, row;
        bool operator<(const Formatted& o) const {
            return format != o.format ? format < o.format : column != o.column ? column < o.column : row < o.row;
        }
    };
    std::vector<Formatted> formatted_;

    std::shared_ptr<OfficeLink> link_;
    String officeKey_;
    bool writeBehind_;
    bool typed_;
    bool dates_;
    bool fitWidestOnly_;
    String pipe_;
    std::vector<std::weak_ptr<Sheet>> fitted_;  // sheets with a fit
    Reference<css::sheet::XSpreadsheetDocument> doc_;
    std::shared_ptr<Sheet> sheet_;
    Registry<Sheet> sheets_;
    Registry<Document> documents_;
    Reference<css::frame::XModel> paused_;  // controllers locked by Pause
    std::unique_ptr<LinkError> deferred_;
    // The write-behind block: cells_ in rows of width_ (0 while the first
    // row is still open) from (col0_, row0_), bytes_ by the block's measure.
    std::shared_ptr<Sheet> sheet_pending_;
    std::vector<OUString> cells_;
    size_t bytes_ = 0;
    int col0_ = 0, row0_ = 0, width_ = 0, lastC_ = 0, lastR_ = 0;
};

using SessionPtr = std::shared_ptr<Session>;

// ------------------------------------------------------------ object basics

template <typename Interface, typename... More>
class Object : public TUnknown<Interface, More...> {
public:
    explicit Object(SessionPtr session) : session_(std::move(session)) {}

    HRESULT Invoke(DISPID, uint16_t, const Variant*, size_t, Variant*, TExcepInfo*) override {
        return DISP_E_MEMBERNOTFOUND;
    }

protected:
    // One member call against the office, every failure a result code.
    template <typename F>
    HRESULT Call(const char* what, F&& f, TExcepInfo* excep = nullptr) {
        HRESULT hr = ResultOfOfficeCall(session_->Link(), what, excep, [&] {
            session_->Link()->CheckAlive();
            session_->RaiseDeferred();
            try {
                f();
            } catch (const css::uno::Exception&) {
                session_->ExplainClosedDocument();
                throw;
            }
        });
        if (session_->Link()->Dead()) session_->Drop();
        return hr;
    }
    // A call that reads or changes more than one cell: what every session
    // of this office has queued goes first.
    template <typename F>
    HRESULT Sync(const char* what, F&& f, TExcepInfo* excep = nullptr) {
        session_->FlushOthers();
        return Call(
            what,
            [&] {
                session_->Flush();
                f();
            },
            excep);
    }

    SessionPtr session_;
};

template <typename T, typename... A>
T* Make(A&&... a) {
    T* t = new T(std::forward<A>(a)...);
    t->AddRef();
    return t;
}

// -------------------------------------------------------------------- range

class CalcRange final : public Object<IDispatch, ILocalCalls> {
public:
    enum Kind { kAll, kCells, kColumns };
    CalcRange(SessionPtr s, std::shared_ptr<Sheet> sheet, Kind kind, int c1, int r1, int c2, int r2)
        : Object(std::move(s)), sheet_(std::move(sheet)), kind_(kind), c1_(c1), r1_(r1), c2_(c2), r2_(r2) {}

    bool IsLocal(TLocalMember member, DISPID dispid, uint16_t flags, const Variant* args, size_t count) override {
        if (!session_->Link()->Quiet()) return false;
        if (member == TLocalMember::Release)  // neither the session nor the sheet goes with this range
            return session_.use_count() > 1 && sheet_.use_count() > 1;
        if (member != TLocalMember::Invoke) return false;
        if (dispid == xlEntireColumn && flags == DISPATCH_PROPERTYGET) return true;
        if (dispid == xlRange && flags == DISPATCH_PROPERTYGET) {
            if (!session_->Queued()) return true;
            try {
                int c[2], r[2];
                return Resolve(args, count, c, r).empty();
            } catch (const LinkError&) {
                return true;  // refused before anything is sent
            } catch (...) {
                return false;
            }
        }
        if (dispid == xlValue && flags == DISPATCH_PROPERTYPUT) {
            if (count != 1) return true;  // refused before anything is sent
            if (kind_ != kCells || c1_ != c2_ || r1_ != r2_) return false;
            try {
                const size_t units = args[0].VarType() == TVarType::varOleStr ? args[0].OleStr().size()
                                                                              : ToUtf16(args[0].AsString()).size();
                return session_->WriteQueuesOnly(sheet_, c1_, r1_, units);
            } catch (...) {
                return false;
            }
        }
        return false;
    }

    HRESULT Invoke(DISPID dispid, uint16_t flags, const Variant* args, size_t count, Variant* result,
                   TExcepInfo* excep) override {
        if (dispid == xlRange && flags == DISPATCH_PROPERTYGET)
            return Call("Range", [&] { GetRange(args, count, result); }, excep);
        if (dispid == xlValue && flags == DISPATCH_PROPERTYPUT)
            return Call("Value", [&] { PutValue(args, count); }, excep);
        if (dispid == xlValue && flags == DISPATCH_PROPERTYGET)
            return Sync("Value", [&] { GetValue(result); }, excep);
        if (dispid == xlEntireColumn && flags == DISPATCH_PROPERTYGET) {
            int c1 = kind_ == kAll ? 1 : c1_, c2 = kind_ == kAll ? sheet_->columns : c2_;
            if (result)
                *result = Variant(IDispatchPtr::Attach(Make<CalcRange>(session_, sheet_, kColumns, c1, 1, c2, sheet_->rows)));
            return S_OK;
        }
        if (dispid == xlAutoFit && flags == DISPATCH_METHOD)
            return Sync("AutoFit", [&] { AutoFit(result); }, excep);
        if (dispid == xlColumnWidth && flags == DISPATCH_PROPERTYGET)
            return Sync("ColumnWidth", [&] { GetColumnWidth(result); }, excep);
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    // The cells that Range's addresses name, into c and r; else the refusal
    // (after the queue is sent). A wrong count or type raises at once.
    String Resolve(const Variant* args, size_t count, int c[2], int r[2]) const {
        if (count < 1 || count > 2) throw LinkError{DISP_E_BADPARAMCOUNT, "Range takes one or two addresses", false};
        for (size_t i = 0; i < 2; ++i) {
            const Variant& a = args[std::min(i, count - 1)];
            if (a.VarType() != TVarType::varOleStr)
                throw LinkError{DISP_E_TYPEMISMATCH, "Range takes addresses as strings", false};
            const WideString& text = a.OleStr();
            if (!ParseCellAddress(text, c[i], r[i])) return "'" + FromUtf16(text) + "' is not a cell address";
            c[i] += c1_ - 1;
            r[i] += r1_ - 1;
            if (c[i] < 1 || r[i] < 1 || c[i] > kSheetColumns || r[i] > kSheetRows)
                return "The cell address " + FromUtf16(text) + " is outside the sheet (16384 columns x 1048576 rows)";
            if (c[i] > sheet_->columns || r[i] > sheet_->rows)
                return "The cell address " + FromUtf16(text) + " is outside this office's sheet (" +
                       IntToStr(sheet_->columns) + " columns x " + IntToStr(sheet_->rows) + " rows)";
        }
        return String();
    }

    void GetRange(const Variant* args, size_t count, Variant* result) {
        int c[2], r[2];
        const String refusal = Resolve(args, count, c, r);
        if (!refusal.empty()) {
            session_->Flush();
            Refuse(refusal);
        }
        if (result)
            *result = Variant(IDispatchPtr::Attach(Make<CalcRange>(session_, sheet_, kCells, std::min(c[0], c[1]),
                                                                   std::min(r[0], r[1]), std::max(c[0], c[1]),
                                                                   std::max(r[0], r[1]))));
    }

    void PutValue(const Variant* args, size_t count) {
        if (count != 1) throw LinkError{DISP_E_BADPARAMCOUNT, "Value takes one argument", false};
        OUString text = args[0].VarType() == TVarType::varOleStr ? ToOU(args[0].OleStr())
                                                                 : ToOU(ToUtf16(args[0].AsString()));
        if (kind_ == kCells && c1_ == c2_ && r1_ == r2_) {
            session_->Write(sheet_, c1_, r1_, text);
            return;
        }
        if (kind_ != kCells) Refuse("Value can be set on cell ranges only");
        session_->Flush();
        sheet_->StopFit();  // a rectangle of cells is not followed
        for (int r = r1_; r <= r2_; ++r)
            for (int c = c1_; c <= c2_; ++c)
                session_->PutCell(*sheet_, c, r, text);
    }

    void GetValue(Variant* result) {
        Reference<css::table::XCell> cell = sheet_->sheet->getCellByPosition(c1_ - 1, r1_ - 1);
        Variant v;
        switch (cell->getType()) {
        case css::table::CellContentType_EMPTY: break;
        case css::table::CellContentType_VALUE: v = Variant(cell->getValue()); break;
        default: v = Variant(FromOU(Reference<css::text::XText>(cell, UNO_QUERY_THROW)->getString())); break;
        }
        if (result) *result = std::move(v);
    }

    void AutoFit(Variant* result) {
        if (kind_ != kColumns) Refuse("AutoFit needs whole columns (EntireColumn)");
        session_->FitColumns(*sheet_, c1_, std::min(c2_, sheet_->columns));
        if (result) *result = Variant(true);
    }

    void GetColumnWidth(Variant* result) {
        Reference<css::container::XIndexAccess> columns(ColumnsOf(*sheet_, 1, sheet_->columns), UNO_QUERY_THROW);
        Reference<css::beans::XPropertySet> column(columns->getByIndex(c1_ - 1), UNO_QUERY_THROW);
        sal_Int32 width = 0;
        column->getPropertyValue("Width") >>= width;
        if (result) *result = Variant(static_cast<int32_t>(width));
    }

    std::shared_ptr<Sheet> sheet_;
    Kind kind_;
    int c1_, r1_, c2_, r2_;
};

// ------------------------------------------------------------------ workbooks

class CalcWorkbook final : public Object<_Workbook> {
public:
    CalcWorkbook(SessionPtr s, DocumentPtr doc) : Object(std::move(s)), doc_(std::move(doc)) {}

    HRESULT raw_Name(WideString* out) override {
        return Sync("Workbook.Name", [&] {
            *out = FromOU(Reference<css::frame::XTitle>(doc_->doc, UNO_QUERY_THROW)->getTitle());
        });
    }
    HRESULT raw_Activate(int32_t) override {
        return Sync("Workbook.Activate", [&] { session_->Activate(doc_->doc); });
    }
    HRESULT raw_Close(const Variant& save, int32_t) override {
        return Sync("Workbook.Close", [&] {
            if (save.VarType() == TVarType::varBoolean && save.Boolean()) Refuse("Saving a workbook is not supported");
            session_->Forget(doc_->doc);
            Reference<css::util::XCloseable>(doc_->doc, UNO_QUERY_THROW)->close(true);
        });
    }

private:
    DocumentPtr doc_;
};

std::vector<Reference<css::sheet::XSpreadsheetDocument>> OpenDocuments(Session& s) {
    std::vector<Reference<css::sheet::XSpreadsheetDocument>> docs;
    Reference<css::container::XEnumeration> e = s.Link()->Desktop()->getComponents()->createEnumeration();
    while (e->hasMoreElements()) {
        Reference<css::sheet::XSpreadsheetDocument> doc(e->nextElement(), UNO_QUERY);
        if (doc.is()) docs.push_back(doc);
    }
    return docs;
}

class CalcWorkbooks final : public Object<Workbooks> {
public:
    using Object::Object;

    HRESULT raw_Add(const Variant& tmpl, int32_t, _Workbook** out) override {
        return Sync("Workbooks.Add", [&] {
            if (!tmpl.IsParamNotFound() && !tmpl.IsEmpty()) Refuse("Workbook templates are not supported");
            // Loaded as the user would open it: never Hidden (see the top).
            Reference<css::frame::XComponentLoader> loader(session_->Link()->Desktop(), UNO_QUERY_THROW);
            Reference<css::sheet::XSpreadsheetDocument> doc(
                loader->loadComponentFromURL("private:factory/scalc", "_blank", 0, {}), UNO_QUERY_THROW);
            session_->Activate(doc);
            session_->FitActiveSheet();
            session_->Pause(Reference<css::frame::XModel>(doc, UNO_QUERY_THROW));
            *out = Make<CalcWorkbook>(session_, session_->Hold(doc));
        });
    }
    HRESULT raw_Count(int32_t* out) override {
        return Sync("Workbooks.Count", [&] {
            *out = static_cast<int32_t>(OpenDocuments(*session_).size());
        });
    }
    HRESULT raw_Item(const Variant& index, _Workbook** out) override {
        return Sync("Workbooks.Item", [&] {
            auto docs = OpenDocuments(*session_);
            for (size_t i = 0; i < docs.size(); ++i) {
                bool match = index.VarType() == TVarType::varInteger
                                 ? index.Integer() == static_cast<int>(i) + 1
                                 : FromOU(Reference<css::frame::XTitle>(docs[i], UNO_QUERY_THROW)->getTitle()) ==
                                       ToUtf16(index.AsString());
                if (match) {
                    *out = Make<CalcWorkbook>(session_, session_->Hold(docs[i]));
                    return;
                }
            }
            Refuse("No workbook " + index.Describe() + " is open");
        });
    }
};

// ---------------------------------------------------------------- application

class CalcApplication final : public Object<_Application, IWriteBehind, ILinkControl, ILocalCalls> {
public:
    using Object::Object;

    bool IsLocal(TLocalMember member, DISPID, uint16_t, const Variant*, size_t) override {
        return member == TLocalMember::Cells && session_->Link()->Quiet() && session_->HasActiveSheet();
    }

    HRESULT raw_Workbooks(classlib::Workbooks** out) override {
        *out = Make<CalcWorkbooks>(session_);
        return S_OK;
    }
    HRESULT raw_Cells(IDispatch** out) override {
        return Call("Cells", [&] {
            std::shared_ptr<Sheet> sheet = session_->ActiveSheet();
            *out = Make<CalcRange>(session_, sheet, CalcRange::kAll, 1, 1, sheet->columns, sheet->rows);
        });
    }
    HRESULT raw_Visible(int32_t, VARIANT_BOOL* out) override {
        return Sync("Visible", [&] {
            *out = VARIANT_FALSE;
            if (!session_->HasActiveDocument()) return;
            Reference<css::awt::XWindow2> window(Window(), UNO_QUERY);
            if (window.is() && window->isVisible()) *out = VARIANT_TRUE;
        });
    }
    HRESULT raw_SetVisible(int32_t, VARIANT_BOOL value) override {
        return Sync("Visible", [&] {
            session_->Resume();
            // An office without a display shows nothing and says nothing.
            Reference<css::frame::XFrame> frame = Frame();
            if (!frame.is()) return;
            Reference<css::awt::XWindow> window = frame->getContainerWindow();
            if (window.is()) window->setVisible(value != VARIANT_FALSE);
            if (value != VARIANT_FALSE) frame->activate();  // in front, as the active document
        });
    }
    HRESULT raw_Quit() override {
        return Sync("Quit", [&] {
            session_->Link()->Desktop()->terminate();
        });
    }
    HRESULT Flush() override {
        return Sync("sending pending cells", [&] { session_->Resume(); });
    }
    // From any thread: the link disposes itself under its own lock, and the
    // session drops its references on the next call, on the calling thread.
    HRESULT DropLink() override {
        session_->Link()->Dispose(false);
        return S_OK;
    }

private:
    Reference<css::frame::XFrame> Frame() {
        Reference<css::frame::XModel> model(session_->ActiveDocument(), UNO_QUERY_THROW);
        Reference<css::frame::XController> controller = model->getCurrentController();
        return controller.is() ? controller->getFrame() : nullptr;
    }
    Reference<css::awt::XWindow> Window() {
        Reference<css::frame::XFrame> frame = Frame();
        return frame.is() ? frame->getContainerWindow() : nullptr;
    }
};

// ------------------------------------------------------------------- server

class CalcClassServer final : public IClassServer {
public:
    HRESULT GetActiveObject(IUnknown** out) override { return Connect(false, out); }
    HRESULT CreateInstance(IUnknown** out) override { return Connect(true, out); }

private:
    HRESULT Connect(bool start, IUnknown** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        TOfficeSettings settings;
        HRESULT read = ResultOfOfficeCall(nullptr, "reading the office settings", nullptr, [&] { settings = OfficeSettings(); });
        if (Failed(read)) return read;
        std::lock_guard<std::mutex> lock(mutex_);
        // A link of its own for every connect: an earlier link may lead to an
        // office that has ended since, and nothing tells it so until a call.
        std::shared_ptr<OfficeLink> link;
        HRESULT hr = ResultOfOfficeCall(nullptr, "connecting to the office", nullptr, [&] {
            link = start ? OfficeLink::Start(settings) : OfficeLink::Attach(settings);
        });
        if (Failed(hr)) return hr;
        auto session = std::make_shared<Session>(link, settings.WriteBehind, settings.TypedNumbers, settings.TypedDates,
                                                 settings.FitWidestOnly, settings.PipeName);
        Offices::Instance().Add(settings.PipeName, session);
        *out = static_cast<_Application*>(Make<CalcApplication>(session));
        return S_OK;
    }

    std::mutex mutex_;
};

}  // namespace

}  // namespace calc

extern "C" __attribute__((visibility("default"))) classlib::IClassServer* sheetcast_class_server(
    const classlib::TGUID* clsid) {
    static auto* server = new calc::CalcClassServer;  // lives as long as the process
    return clsid && *clsid == classlib::CLASS_ExcelApplication ? server : nullptr;
}
