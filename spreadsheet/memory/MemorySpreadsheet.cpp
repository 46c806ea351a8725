// MemorySpreadsheet: the in-memory object model and its call log.
#include "spreadsheet/memory/MemorySpreadsheet.h"

#include <algorithm>
#include <climits>

#include "classlib/automation/CellAddress.h"
#include "classlib/automation/Office.h"

namespace memsheet {

using namespace classlib;

// Stands in for a spreadsheet automation server: callers get COM-style application, workbook and
// range objects that all work on one shared TMemorySpreadsheet. Connect hands out the root object,
// and from there calls lead to workbooks and ranges. Nearly every automation call passes through
// Record first, which logs it as text such as "Range.get 197(A1)", runs the hook and may refuse it
// before anything changes. Single-cell writes can be held in a pending list, so calls that are not
// part of a cell write send that list before they run.
String TCall::ToString() const {
    String s = Object + "." + Member + "(";
    for (size_t i = 0; i < Args.size(); ++i) s += (i ? ", " : "") + Args[i].Describe();
    return s + ")";
}


namespace {

// Counts itself and its references on the server, so tests can prove that
// every reference was released.
template <typename Interface, typename... More>
class MemObject : public TUnknown<Interface, More...> {
    using Base = TUnknown<Interface, More...>;

public:
    explicit MemObject(std::shared_ptr<TMemorySpreadsheet> server) : server_(std::move(server)) {
        ++server_->objects_;
    }
    // The body still reaches the server because server_ is destroyed only after it has run.
    ~MemObject() override { --server_->objects_; }

    uint32_t AddRef() override {
        ++server_->refs_;
        return Base::AddRef();
    }
    uint32_t Release() override {
        // The count goes down first, because the base Release may delete this object and server_
        // with it.
        --server_->refs_;
        return Base::Release();
    }
    HRESULT Invoke(DISPID, uint16_t, const Variant*, size_t, Variant*, TExcepInfo*) override {
        return DISP_E_MEMBERNOTFOUND;
    }

protected:
    // ILocalCalls for the objects that offer it, by the test's rule.
    bool AskLocal(const char* object, TLocalMember member, DISPID dispid, uint16_t flags, const Variant* args,
                  size_t count) const {
        // Without a rule nothing is local. The rule gets the call in the same form as the log, but
        // asking it does not add an entry to the log.
        if (!server_->LocalCalls) return false;
        const char* kind = flags == DISPATCH_PROPERTYGET ? "get " : flags == DISPATCH_PROPERTYPUT ? "put " : "method ";
        const String name = member == TLocalMember::Invoke  ? kind + IntToStr(dispid)
                            : member == TLocalMember::Cells ? String("Cells")
                                                            : String("Release");
        return server_->LocalCalls(TCall{object, name, std::vector<Variant>(args, args + count)});
    }
    // ILocalCalls is offered while a rule is set.
    void* Find(const TGUID& iid) override {
        // The rule is looked up at each query, so the answer changes as soon as the server's rule
        // is set or cleared.
        if (iid == IID_ILocalCalls && !server_->LocalCalls) return nullptr;
        return Base::Find(iid);
    }
    // For the raw_ methods, which have no TExcepInfo parameter: a refusal's source and text go to
    // the thread's OLE error info, and its code becomes the return value.
    HRESULT Log(const char* object, const String& member, std::vector<Variant> args) {
        TExcepInfo excep;
        HRESULT hr = server_->Record(TCall{object, member, std::move(args)}, &excep);
        if (Failed(hr)) SetOleErrorInfo(excep.Source, excep.Description);
        return Failed(hr) ? excep.Code : hr;
    }
    // Shared ownership, so the server outlives every object that still points to it.
    std::shared_ptr<TMemorySpreadsheet> server_;
};

// Returns the object with one reference already taken for the caller. Wrap the result with Attach
// or store it in an out parameter; a further AddRef would leave the object count above zero.
template <typename T, typename... A>
T* Make(A&&... a) {
    T* t = new T(std::forward<A>(a)...);
    t->AddRef();
    return t;
}

// A typed number wins over the text kept for the same cell, which is why Store must clear old
// numbers. A cell with neither gives an empty Variant.
Variant CellValue(const TBook& book, int c, int r) {
    auto number = book.Numbers.find({c, r});
    if (number != book.Numbers.end()) return Variant(number->second);
    auto it = book.Cells.find({c, r});
    return it == book.Cells.end() ? Variant() : Variant(it->second);
}

// excep may be null; the return value alone then reports the refusal.
HRESULT Refuse(TExcepInfo* excep, const String& description) {
    if (excep) {
        excep->Code = DISP_E_EXCEPTION;
        excep->Source = u"Sheetcast memory server";
        excep->Description = ToUtf16(description);
    }
    return DISP_E_EXCEPTION;
}

// A rectangle of one workbook; `columns` marks an EntireColumn range.
class MemRange final : public MemObject<IDispatch, ILocalCalls> {
public:
    // Corners are one-based and inclusive, and callers pass them in order, with c1 <= c2 and r1 <=
    // r2.
    MemRange(std::shared_ptr<TMemorySpreadsheet> s, std::shared_ptr<TBook> book, int c1, int r1, int c2, int r2,
             bool columns)
        : MemObject(std::move(s)), book_(std::move(book)), c1_(c1), r1_(r1), c2_(c2), r2_(r2), columns_(columns) {}
    bool IsLocal(TLocalMember member, DISPID dispid, uint16_t flags, const Variant* args, size_t count) override {
        return AskLocal("Range", member, dispid, flags, args, count);
    }

    HRESULT Invoke(DISPID dispid, uint16_t flags, const Variant* args, size_t count, Variant* result,
                   TExcepInfo* excep) override {
        const char* kind = flags == DISPATCH_PROPERTYGET ? "get " : flags == DISPATCH_PROPERTYPUT ? "put " : "method ";
        // Record compares this spelling with "get 197" and "put 6" to recognise cell writes, so a
        // change to the format here must be made there too.
        TCall call{"Range", kind + IntToStr(dispid), std::vector<Variant>(args, args + count)};
        HRESULT hr = server_->Record(call, excep);
        // A refused call stops here, before it can touch the book.
        if (Failed(hr)) return hr;
        if (dispid == xlRange && flags == DISPATCH_PROPERTYGET) return GetRange(args, count, result, excep);
        if (dispid == xlValue && flags == DISPATCH_PROPERTYPUT) return PutValue(args, count, excep);
        if (dispid == xlValue && flags == DISPATCH_PROPERTYGET) {
            if (count != 0) return DISP_E_BADPARAMCOUNT;
            // A range of several cells reports only its top left one.
            if (result) *result = CellValue(*book_, c1_, r1_);
            return S_OK;
        }
        // Keeps the columns but widens the rows to the full sheet, and sets the flag that AutoFit
        // asks for.
        if (dispid == xlEntireColumn && flags == DISPATCH_PROPERTYGET) {
            if (result)
                *result = Variant(IDispatchPtr::Attach(
                    Make<MemRange>(server_, book_, c1_, 1, c2_, TMemorySpreadsheet::kMaxRows, true)));
            return S_OK;
        }
        if (dispid == xlAutoFit && flags == DISPATCH_METHOD) {
            if (!columns_) return Refuse(excep, "AutoFit needs whole columns");
            // Old widths go first, so a column can shrink and one without text falls back to the
            // default width.
            for (int c = c1_; c <= c2_; ++c) book_->Widths.erase(c);
            for (const auto& [pos, text] : book_->Cells)
                if (pos.first >= c1_ && pos.first <= c2_) {
                    double w = static_cast<double>(text.size()) + 0.71;
                    // A new entry starts at 0, so the longest text decides: lengths 4 and 9 in one
                    // column give 4.71 and then 9.71.
                    double& cur = book_->Widths[pos.first];
                    cur = std::max(cur, w);
                }
            if (result) *result = Variant(true);
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    HRESULT GetRange(const Variant* args, size_t count, Variant* result, TExcepInfo* excep) {
        if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
        int c[2], r[2];
        for (size_t i = 0; i < 2; ++i) {
            // A single address serves as both corners, which gives a one-cell range.
            const Variant& a = args[std::min(i, count - 1)];
            if (a.VarType() != TVarType::varOleStr) return DISP_E_TYPEMISMATCH;
            String text = a.AsString();
            HRESULT hr = CheckAddress(text, c[i], r[i], excep);
            if (Failed(hr)) {
                server_->SendPending();  // refused at its own cell, after every earlier one
                return hr;
            }
        }
        // Addresses are relative to this range's top left cell: from a range starting at C5, "B2"
        // gives column 2 + 3 - 1 = 4 and row 2 + 5 - 1 = 6, which is D6. Min and max let the two
        // corners come in either order.
        if (result)
            *result = Variant(IDispatchPtr::Attach(Make<MemRange>(server_, book_, std::min(c[0], c[1]) + c1_ - 1,
                                                                  std::min(r[0], r[1]) + r1_ - 1,
                                                                  std::max(c[0], c[1]) + c1_ - 1,
                                                                  std::max(r[0], r[1]) + r1_ - 1, false)));
        return S_OK;
    }

    HRESULT CheckAddress(const String& text, int& c, int& r, TExcepInfo* excep) {
        auto& refused = server_->refusedAddresses_;
        // The refusal list is checked before parsing, so a listed text gets this message even if
        // it is no valid address.
        if (std::find_if(refused.begin(), refused.end(), [&](const String& x) { return SameText(x, text); }) !=
            refused.end())
            return Refuse(excep, "The address " + text + " was refused");
        if (!ParseCellAddress(text, c, r)) return Refuse(excep, "'" + text + "' is not a cell address");
        if (c < 1 || c > TMemorySpreadsheet::kMaxColumns || r < 1 || r > TMemorySpreadsheet::kMaxRows)
            return Refuse(excep, "The cell address " + text + " is outside the sheet");
        return S_OK;
    }

    HRESULT PutValue(const Variant* args, size_t count, TExcepInfo*) {
        if (count != 1) return DISP_E_BADPARAMCOUNT;
        WideString text = args[0].VarType() == TVarType::varOleStr ? args[0].OleStr() : ToUtf16(args[0].AsString());
        // Only single cells are held back. The caller gets S_OK now, and the text reaches the book
        // at the next SendPending.
        if (server_->WriteBehind() && c1_ == c2_ && r1_ == r2_) {
            server_->Hold({book_, c1_, r1_, std::move(text)});
            return S_OK;
        }
        // Record does not send held writes for a "put 6", so they must go in here; otherwise an
        // older held text would later overwrite this newer one.
        server_->SendPending();
        for (int r = r1_; r <= r2_; ++r)
            for (int c = c1_; c <= c2_; ++c) server_->Store(*book_, c, r, text);
        return S_OK;
    }

    // Shared with the server's list, so a range stays usable after its workbook is closed.
    std::shared_ptr<TBook> book_;
    int c1_, r1_, c2_, r2_;
    // Only AutoFit reads this; ranges made by address have it false, even if they span whole
    // columns.
    bool columns_;
};

class MemWorkbook final : public MemObject<_Workbook> {
public:
    MemWorkbook(std::shared_ptr<TMemorySpreadsheet> s, std::shared_ptr<TBook> book)
        : MemObject(std::move(s)), book_(std::move(book)) {}
    HRESULT raw_Name(WideString* out) override {
        HRESULT hr = Log("Workbook", "Name", {});
        if (Succeeded(hr)) *out = ToUtf16(book_->Name);
        return hr;
    }
    HRESULT raw_Activate(int32_t lcid) override {
        HRESULT hr = Log("Workbook", "Activate", {Variant(lcid)});
        if (Failed(hr)) return hr;
        // Looks the book up by identity, since indexes shift when others close. A book that is no
        // longer in the list leaves the active one unchanged.
        for (size_t i = 0; i < server_->books_.size(); ++i)
            if (server_->books_[i] == book_) server_->active_ = static_cast<int>(i);
        return S_OK;
    }
    HRESULT raw_Close(const Variant& save, int32_t lcid) override {
        HRESULT hr = Log("Workbook", "Close", {save, Variant(lcid)});
        if (Failed(hr)) return hr;
        auto& books = server_->books_;
        auto it = std::find(books.begin(), books.end(), book_);
        if (it != books.end()) books.erase(it);
        // The last remaining book becomes active. With none left this gives -1, which raw_Cells
        // tests for.
        server_->active_ = static_cast<int>(books.size()) - 1;
        return S_OK;
    }

private:
    std::shared_ptr<TBook> book_;
};

class MemWorkbooks final : public MemObject<Workbooks> {
public:
    using MemObject::MemObject;
    HRESULT raw_Add(const Variant& tmpl, int32_t lcid, _Workbook** out) override {
        HRESULT hr = Log("Workbooks", "Add", {tmpl, Variant(lcid)});
        if (Failed(hr)) return hr;
        // Only an omitted template is accepted. The call is already in the log by then.
        if (!tmpl.IsParamNotFound()) return E_INVALIDARG;
        auto book = std::make_shared<TBook>();
        // Closing a book does not lower the counter, so a name is not used again: after Book1 and
        // Book2, closing Book2 and adding another gives Book3.
        book->Name = "Book" + IntToStr(++server_->bookNumber_);
        server_->books_.push_back(book);
        server_->active_ = static_cast<int>(server_->books_.size()) - 1;
        *out = Make<MemWorkbook>(server_, book);
        return S_OK;
    }
    HRESULT raw_Count(int32_t* out) override {
        HRESULT hr = Log("Workbooks", "Count", {});
        if (Succeeded(hr)) *out = static_cast<int32_t>(server_->books_.size());
        return hr;
    }
    HRESULT raw_Item(const Variant& index, _Workbook** out) override {
        HRESULT hr = Log("Workbooks", "Item", {index});
        if (Failed(hr)) return hr;
        auto& books = server_->books_;
        for (size_t i = 0; i < books.size(); ++i) {
            // An integer index counts from 1; any other type is converted to text and must equal
            // the book's name exactly.
            bool match = index.VarType() == TVarType::varInteger ? index.Integer() == static_cast<int>(i) + 1
                                                                 : index.AsString() == books[i]->Name;
            if (match) {
                *out = Make<MemWorkbook>(server_, books[i]);
                return S_OK;
            }
        }
        return DISP_E_BADPARAMCOUNT;
    }
};

}  // namespace

class MemApplication final : public MemObject<_Application, ILinkControl, IWriteBehind, ILocalCalls> {
public:
    using MemObject::MemObject;
    bool IsLocal(TLocalMember member, DISPID dispid, uint16_t flags, const Variant* args, size_t count) override {
        return AskLocal("Application", member, dispid, flags, args, count);
    }
    // IWriteBehind is offered while the server holds writes back.
    void* Find(const TGUID& iid) override {
        if (iid == IID_IWriteBehind && !server_->WriteBehind()) return nullptr;
        return MemObject::Find(iid);
    }
    // Any thread, while a call may run: only the hook and the count.
    HRESULT DropLink() override {
        ++server_->drops_;
        if (server_->OnDropLink) server_->OnDropLink();
        return S_OK;
    }
    HRESULT ConnectTaken(bool taken) override {
        ++(taken ? server_->taken_ : server_->letGo_);
        return S_OK;
    }
    // Goes straight to the pending list without Record, so a flush leaves no trace in the call
    // log.
    HRESULT Flush() override {
        server_->SendPending();
        return S_OK;
    }
    HRESULT raw_Workbooks(Workbooks** out) override {
        HRESULT hr = Log("Application", "Workbooks", {});
        if (Succeeded(hr)) *out = Make<MemWorkbooks>(server_);
        return hr;
    }
    HRESULT raw_Cells(IDispatch** out) override {
        HRESULT hr = Log("Application", "Cells", {});
        if (Failed(hr)) return hr;
        // Checked before indexing books_, because active_ is -1 when the last book has closed.
        if (server_->active_ < 0) {
            SetOleErrorInfo(u"Sheetcast memory server", u"No workbook is active");
            return DISP_E_EXCEPTION;
        }
        *out = Make<MemRange>(server_, server_->books_[static_cast<size_t>(server_->active_)], 1, 1,
                              TMemorySpreadsheet::kMaxColumns, TMemorySpreadsheet::kMaxRows, false);
        return S_OK;
    }
    HRESULT raw_Visible(int32_t lcid, VARIANT_BOOL* out) override {
        HRESULT hr = Log("Application", "Visible", {Variant(lcid)});
        if (Succeeded(hr)) *out = server_->visible_ ? VARIANT_TRUE : VARIANT_FALSE;
        return hr;
    }
    // Any nonzero value counts as true, both in the log and in the stored state.
    HRESULT raw_SetVisible(int32_t lcid, VARIANT_BOOL value) override {
        HRESULT hr = Log("Application", "SetVisible", {Variant(lcid), Variant(value != VARIANT_FALSE)});
        if (Succeeded(hr)) server_->visible_ = value != VARIANT_FALSE;
        return hr;
    }
    HRESULT raw_Quit() override {
        HRESULT hr = Log("Application", "Quit", {});
        if (Succeeded(hr)) {
            server_->quit_ = true;
            server_->SetRunning(false);
        }
        return hr;
    }
};

// A server without the application interface.
class MemBareObject final : public MemObject<IDispatch> {
public:
    using MemObject::MemObject;
};

// Servers must be owned by a shared_ptr, because Register and Connect call shared_from_this.
std::shared_ptr<TMemorySpreadsheet> TMemorySpreadsheet::Create() {
    return std::shared_ptr<TMemorySpreadsheet>(new TMemorySpreadsheet());
}

std::unique_ptr<TClassRegistration> TMemorySpreadsheet::Register() {
    return std::make_unique<TClassRegistration>(CLASS_ExcelApplication, shared_from_this());
}

// Refuses the nth call from now whose log text starts with prefix, and only that one. With
// "Range.put 6(" and 3, two writes pass, the third fails and later ones pass again. An nth of zero
// or less never refuses.
void TMemorySpreadsheet::RefuseCall(const String& prefix, int nth) { refusals_.push_back({prefix, nth}); }
void TMemorySpreadsheet::RefuseAddress(const String& address) { refusedAddresses_.push_back(address); }

// Includes refused calls, since Record logs a call before it decides.
std::vector<String> TMemorySpreadsheet::CallLog() const {
    std::vector<String> log;
    for (const auto& c : calls_) log.push_back(c.ToString());
    return log;
}

// Returns the text as it was written, even where the cell also holds a number. Does not send held
// writes itself; a bad address and an empty cell both give an empty string.
String TMemorySpreadsheet::Cell(int book, const String& address) const {
    int c = 0, r = 0;
    if (!ParseCellAddress(address, c, r)) return String();
    const TBook& b = Book(book);
    auto it = b.Cells.find({c, r});
    return it == b.Cells.end() ? String() : FromUtf16(it->second);
}

Variant TMemorySpreadsheet::Value(int book, const String& address) const {
    int c = 0, r = 0;
    return ParseCellAddress(address, c, r) ? CellValue(Book(book), c, r) : Variant();
}

TCellFormat TMemorySpreadsheet::Format(int book, const String& address) const {
    int c = 0, r = 0;
    if (!ParseCellAddress(address, c, r)) return kGeneralFormat;
    const TBook& b = Book(book);
    // Store keeps only formats other than the general one, so a missing entry means general.
    auto it = b.Formats.find({c, r});
    return it == b.Formats.end() ? kGeneralFormat : it->second;
}

double TMemorySpreadsheet::ColumnWidth(int book, int column) const {
    const TBook& b = Book(book);
    auto it = b.Widths.find(column);
    return it == b.Widths.end() ? kDefaultWidth : it->second;
}

void TMemorySpreadsheet::SendPending() {
    std::vector<TPendingWrite> pending;
    // Emptying the member first means each held write is stored once. They go in the order they
    // were held, so the last write to a cell wins.
    pending.swap(pending_);
    for (auto& w : pending) Store(*w.book, w.column, w.row, std::move(w.text));
}

void TMemorySpreadsheet::Store(TBook& book, int column, int row, WideString text) const {
    // Must come before the text is moved into the book below.
    const TTypedCell typed = TypeCell(text, typedNumbers_, typedDates_);
    // Clears what the previous content left behind: without this, text written over a number would
    // still read back as the old number through CellValue.
    book.Numbers.erase({column, row});
    book.Formats.erase({column, row});
    if (text.empty())
        book.Cells.erase({column, row});
    else
        book.Cells[{column, row}] = std::move(text);
    // The number is kept beside the text, not instead of it, so Cell and AutoFit still see what
    // was typed.
    if (typed.Type != TCellType::Text) book.Numbers[{column, row}] = typed.Value;
    if (typed.Format != kGeneralFormat) book.Formats[{column, row}] = typed.Format;
}

HRESULT TMemorySpreadsheet::Record(TCall call, TExcepInfo* excep) {
    // Any call but the cell write's own sends what is held back first.
    const bool cellWrite = (call.Object == "Application" && call.Member == "Cells") ||
                           (call.Object == "Range" && (call.Member == "get 197" || call.Member == "put 6"));
    if (!cellWrite) SendPending();
    // Taken before the call is moved into the log; the refusal check and its message need it.
    String text = call.ToString();
    calls_.push_back(std::move(call));
    if (OnCall) {
        // A copy, because calls made by the hook can grow calls_ and move its elements.
        const TCall seen = calls_.back();  // the hook may make further calls
        OnCall(seen);
    }
    for (auto& r : refusals_) {
        // The countdown drops only on a matching prefix and stops at zero, so each entry fires
        // once. The return means that entries further on do not count this call.
        if (r.remaining > 0 && text.compare(0, r.prefix.size(), r.prefix) == 0 && --r.remaining == 0) {
            SendPending();  // a refusal comes after every earlier cell is in
            return Refuse(excep, "The call " + text + " was refused");
        }
    }
    return S_OK;
}

HRESULT TMemorySpreadsheet::Connect(bool attach, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Failed(failConnect_)) return failConnect_;
    try {
        // Settings are read again at every connection, even one that then fails to attach, so a
        // change applies to cells stored from then on. Unreadable settings fail the connection
        // with the error's message.
        const TOfficeSettings settings = OfficeSettings();
        typedNumbers_ = settings.TypedNumbers;
        typedDates_ = settings.TypedDates;
    } catch (const Exception& e) {
        SetOleErrorInfo(u"Sheetcast memory server", ToUtf16(e.Message()));
        return E_FAIL;
    }
    // Attaching needs a running server, while creating one starts it.
    if (attach && !running_) return MK_E_UNAVAILABLE;
    if (attach)
        ++attaches_;
    else
        ++creations_;
    running_ = true;
    auto self = shared_from_this();
    if (noApplication_)
        *out = Make<MemBareObject>(self);
    else
        *out = static_cast<_Application*>(Make<MemApplication>(self));
    return S_OK;
}

HRESULT TMemorySpreadsheet::GetActiveObject(IUnknown** out) { return Connect(true, out); }
HRESULT TMemorySpreadsheet::CreateInstance(IUnknown** out) { return Connect(false, out); }

}  // namespace memsheet
