// Session: what the objects of one connection share. The link to the office,
// the active document and sheet (Document, Sheet, with what the sheet can
// hold), the weak lists of what was handed out (Registry), every session of
// the process by its office (Offices), and the write-behind queue, which
// goes out as setDataArray blocks (see CalcServer.cpp for the rules): a full
// block is handed to the session's sender thread (Sender), which sends it
// while the client queues the next one.
// AutoFit of a sheet that this connection filled goes through the session
// too: it follows the cells as they are sent (WidthCalibration.h).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <rtl/ustring.hxx>

#include "classlib/automation/Excel.h"
#include "classlib/core/TypedCells.h"
#include "spreadsheet/calc/ColumnFit.h"
#include "spreadsheet/calc/OfficeLink.h"
#include "spreadsheet/calc/WriteBehind.h"

namespace calc {

using namespace classlib;
using css::uno::UNO_QUERY;
using rtl::OUString;

constexpr int kSheetColumns = 16384;
constexpr int kSheetRows = 1048576;

const char* const kClosedWhileWriting =
    "The workbook was closed in the spreadsheet application while the export was writing into it";

static_assert(sizeof(sal_Unicode) == sizeof(char16_t), "UTF-16 code units");
static_assert(std::is_same_v<TCellFormat, uint8_t>, "the write-behind's format runs hold a TCellFormat");
inline OUString ToOU(const WideString& w) {
    return OUString(reinterpret_cast<const sal_Unicode*>(w.data()), static_cast<sal_Int32>(w.size()));
}
inline WideString FromOU(const OUString& s) {
    return WideString(reinterpret_cast<const char16_t*>(s.getStr()), static_cast<size_t>(s.getLength()));
}

[[noreturn]] inline void Refuse(const String& text) { throw LinkError{DISP_E_EXCEPTION, text, true}; }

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
    Reference<css::util::XNumberFormats> numberFormats;  // its document's, once asked
    int datesHeld = -1;
    std::unique_ptr<ColumnFit> fit;
    std::string fitKey;  // the office and font of its advances
    bool fitEarly = false;  // measured before the first cell
    bool blockSent = false;  // a block of its cells was handed to the sender
    // Its workbook was added by this connection, whose cells alone are in
    // its undo list; and whether the document records undo steps (-1: not
    // asked).
    bool added = false;
    int undoing = -1;
    // What AutoFit asks of the sheet each time, fetched once: its columns,
    // a cursor that finds its used area, and its document's Default cell
    // style (Columns, UsedArea, FontOf).
    mutable Reference<css::table::XTableColumns> allColumns;
    mutable Reference<css::sheet::XUsedAreaCursor> usedCursor;
    mutable Reference<css::sheet::XCellRangeAddressable> usedAddress;
    mutable Reference<css::beans::XMultiPropertySet> defaultStyle;
    void StopFit() {
        fitWanted = false;
        fit.reset();
    }
    // The link is gone: no proxy of it stays.
    void Release() {
        sheet.clear();
        model.clear();
        numberFormats.clear();
        allColumns.clear();
        usedCursor.clear();
        usedAddress.clear();
        defaultStyle.clear();
    }
};

std::shared_ptr<Sheet> FirstSheet(const Reference<css::sheet::XSpreadsheetDocument>& doc);

// The columns a..b (from 1) of `sheet`.
Reference<css::table::XTableColumns> ColumnsOf(const Sheet& sheet, int a, int b);
// Every column of `sheet`, fetched once.
const Reference<css::table::XTableColumns>& Columns(const Sheet& sheet);
// The used area of `sheet`: its first cell to its last used one.
css::table::CellRangeAddress UsedArea(const Sheet& sheet);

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

// A thread of one session's own that sends a block of cells while the
// client queues the cells after it, so that the office takes one block while
// the client makes the next (a session has two). One job at a time; Wait
// returns once it has ended. The thread starts with the first job and ends
// with the session.
class Sender {
public:
    Sender() = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender();
    void Run(std::function<void()> job);
    bool Busy();
    void Wait();

private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::function<void()> job_;
    bool busy_ = false, stop_ = false;
    std::thread thread_;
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
    // Another live session of the program is linked to this session's
    // office process. Safe from any thread.
    bool OfficeUsedByOthers() const {
        const String& id = link_->OfficeId();
        if (id.empty()) return false;
        for (const auto& other : Offices::Instance().Others(pipe_, this))
            if (!other->Link()->Dead() && other->Link()->OfficeId() == id) return true;
        return false;
    }

    // The active sheet: of the workbook added or activated last, else of the
    // office's current spreadsheet document.
    std::shared_ptr<Sheet> ActiveSheet();
    const Reference<css::sheet::XSpreadsheetDocument>& ActiveDocument() {
        ActiveSheet();
        return doc_;
    }
    bool HasActiveDocument() const { return doc_.is(); }
    bool HasActiveSheet() const { return sheet_ != nullptr; }
    // Cells or formats queued, or a block handed to the sender and not yet
    // known to be in.
    bool Queued() const { return !cells_.empty() || !formats_.Empty() || !sending_.empty(); }
    void Activate(const Reference<css::sheet::XSpreadsheetDocument>& doc);
    void StopFitsOf(const Reference<css::frame::XModel>& model);
    // The active sheet is of a workbook that this connection just added.
    void ActiveSheetAdded() {
        if (sheet_) sheet_->added = true;
    }
    // The active sheet is new and this connection fills it: AutoFit works
    // the widths out from its cells.
    void FitActiveSheet();
    // A workbook object's hold on `doc`.
    DocumentPtr Hold(const Reference<css::sheet::XSpreadsheetDocument>& doc);
    // The link is dead: every UNO reference of this session goes, pending
    // cells included (they have nowhere to go).
    void Drop();
    void Forget(const Reference<css::sheet::XSpreadsheetDocument>& doc);

    // Keeps the document's views from repainting while the export writes.
    void Pause(const Reference<css::frame::XModel>& model) {
        Resume();
        model->lockControllers();
        paused_ = model;
    }
    void Resume();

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
    void Write(const std::shared_ptr<Sheet>& sheet, int c, int r, OUString text);
    // Write touches no UNO: the cell of `units` UTF-16 units joins the
    // queue, which stays within its bounds.
    bool WriteQueuesOnly(const std::shared_ptr<Sheet>& sheet, int c, int r, size_t units) const;

    // Sends the queued cells: the complete rows as one block, a last
    // partial row as another, and then the number formats that the values
    // of the blocks sent need, unless `keepFormats` (a full block while
    // cells keep coming: its formats join those of the next blocks). A
    // block that the office refuses is written again cell by cell from its
    // first cell. The queue is empty afterwards, sent or not, and so are the
    // formats unless kept.
    // A full block goes to the sender (Dispatch) and the call returns; every
    // other Flush waits for it (Settle).
    void Flush(bool keepFormats = false);
    // Hands the queued cells to a sender once the block before them is in,
    // or while it is still in the office when both may (Block::overlaps):
    // the office then reads the next block while it writes the one before.
    // The complete rows go as one block, a last partial row as another. The
    // block is typed while the one before is still being sent. The queue is
    // empty afterwards, handed over or not.
    void Dispatch();
    // Waits for the blocks handed to the senders, oldest first
    // (SettleOldest).
    void Settle();

    // AutoFit of columns c1..c2 of `sheet` (see the top).
    void FitColumns(Sheet& sheet, int c1, int c2);

private:
    // One cell's text for the fit of its sheet. The first cell of a sheet
    // that wants one has its advances measured (once per office and font).
    void Track(Sheet& sheet, int c, int r, const OUString& text);

    // The fit of `sheet`, with the advances measured the first time.
    void StartFit(Sheet& sheet);

    // The office process of the advances: its id, else this link alone.
    String OfficeKey();

    // The office's AutoFit of columns a..b one column at a time, each with
    // a deadline of its own (a column of 1M cells takes it seconds), and
    // the empty columns right of the used area at once.
    void OfficeFitInPieces(const Sheet& sheet, int a, int b);

    // The columns up to the last used one of `sheet`.
    static int UsedColumns(const Sheet& sheet) { return UsedArea(sheet).EndColumn + 1; }
    // One more column of the AutoFit that runs is done: the client hears of it.
    void ColumnFitted();

    bool Extends(const std::shared_ptr<Sheet>& sheet, int c, int r) const;

    void ClearQueue();

    // One setDataArray of a block: its cells typed, the format of each of
    // them row by row (kAnyFormat: a text or an empty cell), and whether a
    // row may need more than the default height. Columns and rows from 0.
    // In a sheet that this connection added, `tall` holds the texts that
    // may need more (TallerThanOneLine) at their places and every other
    // cell empty (see SendPart); else it is empty.
    struct Part {
        css::uno::Sequence<css::uno::Sequence<css::uno::Any>> data;
        css::uno::Sequence<css::uno::Sequence<css::uno::Any>> tall;
        std::vector<TCellFormat> kinds;
        int c0 = 0, r0 = 0, columns = 0, rows = 0;
        bool breaks = false;
    };
    // Cells handed to the sender: rows of `width` from (col0, row0), from 1,
    // the last one maybe partial, as parts; `sent` parts are in the sheet.
    struct Block {
        std::shared_ptr<Sheet> sheet;
        std::vector<OUString> cells;
        int col0 = 1, row0 = 1;
        size_t width = 1;
        std::vector<Part> parts;
        size_t sent = 0;
        std::exception_ptr failure;
        size_t bound = 0;  // the queue's bound in cells
        Sender* by = nullptr;  // the sender that sends it
        // It may stay in the office while the next block goes: a block of
        // one-line cells in a sheet that this connection added, sent with
        // the row-height adjustment already off.
        bool overlaps = false;
        double ms = 0;     // the office's time for the parts, when all went
        // The cell at column c, row r (from 1) of `s` comes after every cell
        // of the block, row by row.
        bool Before(const std::shared_ptr<Sheet>& s, int c, int r) const {
            const size_t last = cells.size() - 1;
            const int lastC = col0 + static_cast<int>(last % width), lastR = row0 + static_cast<int>(last / width);
            return s == sheet && (r > lastR || (r == lastR && c > lastC));
        }
    };

    // Waits for the oldest block handed to a sender; the formats of its
    // values join the pending ones. A block that the office refused is
    // written again cell by cell from its first cell not in, after the
    // formats of the cells before and once the office has nothing else of
    // this session, so that the refusal names its own cell and every cell
    // before it is in; a refusal or a lost link empties the queue. (A
    // younger block that went in beside it keeps its cells and formats: in
    // a workbook that this connection added, where the office refuses a
    // block only when it refuses every block.)
    void SettleOldest();
    // The row-height adjustment of the document of `sheet` is off
    // (HeightsOff), so its one-line blocks leave it as it is.
    bool HeightsOffFor(const Sheet& sheet) const;

    // The parts of `b`: its complete rows, then a last partial row. No UNO:
    // the sheet's date system is known.
    void Prepare(Block& b) const;
    Part MakePart(const Block& b, size_t width, size_t rows, size_t from) const;
    // On the sender: the parts of `b` in order, under a deadline of their own.
    void Send(Block& b);
    void SendPart(Sheet& sheet, const Part& part);

    // A cell at column c, row r (from 1) of `sheet` lies outside the cells
    // of the pending formats.
    bool OutsideFormats(const std::shared_ptr<Sheet>& sheet, int c, int r) const {
        return (formats_.Empty() || (sheet == formatSheet_ && formats_.After(c - 1, r - 1))) &&
               std::all_of(sending_.begin(), sending_.end(),
                           [&](const std::unique_ptr<Block>& b) { return b->Before(sheet, c, r); });
    }

    // Sets the pending formats: per format one set of ranges and one call.
    // Measured in the office: a call takes about 0.3 ms, a range about 5 us
    // per column it spans with the row-height adjustment off, whatever its
    // cells hold (with it on, a format set over cells that hold values has
    // their rows measured again, so it goes off here). Of those 5 us, 4 go
    // to the undo step; so in a workbook that this connection added, many
    // runs (shapes that change from cell to cell) go in with the document's
    // undo off, which also empties its undo list of the blocks before: the
    // office keeps no steps across.
    void SendFormats();

    // The row-height adjustment of the document of `model` off, as blocks of
    // one-line cells, the whole of a block after its taller texts (SendPart)
    // and the formats want it. It stays off from one such block to the next
    // (two calls a block fewer) and is on again before the taller texts of a
    // block, before the cell-by-cell rewrite of a refused block, and
    // whenever the queue goes for any other reason (Flush): so on every way
    // out that the link survives, and never while another call of this
    // session reaches the office.
    void HeightsOff(const Reference<css::frame::XModel>& model);
    void HeightsOn();
    void ClearFormats() {
        formats_.Clear();
        formatSheet_.reset();
    }

    // The key of `format` in the document of `sheet`, made on first use.
    static sal_Int32 FormatKey(Sheet& sheet, TCellFormat format);

    // True when the document of `sheet` counts dates from 1899-12-30.
    static bool DatesHeld(Sheet& sheet);

    // The cells of `b` from `from` on, one call each, in order; the first
    // refusal ends it, naming its cell.
    void SendCellByCell(const Block& b, size_t from);

public:
    // One cell's text with its own call, typed as a block would type it; a
    // value that needs a format gets it with a second call.
    void PutCell(Sheet& sheet, int c, int r, const OUString& text) const;

private:
    // True when `failure` came from a lost link rather than from the office.
    bool Lost(const css::uno::Exception& failure);

    // True when `model` was closed in the office while the link is alive.
    bool DocumentClosed(const Reference<css::frame::XModel>& model);

    void FlushForOther();

    // The formats that the values of the blocks sent from formatSheet_ still
    // need: sent with the queue, except after a full block while the cells
    // go on, and once there are kPendingFormatRuns runs.
    PendingFormats formats_;
    std::shared_ptr<Sheet> formatSheet_;
    // The document whose adjustment HeightsOff turned off; changed by a
    // sender only while it sends the one block in the office, else by the
    // calling thread while no block is in (two blocks in the office leave
    // it as it is, Block::overlaps).
    Reference<css::beans::XPropertySet> heightsOff_;
    // The scale of the bounds of blocks after a sheet's first
    // (NextBlockScale); changed by the calling thread after each full block.
    size_t blockScale_ = 1;
    static constexpr size_t kPendingFormatRuns = 2048;
    // Runs from which the formats go in with undo off (each saves about
    // 4 us; the two calls that switch it cost about 0.3 ms).
    static constexpr size_t kUndoOffRuns = 256;

    std::shared_ptr<OfficeLink> link_;
    String officeKey_;
    int fitDone_ = 0, fitTotal_ = 0;  // the columns of the AutoFit that runs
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
    // The write-behind block: the texts of the cells of sheet_pending_,
    // placed and bounded by queue_.
    std::shared_ptr<Sheet> sheet_pending_;
    std::vector<OUString> cells_;
    BlockQueue queue_;
    // The blocks that the senders send, oldest first, until settled: one,
    // or two when the older may stay in the office while the younger goes
    // (Block::overlaps). The senders go first, so no job outlives what it
    // uses.
    std::deque<std::unique_ptr<Block>> sending_;
    std::unique_ptr<Block> retired_;  // the block settled last
    Sender senders_[2];
};

using SessionPtr = std::shared_ptr<Session>;

}  // namespace calc
