// Class identifiers, the class registry with its default module, result
// codes and the raising late-binding calls.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "classlib/automation/ComObj.h"
#include "classlib/automation/Excel.h"
#include "fixtures/TempDir.h"
#include "spreadsheet/memory/MemorySpreadsheet.h"

using namespace classlib;

// Exercises the automation base layer: identifiers parsed and printed, servers looked up by class,
// result codes turned into exceptions, late-bound calls and reference counting. The registry and
// the pending error explanation are shared by the whole process, so tests hold registrations in
// scoped objects and use up the explanation they set. Connect failures are driven through an
// environment variable that the tests set and then remove. The late-binding test runs on an
// in-memory server, which has to be registered before the application object first connects.
TEST(Guid, ParsesAndPrintsTheApplicationIdentifiers) {
    EXPECT_EQ(CLASS_ExcelApplication.ToString(), "{00024500-0000-0000-C000-000000000046}");
    EXPECT_EQ(IID__Application.ToString(), "{000208D5-0000-0000-C000-000000000046}");
    TGUID g = StringToGUID("{5c7a0e21-3b8d-4f4e-9a61-2d0c8b7e5f13}");
    EXPECT_EQ(g.D1, 0x5C7A0E21u);
    EXPECT_EQ(g.D2, 0x3B8D);
    // D4 holds the last two groups byte by byte in text order: 9a from "9a61" comes first, and the
    // closing 13 is byte 7.
    EXPECT_EQ(g.D4[0], 0x9A);
    EXPECT_EQ(g.D4[7], 0x13);
    EXPECT_EQ(StringToGUID(g.ToString()), g);
    EXPECT_NE(CLASS_ExcelApplication, IID__Application);
}

TEST(Guid, MalformedTextRaises) {
    // Each text breaks one rule: empty, no braces, a digit short, a G among the hex digits, a plus
    // for a dash, a digit too many.
    for (const char* bad : {"", "00024500-0000-0000-C000-000000000046", "{00024500-0000-0000-C000-00000000004}",
                            "{00024500-0000-0000-C000-00000000004G}", "{00024500+0000-0000-C000-000000000046}",
                            "{00024500-0000-0000-C000-0000000000460}"}) {
        SCOPED_TRACE(bad);
        try {
            StringToGUID(bad);
            ADD_FAILURE() << "accepted";
        } catch (const EOleSysError& e) {
            EXPECT_EQ(e.ErrorCode(), CO_E_CLASSSTRING);
        }
    }
}

TEST(Registry, DefaultServesTheApplicationClassAndRegistrationsNest) {
    // Taken before anything is registered, so the last line can tell that the very same default
    // server object comes back.
    TClassServerPtr calc = FindClassServer(CLASS_ExcelApplication);
    ASSERT_TRUE(calc);
    auto a = memsheet::TMemorySpreadsheet::Create();
    auto b = memsheet::TMemorySpreadsheet::Create();
    {
        // The registration lasts as long as the returned object. The newest one wins, and leaving
        // its scope uncovers the one below: b, then a, then the default.
        auto ra = a->Register();
        EXPECT_EQ(FindClassServer(CLASS_ExcelApplication).get(), a.get());
        {
            auto rb = b->Register();
            EXPECT_EQ(FindClassServer(CLASS_ExcelApplication).get(), b.get());
        }
        EXPECT_EQ(FindClassServer(CLASS_ExcelApplication).get(), a.get());
    }
    EXPECT_EQ(FindClassServer(CLASS_ExcelApplication), calc);
}

TEST(Registry, UnknownClassIsNotRegistered) {
    TGUID unknown = StringToGUID("{11111111-2222-3333-4444-555555555555}");
    EXPECT_FALSE(FindClassServer(unknown));
    for (bool running : {true, false}) {
        try {
            running ? GetActiveOleObject(unknown) : CreateComObject(unknown);
            ADD_FAILURE() << "no error";
        } catch (const EOleSysError& e) {
            EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
        }
    }
}

// The default server loads the module only when connecting, so a missing
// module is an ordinary connect failure.
TEST(Registry, MissingModuleRaisesAtConnect) {
    ::setenv("SHEETCAST_CALC_MODULE", "/nonexistent/libsheetcast-calc.so", 1);
    EXPECT_EQ(CalcServerModulePath(), "/nonexistent/libsheetcast-calc.so");
    // No in-memory server is registered here, so the connect goes through the default server and
    // its module path.
    TExcelApplication app(nullptr);
    try {
        app.Connect();
        ADD_FAILURE() << "connected";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
        EXPECT_NE(e.Message().find("could not be loaded"), String::npos) << e.Message();
    }
    EXPECT_FALSE(app.Connected());
    ::unsetenv("SHEETCAST_CALC_MODULE");
    EXPECT_NE(CalcServerModulePath().find("/libsheetcast-calc.so"), String::npos);
}

// A module path that is not a regular file is refused before anything opens
// it: opening a FIFO would wait for a writer for good.
TEST(Registry, AModuleThatIsNoRegularFileIsRefusedAtOnce) {
    fixtures::TempDir dir("module");
    const std::string fifo = dir.File("fifo.so");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // An empty value is an error of its own, unlike an unset variable, which gives the default
    // path.
    const struct {
        std::string value;
        const char* says;
    } cases[] = {{fifo, "is not a regular file"}, {dir.path.string(), "is not a regular file"}, {"", "set but empty"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ::setenv("SHEETCAST_CALC_MODULE", c.value.c_str(), 1);
        TExcelApplication app(nullptr);
        const auto start = std::chrono::steady_clock::now();
        try {
            app.Connect();
            ADD_FAILURE() << "connected";
        } catch (const EOleSysError& e) {
            EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
            EXPECT_NE(e.Message().find(c.says), String::npos) << e.Message();
        }
        // Bounds a slow refusal; an open that waited for a writer would hang inside Connect and
        // not get here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    ::unsetenv("SHEETCAST_CALC_MODULE");
}

TEST(ResultCodes, SysErrorTextAndOleCheck) {
    EXPECT_EQ(SysErrorMessage(REGDB_E_CLASSNOTREG), "Class not registered");
    EXPECT_EQ(SysErrorMessage(MakeResult(0x80001234)), "Error 0x80001234");
    // S_FALSE is a success code, so it is handed back and not raised.
    EXPECT_EQ(OleCheck(S_FALSE), S_FALSE);
    try {
        // With no explanation pending, the plain error is due. The EOleException handler stands
        // first because that type derives from EOleSysError, whose handler would otherwise take
        // both.
        OleCheck(E_NOINTERFACE);
        ADD_FAILURE();
    } catch (const EOleException&) {
        ADD_FAILURE() << "no explanation was given";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), E_NOINTERFACE);
        EXPECT_EQ(e.Message(), "Interface not supported");
    }
    // Leaves an explanation pending for the next failing OleCheck, which then raises EOleException
    // with this source and text.
    SetOleErrorInfo(u"Server", u"Explained");
    try {
        OleCheck(DISP_E_EXCEPTION);
        ADD_FAILURE();
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Source(), "Server");
        EXPECT_EQ(e.Description(), "Explained");
        EXPECT_EQ(e.Message(), "Explained");
    }
    // The explanation is taken once.
    EXPECT_THROW(
        try { OleCheck(E_FAIL); } catch (const EOleException&) { ADD_FAILURE(); }, EOleSysError);
}

TEST(LateBinding, ErrorsOfTheServerRaise) {
    auto server = memsheet::TMemorySpreadsheet::Create();
    auto registration = server->Register();
    TExcelApplication app(nullptr);
    // Workbooks() makes the connection, as nothing called Connect before; the new workbook gives
    // Cells() a sheet to work on.
    app.Workbooks()->Add(EmptyParam(), 0);
    ExcelRange cells = app.Cells();
    try {
        GetProperty(cells, 9999);
        ADD_FAILURE();
    } catch (const EOleException&) {
        ADD_FAILURE() << "member-not-found carries no explanation";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), DISP_E_MEMBERNOTFOUND);
    }
    try {
        GetObjectProperty(cells, xlRange, {Variant("A1"), Variant("A1")});
        IDispatchPtr cell = GetObjectProperty(cells, xlRange, {Variant("A1"), Variant("A1")});
        // A1 was never written, so its value is an empty variant. The get itself works; the error
        // comes from asking for an object.
        GetObjectProperty(cell, xlValue);  // empty, not an object
        ADD_FAILURE();
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), DISP_E_TYPEMISMATCH);
    }
    try {
        // Rows start at 1, so the server refuses A0 and explains why, which makes this an
        // EOleException, unlike the two errors above.
        GetObjectProperty(cells, xlRange, {Variant("A0"), Variant("A0")});
        ADD_FAILURE();
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Source(), "Sheetcast memory server");
        EXPECT_NE(e.Message().find("A0"), String::npos);
    }
    // A null interface pointer has to raise as well, with no server involved.
    EXPECT_THROW(GetProperty(IDispatchPtr(), xlValue), EOleSysError);
}

// A counted object that tells its count and whether its last reference went.
namespace {
// Lives on the stack and does not delete itself at zero, so its count and flag can still be read
// after the last release.
struct TCounted : IUnknown {
    int refs = 0;
    bool gone = false;
    HRESULT QueryInterface(const TGUID&, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
    uint32_t Release() override {
        // Set anew at each release: a second release too many would bring the count to -1 and turn
        // the flag back to false, so the test notices that too.
        gone = --refs == 0;
        return static_cast<uint32_t>(refs);
    }
};
}  // namespace

TEST(ComPtr, AssignmentKeepsEveryCountExact) {
    TCounted objectA, objectB;
    TCounted* a = &objectA;
    TCounted* b = &objectB;
    const bool& goneA = objectA.gone;
    const bool& goneB = objectB.gone;
    {
        // Each pointer built from a raw one adds a count: p and q make 2 on the first object, r
        // makes 1 on the second.
        IUnknownPtr p(a), q(a), r(b);
        EXPECT_EQ(a->refs, 2);
        // Moving a reference onto one to the same object drops one count.
        p = std::move(q);
        EXPECT_EQ(a->refs, 1);
        EXPECT_FALSE(q);
        // A self-move keeps the reference.
        IUnknownPtr& alias = p;
        // Source and target are the same pointer here; a move that released its target first would
        // drop the last count and leave p empty.
        p = std::move(alias);
        EXPECT_EQ(p.get(), a);
        EXPECT_EQ(a->refs, 1);
        // Moving another object in releases the old one.
        p = std::move(r);
        EXPECT_TRUE(goneA);
        // The count travels from r to p without growing, and r is left with nothing to release.
        EXPECT_EQ(b->refs, 1);
        q = p;
        EXPECT_EQ(b->refs, 2);
    }
    // Leaving the scope released p and q, taking the count from 2 to 0.
    EXPECT_TRUE(goneB);
}
