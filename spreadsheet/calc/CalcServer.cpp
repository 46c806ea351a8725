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
// so that no call takes long and the client's memory stays small; they
// follow the office's time per block, NextBlockScale), or any other call
// comes; an address the sheet cannot hold is refused at its own
// Range call after the queue has been sent. The number formats that the
// values of full blocks need wait for the next blocks of the same run, so
// that a date column takes one format call however many blocks it fills;
// they go whenever the queue goes for any other reason, and before a cell
// that might land on one of them. A block that the office refuses
// is written again cell by cell, so that the refusal names its own cell and
// every cell before it is in. Every read, of any application object of the
// process that talks to the same office, first sends what all of them have
// queued.
// A full block goes to the office on a thread of the session's own (Sender,
// Session.h) while the client queues the next one: the call that hands a
// block over waits for the one before, and every other call that reaches
// the office waits for it too, so the office sees the calls in their order.
// The first block of a sheet is smaller, so that the office starts early.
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
// office locale; blocks set them with one call per format over the cells
// that need it, after the values, with the row-height adjustment off.
// TOfficeSettings::TypedNumbers and TypedDates off leave those texts text.
// Dates are typed only in a document that counts from 1899-12-30, the
// serials of TypeCell.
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
//
// Files: Session (the connection's state, the write-behind queue and how it
// is sent), WriteBehind (the queue's rules, free of UNO), WidthCalibration
// (the office's measure for ColumnFit's widths), OfficeLink (the bridge, its
// deadlines and failures), and here the objects.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XTitle.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include "classlib/automation/CellAddress.h"
#include "spreadsheet/calc/Session.h"

namespace calc {

using css::uno::Any;
using css::uno::Sequence;
using css::uno::UNO_QUERY_THROW;

namespace {

// ------------------------------------------------------------ object basics

template <typename Interface, typename... More>
class Object : public TUnknown<Interface, More...> {
public:
    explicit Object(SessionPtr session) : session_(std::move(session)) {}

    HRESULT Invoke(DISPID, uint16_t, const Variant*, size_t, Variant*, TExcepInfo*) override {
        return DISP_E_MEMBERNOTFOUND;
    }

protected:
    // One member call against the office, every failure a result code. A
    // call that IsLocal declared local reaches no office: it neither asks
    // whether the office still answers (the next call that reaches it does)
    // nor has a deadline (ResultOfOfficeCall).
    template <typename F>
    HRESULT Call(const char* what, F&& f, TExcepInfo* excep = nullptr) {
        HRESULT hr = ResultOfOfficeCall(session_->Link(), what, excep, [&] {
            if (!classlib::InLocalCall()) session_->Link()->CheckAlive();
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

    // The range of all cells of `sheet`.
    bool Of(const std::shared_ptr<Sheet>& sheet) const { return kind_ == kAll && sheet_ == sheet; }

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
                                                                              : Utf16Length(args[0].AsString());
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
            session_->ActiveSheetAdded();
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
    ~CalcApplication() override {
        if (cells_) cells_->Release();
    }
    HRESULT raw_Cells(IDispatch** out) override {
        return Call("Cells", [&] {
            // One range of all cells while the active sheet stays: every
            // cell write asks for it.
            std::shared_ptr<Sheet> sheet = session_->ActiveSheet();
            if (!cells_ || !cells_->Of(sheet)) {
                CalcRange* made = Make<CalcRange>(session_, sheet, CalcRange::kAll, 1, 1, sheet->columns, sheet->rows);
                if (cells_) cells_->Release();
                cells_ = made;
            }
            cells_->AddRef();
            *out = cells_;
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
            // Shown while the views are still locked, and unlocked last: the
            // office then paints the view after this call, not within it
            // (the paint was most of the call). Unlocked on every way out.
            struct Unlock {
                Session& session;
                bool done = false;
                ~Unlock() {
                    if (done) return;
                    try {
                        session.Resume();
                    } catch (...) {
                    }
                }
            } unlock{*session_};
            // An office without a display shows nothing and says nothing.
            Reference<css::frame::XFrame> frame = Frame();
            Reference<css::awt::XWindow> window = frame.is() ? frame->getContainerWindow() : nullptr;
            if (window.is()) window->setVisible(value != VARIANT_FALSE);
            if (frame.is() && value != VARIANT_FALSE) frame->activate();  // in front, as the active document
            unlock.done = true;
            session_->Resume();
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
    // From any thread. An office that this connect started and nobody took
    // ends now, unless another connect of the program has reached it since.
    HRESULT ConnectTaken(bool taken) override {
        const std::shared_ptr<OfficeLink>& link = session_->Link();
        const std::shared_ptr<StartedOffice>& office = link->Started();
        if (!office) return S_OK;
        if (taken || session_->OfficeUsedByOthers()) {
            office->Keep();
            return S_OK;
        }
        link->Dispose(false);
        office->End();
        return S_OK;
    }

private:
    CalcRange* cells_ = nullptr;  // held, the last one that Cells gave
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
