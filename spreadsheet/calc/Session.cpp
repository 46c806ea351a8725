// Session: the active document and sheet, the write-behind queue and how it
// is sent (blocks, formats, the cell-by-cell fallback), and AutoFit of the
// sheets that this connection filled.
#include "spreadsheet/calc/Session.h"

#include <atomic>
#include <chrono>
#include <climits>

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

#include "classlib/automation/CellAddress.h"
#include "classlib/core/Waits.h"
#include "spreadsheet/calc/ConcurrentCalls.h"
#include "spreadsheet/calc/WidthCalibration.h"

namespace calc {

using css::uno::Any;
using css::uno::Sequence;
using css::uno::UNO_QUERY_THROW;

namespace {

// The document's undo off while it is held, on again afterwards whatever
// happens; nothing where the document records no undo steps anyway.
// Switching it off empties the undo list.
struct UndoOff {
    Reference<css::beans::XPropertySet> doc;
    void Enter(Sheet& sheet) {
        Reference<css::beans::XPropertySet> d(sheet.model, UNO_QUERY);
        if (!d.is() || doc.is()) return;
        if (sheet.undoing < 0) {
            bool on = false;
            d->getPropertyValue("IsUndoEnabled") >>= on;
            sheet.undoing = on;
        }
        if (!sheet.undoing) return;
        d->setPropertyValue("IsUndoEnabled", Any(false));
        doc = d;
    }
    UndoOff() = default;
    UndoOff(const UndoOff&) = delete;
    UndoOff& operator=(const UndoOff&) = delete;
    ~UndoOff() {
        try {
            if (doc.is()) doc->setPropertyValue("IsUndoEnabled", Any(true));
        } catch (...) {
        }
    }
};

// What a cell's text makes in the office.
TTypedCell Typed(const OUString& text, bool numbers, bool dates) {
    return TypeCell(reinterpret_cast<const char16_t*>(text.getStr()), static_cast<size_t>(text.getLength()), numbers,
                    dates);
}

}  // namespace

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

const Reference<css::table::XTableColumns>& Columns(const Sheet& sheet) {
    if (!sheet.allColumns.is())
        sheet.allColumns.set(Reference<css::table::XColumnRowRange>(sheet.sheet, UNO_QUERY_THROW)->getColumns(),
                             UNO_QUERY_THROW);
    return sheet.allColumns;
}

css::table::CellRangeAddress UsedArea(const Sheet& sheet) {
    if (!sheet.usedCursor.is()) {
        Reference<css::sheet::XSheetCellCursor> cursor(sheet.sheet->createCursor(), UNO_QUERY_THROW);
        sheet.usedAddress.set(cursor, UNO_QUERY_THROW);
        sheet.usedCursor.set(cursor, UNO_QUERY_THROW);
    }
    sheet.usedCursor->gotoEndOfUsedArea(false);
    return sheet.usedAddress->getRangeAddress();
}

// The columns a..b (from 1) of `sheet`.
Reference<css::table::XTableColumns> ColumnsOf(const Sheet& sheet, int a, int b) {
    if (a == 1 && b >= sheet.columns) return Columns(sheet);
    Reference<css::table::XColumnRowRange> range(sheet.sheet->getCellRangeByPosition(a - 1, 0, b - 1, 0),
                                                 UNO_QUERY_THROW);
    return Reference<css::table::XTableColumns>(range->getColumns(), UNO_QUERY_THROW);
}

// ------------------------------------------------------------------ session

std::shared_ptr<Sheet> Session::ActiveSheet() {
    if (!sheet_) {
        Reference<css::sheet::XSpreadsheetDocument> doc(link_->Desktop()->getCurrentComponent(), UNO_QUERY);
        if (!doc.is()) Refuse("No workbook is active: add one with Workbooks.Add");
        Activate(doc);
    }
    return sheet_;
}

void Session::Activate(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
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

void Session::StopFitsOf(const Reference<css::frame::XModel>& model) {
    fitted_.erase(std::remove_if(fitted_.begin(), fitted_.end(),
                                 [&](const std::weak_ptr<Sheet>& w) {
                                     auto s = w.lock();
                                     if (s && s->model == model) s->StopFit();
                                     return !s || !s->fitWanted;
                                 }),
                  fitted_.end());
}

void Session::FitActiveSheet() {
    if (!fitWidestOnly_ || !sheet_) return;
    sheet_->fitWanted = true;
    fitted_.push_back(sheet_);
    // Measured here, with the new workbook, rather than inside the first
    // block: its scratch sheet is made and removed within this one call,
    // so a Cancel during the first block never finds it.
    StartFit(*sheet_);
    sheet_->fitEarly = sheet_->fit != nullptr;
}

DocumentPtr Session::Hold(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
    auto d = std::make_shared<Document>();
    d->doc = doc;
    documents_.Add(d);
    return d;
}

// ------------------------------------------------------------------ sender

Sender::~Sender() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Sender::Run(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
        job_ = std::move(job);
        busy_ = true;
    }
    wake_.notify_all();
}

bool Sender::Busy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_;
}

void Sender::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
}

void Sender::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || job_ != nullptr; });
        if (!job_) return;
        std::function<void()> job = std::move(job_);
        job_ = nullptr;
        lock.unlock();
        job();
        lock.lock();
        busy_ = false;
        done_.notify_all();
    }
}

// ----------------------------------------------------------------- session

void Session::Drop() {
    // The block being sent ends with the bridge, within milliseconds.
    for (Sender& sender : senders_) sender.Wait();
    sending_.clear();
    retired_.reset();
    ClearQueue();
    ClearFormats();
    heightsOff_.clear();
    paused_.clear();
    sheet_.reset();
    doc_.clear();
    sheets_.ForEach([](Sheet& s) { s.Release(); });
    documents_.ForEach([](Document& d) { d.doc.clear(); });
    link_->ReleaseReferences();
}

void Session::Forget(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
    if (Reference<css::frame::XModel>(doc, UNO_QUERY) == paused_) paused_.clear();
    if (doc_ == doc) {
        doc_.clear();
        sheet_.reset();
    }
}

void Session::Resume() {
    if (!paused_.is()) return;
    Reference<css::frame::XModel> model = paused_;
    paused_.clear();
    model->unlockControllers();
}

void Session::Write(const std::shared_ptr<Sheet>& sheet, int c, int r, OUString text) {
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
        // A new queue after the cells of a full block leaves their formats
        // pending; a cell that might land on one of them sends them.
        Flush(cells_.empty() && OutsideFormats(sheet, c, r));
        sheet_pending_ = sheet;
        if (sheet->blockSent)
            queue_.SetBounds(kBlockCells * blockScale_, kBlockBytes * blockScale_);
        else
            queue_.SetBounds(kFirstBlockCells, kBlockBytes);
    }
    const size_t units = static_cast<size_t>(text.getLength());
    cells_.push_back(std::move(text));
    queue_.Add(c, r, units);
    if (queue_.Full()) Flush(true);
}

bool Session::WriteQueuesOnly(const std::shared_ptr<Sheet>& sheet, int c, int r, size_t units) const {
    if (!writeBehind_ || !link_->Quiet()) return false;
    if (!cells_.empty() && !Extends(sheet, c, r)) return false;
    if (cells_.empty() && !OutsideFormats(sheet, c, r)) return false;
    return queue_.StaysWithin(c, r, units);
}

void Session::Flush(bool keepFormats) {
    Dispatch();
    if (keepFormats) return;
    Settle();
    SendFormats();
    HeightsOn();
}

void Session::HeightsOff(const Reference<css::frame::XModel>& model) {
    Reference<css::beans::XPropertySet> doc(model, UNO_QUERY);
    if (!doc.is() || doc == heightsOff_) return;
    HeightsOn();
    doc->setPropertyValue("IsAdjustHeightEnabled", Any(false));
    heightsOff_ = doc;
}

void Session::HeightsOn() {
    if (!heightsOff_.is()) return;
    const Reference<css::beans::XPropertySet> doc = heightsOff_;
    heightsOff_.clear();
    // A closed document or a lost link has nothing to turn on again.
    try {
        doc->setPropertyValue("IsAdjustHeightEnabled", Any(true));
    } catch (const css::uno::Exception&) {
    }
}

void Session::Dispatch() {
    if (cells_.empty()) return;
    auto block = std::make_unique<Block>();
    const BlockQueue::Blocks split = queue_.Split();
    block->sheet = sheet_pending_;
    block->cells = std::move(cells_);
    cells_.reserve(block->cells.size());  // the next block is likely as large
    block->col0 = queue_.Column0();
    block->row0 = queue_.Row0();
    block->width = split.width;
    block->bound = queue_.CellBound();
    ClearQueue();
    Block& b = *block;
    Sheet& sheet = *b.sheet;
    sheet.blockSent = true;
    const auto track = [&](size_t i) {
        Track(sheet, b.col0 + static_cast<int>(i % b.width), b.row0 + static_cast<int>(i / b.width), b.cells[i]);
    };
    // What needs the office, once a sheet, comes after the block before: the
    // document's date system, and the first cell of a fit, which may have
    // the office measure the advances. The other cells only add up texts,
    // while the office takes the block.
    const auto fitNeedsOffice = [&] { return sheet.fitWanted && (!sheet.fit || sheet.fitEarly); };
    size_t tracked = 0;
    if ((dates_ && sheet.datesHeld < 0) || fitNeedsOffice()) {
        Settle();
        if (dates_) DatesHeld(sheet);
        if (fitNeedsOffice()) track(tracked++);
    }
    Prepare(b);
    // The texts are added up while the block before is still in the office,
    // a slice at a time, and the rest once this block is on its way: the
    // block goes as soon as a sender may take it.
    const auto trackFrom = [&](bool untilFree) {
        for (; tracked < b.cells.size() && sheet.fitWanted; ++tracked) {
            if (untilFree && tracked % 256 == 0 && !sending_.front()->by->Busy()) return;
            if (fitNeedsOffice()) {
                sheet.StopFit();  // the office measures the columns itself
                return;
            }
            track(tracked);
        }
    };
    // One block may stay in the office while this one goes
    // (Block::overlaps); any other is in first, so that nothing else touches
    // the row-height state while HeightsOffFor reads it.
    const bool oneLine =
        sheet.added && std::none_of(b.parts.begin(), b.parts.end(), [](const Part& p) { return p.breaks; });
    const auto mayStay = [&] {
        return oneLine && sending_.size() == 1 && sending_.front()->overlaps && sending_.front()->sheet == b.sheet;
    };
    if (!sending_.empty() && !mayStay()) trackFrom(true);
    while (!sending_.empty() && !mayStay()) SettleOldest();
    b.overlaps = oneLine && HeightsOffFor(sheet) && (!formatSheet_ || formatSheet_ == b.sheet);
    if (!b.overlaps) Settle();
    // The formats of another sheet go before these cells.
    if (formatSheet_ && formatSheet_ != b.sheet) SendFormats();
    Sender& sender = !sending_.empty() && sending_.front()->by == &senders_[0] ? senders_[1] : senders_[0];
    b.by = &sender;
    sending_.push_back(std::move(block));
    sender.Run([this, &b] { Send(b); });
    retired_.reset();
    trackFrom(false);
}

bool Session::HeightsOffFor(const Sheet& sheet) const {
    return heightsOff_.is() && heightsOff_ == Reference<css::uno::XInterface>(sheet.model);
}

void Session::Settle() {
    while (!sending_.empty()) SettleOldest();
}

void Session::SettleOldest() {
    sending_.front()->by->Wait();
    // A block written again cell by cell is written with nothing else in
    // the office.
    if (sending_.front()->failure)
        for (const auto& other : sending_) other->by->Wait();
    // Freed once the next block is on its way (Dispatch): freeing a block
    // costs about as much as handing the next one over.
    retired_ = std::move(sending_.front());
    sending_.pop_front();
    Block* const b = retired_.get();
    // A block at the bounds of its scale tells how fast the office takes
    // them; a sheet's first block and a run's short last one do not.
    if (!b->failure && b->bound >= kBlockCells && b->cells.size() * 2 >= b->bound) {
        const bool heights = std::any_of(b->parts.begin(), b->parts.end(), [](const Part& p) { return p.breaks; });
        blockScale_ = NextBlockScale(blockScale_, b->ms, heights);
    }
    // The formats of the parts in join the pending ones, which go once
    // there are many.
    for (size_t i = 0; i < b->sent; ++i) {
        const Part& part = b->parts[i];
        formatSheet_ = b->sheet;
        formats_.Add(part.kinds, part.c0, static_cast<size_t>(part.columns), static_cast<size_t>(part.rows), part.r0);
    }
    try {
        if (!b->failure) {
            if (formats_.Runs() >= kPendingFormatRuns) SendFormats();
            return;
        }
        try {
            std::rethrow_exception(b->failure);
        } catch (const css::uno::Exception& e) {
            if (Lost(e)) throw;
            SendFormats();  // the cells before a refusal are complete
            HeightsOn();
            size_t from = 0;
            for (size_t i = 0; i < b->sent; ++i)
                from += static_cast<size_t>(b->parts[i].columns) * static_cast<size_t>(b->parts[i].rows);
            SendCellByCell(*b, from);
        }
    } catch (...) {
        // A block that went in beside the refused one keeps its formats.
        for (const auto& other : sending_) other->by->Wait();
        for (const auto& other : sending_) {
            for (size_t i = 0; i < other->sent; ++i) {
                const Part& part = other->parts[i];
                formats_.Add(part.kinds, part.c0, static_cast<size_t>(part.columns), static_cast<size_t>(part.rows),
                             part.r0);
            }
        }
        sending_.clear();
        try {
            SendFormats();
        } catch (...) {
        }
        ClearQueue();
        throw;
    }
}

void Session::FitColumns(Sheet& sheet, int c1, int c2) {
    Flush();
    // The views stay locked while the widths worked out from the cells are
    // set, a few short calls (in an unlocked view each width set costs the
    // office a repaint). The office's own measuring of whole columns may
    // take a while: they are unlocked before it, so that should Cancel drop
    // the link meanwhile, the workbook is not left with its views locked.
    Deadline::Renew(link_);
    // Its progress goes to the client as each used column is done.
    fitDone_ = 0;
    const css::table::CellRangeAddress used = UsedArea(sheet);
    fitTotal_ = std::max(0, std::min(c2, used.EndColumn + 1) - c1 + 1);
    ReportPosition(0, fitTotal_, "columns");
    const ColumnFit* fit = sheet.fit.get();
    // Cells that came another way (some outside the cells written), a font
    // changed since its advances were measured, or a range that ends within
    // the cells: the office measures every cell.
    if (!fit || fit->Columns() == 0 || c2 <= fit->Columns() || used.EndColumn >= fit->Columns() ||
        used.EndRow >= fit->Rows() || OfficeKey() + "\n" + FontOf(sheet) != sheet.fitKey) {
        sheet.StopFit();
        Resume();
        return OfficeFitInPieces(sheet, c1, c2);
    }
    const int last = fit->Columns();
    // The office's own AutoFit of the first column right of the cells
    // comes first; everything after it goes into the same undo step.
    Reference<css::beans::XPropertySet> right(Columns(sheet)->getByIndex(last), UNO_QUERY_THROW);
    sal_Int32 before = 0, after = 0;
    right->getPropertyValue("Width") >>= before;
    right->setPropertyValue("OptimalWidth", Any(true));
    right->getPropertyValue("Width") >>= after;
    JoinedUndo step;
    step.Enter(sheet.model);
    // The other columns right of the cells were never touched: alike,
    // so when the office left the first one as it was, it leaves them.
    if (after != before) {
        Resume();
        Deadline::Renew(link_);
        OfficeFit(sheet, last + 2, c2);
    }
    const std::vector<int32_t> widths = MeasuredWidths(sheet, *fit, c1, last);
    Deadline::Renew(link_);
    const Reference<css::table::XTableColumns>& columns = Columns(sheet);
    // The widths worked out, all at once, then the columns that the office
    // measures, in runs.
    std::vector<int> worked;
    for (int c = c1; c <= last; ++c)
        if (widths[static_cast<size_t>(c - c1)] > 0) worked.push_back(c);
    ConcurrentCalls(worked.size(), [&](size_t i) {
        const int c = worked[i];
        Reference<css::beans::XPropertySet>(columns->getByIndex(c - 1), UNO_QUERY_THROW)
            ->setPropertyValue("Width", Any(static_cast<sal_Int32>(widths[static_cast<size_t>(c - c1)])));
    });
    for (size_t i = 0; i < worked.size(); ++i) ColumnFitted();
    for (int c = c1, run = 0; c <= last + 1; ++c) {
        const bool office = c <= last && widths[static_cast<size_t>(c - c1)] == 0;
        if (office && !run) run = c;
        if (!office && run) {
            Resume();
            OfficeFitInPieces(sheet, run, c - 1);
            run = 0;
        }
    }
}

void Session::Track(Sheet& sheet, int c, int r, const OUString& text) {
    if (!sheet.fitWanted) return;
    if (sheet.fit && sheet.fitEarly) {
        // Measured when the workbook was added: the font or the cells'
        // formats may have changed before the first cell.
        sheet.fitEarly = false;
        if (!PlainSheet(sheet)) return sheet.StopFit();
        if (OfficeKey() + "\n" + FontOf(sheet) != sheet.fitKey)
            sheet.fit.reset();
    }
    if (!sheet.fit) StartFit(sheet);
    if (!sheet.fit) return;
    sheet.fit->Add(c, r, reinterpret_cast<const char16_t*>(text.getStr()), static_cast<size_t>(text.getLength()));
    if (!sheet.fit->Tracking()) sheet.StopFit();
}

void Session::StartFit(Sheet& sheet) {
    std::shared_ptr<const Advances> advances;
    try {
        if (PlainSheet(sheet))
            advances = AdvancesFor(OfficeKey(), sheet, sheet.fitKey);
    } catch (const css::uno::Exception& e) {
        if (Lost(e)) throw;
    }
    if (!advances) return sheet.StopFit();
    sheet.fit = std::make_unique<ColumnFit>(std::move(advances), typed_);
}

String Session::OfficeKey() {
    if (officeKey_.empty()) {
        static std::atomic<uint64_t> links{0};
        const String& id = link_->OfficeId();
        officeKey_ = id.empty() ? "link " + std::to_string(++links) : id;
    }
    return officeKey_;
}

void Session::OfficeFitInPieces(const Sheet& sheet, int a, int b) {
    if (a > b) return;
    const int end = std::min(b, UsedColumns(sheet));
    // One undo step, as the office's own AutoFit of them all would be.
    JoinedUndo step;
    for (int c = a; c <= end; ++c) {
        Deadline::Renew(link_);
        OfficeFit(sheet, c, c);
        if (c == a) step.Enter(sheet.model);
        ColumnFitted();
    }
    Deadline::Renew(link_);
    OfficeFit(sheet, std::max(a, end + 1), b);
}

void Session::ColumnFitted() { ReportPosition(std::min(++fitDone_, fitTotal_), fitTotal_, "columns"); }

bool Session::Extends(const std::shared_ptr<Sheet>& sheet, int c, int r) const {
    return sheet == sheet_pending_ && queue_.Extends(c, r);
}

void Session::ClearQueue() {
    cells_.clear();
    queue_.Clear();
    sheet_pending_.reset();
}

void Session::Prepare(Block& b) const {
    const size_t rows = b.cells.size() / b.width, rest = b.cells.size() % b.width;
    if (rows) b.parts.push_back(MakePart(b, b.width, rows, 0));
    if (rest) b.parts.push_back(MakePart(b, rest, 1, rows * b.width));
}

Session::Part Session::MakePart(const Block& b, size_t width, size_t rows, size_t from) const {
    Part part;
    part.c0 = b.col0 - 1;
    part.r0 = b.row0 - 1 + static_cast<int>(from / b.width);
    part.columns = static_cast<int>(width);
    part.rows = static_cast<int>(rows);
    part.data.realloc(static_cast<sal_Int32>(rows));
    part.kinds.assign(width * rows, kAnyFormat);
    Sequence<Any>* out = part.data.getArray();
    const bool dates = b.sheet->datesHeld == 1;
    // The taller texts apart, made at the first one: every row starts as
    // one of empty texts, shared until a taller text lands in it.
    const bool apart = b.sheet->added;
    const auto tallRow = [&](size_t r) {
        if (!part.tall.hasElements()) {
            Sequence<Any> none(static_cast<sal_Int32>(width));
            for (Any& a : none) a <<= OUString();
            part.tall.realloc(static_cast<sal_Int32>(rows));
            for (Sequence<Any>& t : part.tall) t = none;
        }
        return part.tall.getArray()[r].getArray();  // copies its row when still shared
    };
    for (size_t r = 0; r < rows; ++r) {
        Sequence<Any> row(static_cast<sal_Int32>(width));
        Any* a = row.getArray();
        for (size_t c = 0; c < width; ++c) {
            const OUString& text = b.cells[from + r * width + c];
            TTypedCell cell = Typed(text, typed_, dates_);
            if (cell.Type == TCellType::DateTime && !dates) cell = TTypedCell{};
            if (cell.Type == TCellType::Text) {
                a[c] <<= text;  // shares the text
                if ((apart || !part.breaks) &&
                    TallerThanOneLine(std::u16string_view(reinterpret_cast<const char16_t*>(text.getStr()),
                                                          static_cast<size_t>(text.getLength())))) {
                    part.breaks = true;
                    if (apart) tallRow(r)[c] <<= text;
                }
                continue;
            }
            a[c] <<= cell.Value;
            part.kinds[r * width + c] = cell.Format;
        }
        out[r] = row;  // the SDK's sequences have no move; this shares the row's buffer
    }
    return part;
}

void Session::Send(Block& b) {
    try {
        Deadline d(link_, "sending cells");
        const auto start = std::chrono::steady_clock::now();
        for (const Part& part : b.parts) {
            SendPart(*b.sheet, part);
            ++b.sent;
        }
        b.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    } catch (...) {
        b.failure = std::current_exception();
    }
}

void Session::SendPart(Sheet& sheet, const Part& part) {
    Reference<css::sheet::XCellRangeData> range(
        sheet.sheet->getCellRangeByPosition(part.c0, part.r0, part.c0 + part.columns - 1, part.r0 + part.rows - 1),
        UNO_QUERY_THROW);
    // Most of a block's time in the office goes to measuring the height
    // of every row it touched, every cell of the row. Rows of one-line
    // texts in the scripts measured (Latin, CJK, Hangul) and of numbers
    // keep the default height: such a block goes in with the adjustment
    // off (HeightsOff). In a sheet that this connection added, a block with
    // taller texts first goes in as those texts alone with it on, so that
    // the office measures them and not the cells beside them, whose height
    // is the default, the least a row gets; then the whole block goes in
    // with it off. Its rows end at the height that the office gives them
    // with every cell in, for about half the office's time. (Should the
    // office take the taller texts and refuse the whole block, the rewrite
    // cell by cell starts at the block's first cell; taller texts after
    // the refused cell stay in.)
    if (part.tall.hasElements()) {
        HeightsOn();
        range->setDataArray(part.tall);
        HeightsOff(sheet.model);
    } else if (part.breaks) {
        HeightsOn();
    } else {
        HeightsOff(sheet.model);
    }
    range->setDataArray(part.data);
}

void Session::SendFormats() {
    if (formats_.Empty()) return;
    struct Clear {
        Session* s;
        ~Clear() { s->ClearFormats(); }
    } clear{this};
    Sheet& sheet = *formatSheet_;
    const std::vector<PendingFormats::Range> all = formats_.Ranges();
    HeightsOff(sheet.model);
    UndoOff undo;
    if (sheet.added && formats_.Runs() >= kUndoOffRuns) undo.Enter(sheet);
    const Reference<css::lang::XMultiServiceFactory> factory(sheet.model, UNO_QUERY_THROW);
    for (size_t i = 0; i < all.size();) {
        const TCellFormat format = all[i].format;
        std::vector<css::table::CellRangeAddress> ranges;
        for (; i < all.size() && all[i].format == format; ++i)
            ranges.push_back(
                css::table::CellRangeAddress(0, all[i].firstColumn, all[i].firstRow, all[i].lastColumn, all[i].lastRow));
        Reference<css::sheet::XSheetCellRangeContainer> container(
            factory->createInstance("com.sun.star.sheet.SheetCellRanges"), UNO_QUERY_THROW);
        container->addRangeAddresses(
            Sequence<css::table::CellRangeAddress>(ranges.data(), static_cast<sal_Int32>(ranges.size())), false);
        Reference<css::beans::XPropertySet>(container, UNO_QUERY_THROW)
            ->setPropertyValue("NumberFormat", Any(FormatKey(sheet, format)));
    }
}

sal_Int32 Session::FormatKey(Sheet& sheet, TCellFormat format) {
    sal_Int32& key = sheet.formatKeys[format];
    if (key > 0) return key;
    if (!sheet.numberFormats.is())
        sheet.numberFormats =
            Reference<css::util::XNumberFormatsSupplier>(sheet.model, UNO_QUERY_THROW)->getNumberFormats();
    const Reference<css::util::XNumberFormats>& formats = sheet.numberFormats;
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

bool Session::DatesHeld(Sheet& sheet) {
    if (sheet.datesHeld < 0) {
        css::util::Date nullDate;
        Reference<css::beans::XPropertySet>(sheet.model, UNO_QUERY_THROW)->getPropertyValue("NullDate") >>= nullDate;
        sheet.datesHeld = nullDate.Year == 1899 && nullDate.Month == 12 && nullDate.Day == 30;
    }
    return sheet.datesHeld == 1;
}

void Session::SendCellByCell(const Block& b, size_t from) {
    Sheet& sheet = *b.sheet;
    for (size_t i = from; i < b.cells.size(); ++i) {
        const int c = b.col0 + static_cast<int>(i % b.width), r = b.row0 + static_cast<int>(i / b.width);
        try {
            Deadline::Renew(link_);  // each cell has a deadline of its own
            PutCell(sheet, c, r, b.cells[i]);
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

void Session::PutCell(Sheet& sheet, int c, int r, const OUString& text) const {
    const Reference<css::table::XCell> cell = sheet.sheet->getCellByPosition(c - 1, r - 1);
    TTypedCell typed = Typed(text, typed_, dates_);
    if (typed.Type == TCellType::DateTime && !DatesHeld(sheet)) typed = TTypedCell{};
    if (typed.Type == TCellType::Text) return Reference<css::text::XText>(cell, UNO_QUERY_THROW)->setString(text);
    cell->setValue(typed.Value);
    if (typed.Format != kGeneralFormat)
        Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)
            ->setPropertyValue("NumberFormat", Any(FormatKey(sheet, typed.Format)));
}

bool Session::Lost(const css::uno::Exception& failure) {
    if (link_->Dead() || failure.Message.indexOf("URP bridge") >= 0) return true;
    try {
        link_->Desktop()->getCurrentComponent();
    } catch (const css::uno::RuntimeException&) {
        return true;
    }
    return link_->Dead();
}

bool Session::DocumentClosed(const Reference<css::frame::XModel>& model) {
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

void Session::FlushForOther() {
    // A dead link is this session's own to report, on its own next call:
    // its queue is not touched here (a call given up after Cancel may
    // still be running in it on a thread that was let go).
    if (link_->Dead()) return;
    if (!Queued() || deferred_) return;
    try {
        if (link_->Dead()) throw LinkError{RPC_E_DISCONNECTED, "", false};
        Deadline d(link_, "sending pending cells");
        Flush();
    } catch (...) {
        deferred_ = std::make_unique<LinkError>(Translate(link_, "sending pending cells", std::current_exception()));
    }
    if (link_->Dead()) Drop();
}

}  // namespace calc
