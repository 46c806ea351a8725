// MemorySpreadsheet: an in-memory spreadsheet server for unit tests of the
// client side.
//
// It serves the same object model as the Calc module (application,
// workbooks, workbook, dispatch-only ranges with Range/Value/EntireColumn/
// AutoFit) over workbooks held in memory. A test registers it for the
// application class with `Register()`, then inspects what the client did:
// every call in order with its arguments, cells, column widths, the visible
// flag, the number of workbooks and the references still held. It can refuse
// a chosen call or address, fail to connect, or count as "running" for the
// attach path. Cells are typed as the Calc module types them (TypeCell in
// classlib/core/TypedCells.h, with TOfficeSettings::TypedNumbers and
// TypedDates read at each connect): a canonical decimal number text stores
// a number, an ISO date or time text a date-time serial, each with the
// format that shows its text. With write-behind on
// it holds cell writes back as the Calc module does: a single cell's Value
// put is kept pending (not in the book) until any other call but the cell
// write's own, a refusal, or a Flush of IWriteBehind, so a test sees what a
// client that forgets to send them would leave out; held cells are typed by
// the same rule when they are sent.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "classlib/automation/ComObj.h"
#include "classlib/automation/Excel.h"
#include "classlib/core/TypedCells.h"

namespace memsheet {

using classlib::HRESULT;
using classlib::String;
using classlib::Variant;

// One call as the server saw it. `Member` is the early-bound member name or
// "get 197" / "put 6" / "method 237" for a dispatch call.
struct TCall {
    String Object;  // Application, Workbooks, Workbook, Range
    String Member;
    std::vector<Variant> Args;
    // Object.Member(arg, arg) with typed arguments, e.g. Range.get 197("A1", "A1").
    String ToString() const;
};

struct TBook {
    String Name;
    std::map<std::pair<int, int>, classlib::WideString> Cells;  // (column, row) from 1: the text written
    std::map<std::pair<int, int>, double> Numbers;              // the cells stored as values (numbers, date-times)
    std::map<std::pair<int, int>, classlib::TCellFormat> Formats;  // of the values that need one
    std::map<int, double> Widths;                               // column from 1
};

class TMemorySpreadsheet : public classlib::IClassServer, public std::enable_shared_from_this<TMemorySpreadsheet> {
public:
    static constexpr double kDefaultWidth = 8.43;
    static constexpr int kMaxColumns = 16384;
    static constexpr int kMaxRows = 1048576;

    static std::shared_ptr<TMemorySpreadsheet> Create();

    // Registers this server for the application class until the result dies.
    std::unique_ptr<classlib::TClassRegistration> Register();

    // ------------------------------------------------------------ behaviour
    // Attach succeeds only while running; a created instance makes it run.
    void SetRunning(bool running) { running_ = running; }
    bool Running() const { return running_; }
    // Every connect (attach and create) fails with `code`; S_OK clears it.
    void FailConnect(HRESULT code) { failConnect_ = code; }
    // Offers no `_Application` interface (a wrong server).
    void SetNoApplicationInterface(bool value) { noApplication_ = value; }
    // The `nth` call (from 1) whose TCall::ToString starts with `prefix`
    // is refused with EOleException; later ones succeed.
    void RefuseCall(const String& prefix, int nth = 1);
    // Range gets of this A1 address are refused with EOleException.
    void RefuseAddress(const String& address);
    // Holds single-cell Value puts back until the next other call (off by default).
    void SetWriteBehind(bool value) { writeBehind_ = value; }
    bool WriteBehind() const { return writeBehind_; }
    // Cell writes held back right now.
    size_t PendingWrites() const { return pending_.size(); }
    // Called with every call as it arrives, before any refusal, so a test can
    // look at the client's state at that very call.
    std::function<void(const TCall&)> OnCall;
    // Called when a client drops the connection (ILinkControl::DropLink of
    // the application object), from the thread that drops it.
    std::function<void()> OnDropLink;
    int LinkDrops() const { return drops_.load(); }
    // ILinkControl::ConnectTaken of the application objects: connects whose
    // object reached the client, and connects that were let go.
    int ConnectsTaken() const { return taken_.load(); }
    int ConnectsLetGo() const { return letGo_.load(); }
    // While set, ranges and the application offer ILocalCalls and say a
    // call is local when this gives true for it: the call as Record would
    // log it, with Member "Cells" for the application's and "Release" for
    // the release of the last reference. Asked on the thread that would call.
    std::function<bool(const TCall&)> LocalCalls;

    // ----------------------------------------------------------- inspection
    const std::vector<TCall>& Calls() const { return calls_; }
    std::vector<String> CallLog() const;  // ToString of every call
    void ClearCalls() { calls_.clear(); }
    int Attaches() const { return attaches_; }
    int Creations() const { return creations_; }

    int WorkbookCount() const { return static_cast<int>(books_.size()); }
    const TBook& Book(int index) const { return *books_.at(static_cast<size_t>(index)); }
    // Text of a cell of a workbook (8-bit); empty when never written.
    String Cell(int book, const String& address) const;
    // What a Value get of the cell gives: empty, a double or a text.
    Variant Value(int book, const String& address) const;
    // The number format that the value of a cell needs to show its text
    // (kGeneralFormat for a text, an empty cell or a plain number).
    classlib::TCellFormat Format(int book, const String& address) const;
    double ColumnWidth(int book, int column) const;
    bool Visible() const { return visible_; }
    bool QuitCalled() const { return quit_; }
    // References held on the server's objects right now, and those objects.
    int OutstandingRefs() const { return refs_; }
    int LiveObjects() const { return objects_; }

    // IClassServer
    HRESULT GetActiveObject(classlib::IUnknown** out) override;
    HRESULT CreateInstance(classlib::IUnknown** out) override;

    // ------------------------------------------------- used by the objects
    // Records a call; gives S_OK, or DISP_E_EXCEPTION when a rule refuses it.
    HRESULT Record(TCall call, classlib::TExcepInfo* excep);
    std::vector<std::shared_ptr<TBook>> books_;
    int active_ = -1;
    bool visible_ = false;
    bool quit_ = false;
    // Counted on the office thread, read by tests on theirs.
    std::atomic<int> refs_{0};
    std::atomic<int> objects_{0};
    std::vector<String> refusedAddresses_;
    int bookNumber_ = 0;
    std::atomic<int> drops_{0};
    std::atomic<int> taken_{0};
    std::atomic<int> letGo_{0};
    bool typedNumbers_ = true;  // of the last connect
    bool typedDates_ = true;
    // A held-back cell write and the sending of all of them.
    struct TPendingWrite {
        std::shared_ptr<TBook> book;
        int column, row;
        classlib::WideString text;
    };
    void Hold(TPendingWrite write) { pending_.push_back(std::move(write)); }
    void SendPending();
    // One cell's text into its book, typed (an empty text clears the cell).
    void Store(TBook& book, int column, int row, classlib::WideString text) const;

private:
    TMemorySpreadsheet() = default;
    HRESULT Connect(bool attach, classlib::IUnknown** out);

    struct Refusal {
        String prefix;
        int remaining;
    };
    bool running_ = false;
    bool noApplication_ = false;
    HRESULT failConnect_ = classlib::S_OK;
    int attaches_ = 0;
    int creations_ = 0;
    std::vector<TCall> calls_;
    std::vector<Refusal> refusals_;
    bool writeBehind_ = false;
    std::vector<TPendingWrite> pending_;

};

}  // namespace memsheet
