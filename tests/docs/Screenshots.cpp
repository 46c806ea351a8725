// Makes the README's two pictures from the demo itself, into the folder
// given: demo.png, the form after its buttons were pressed (the form's
// own grab), and workbook.png, the workbook that the export of the query grid
// gives, as the office shows it (a grab of the screen with the form hidden).
// scripts/screenshots.sh runs it on a virtual X server of its own, with an
// office of its own that the export starts and this program quits.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cstdio>

#include "Unit1.h"
#include "classlib/automation/Excel.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/GuiPrivate.h"

using namespace classlib;

namespace {

int Fail(const String& what) {
    std::fprintf(stderr, "docs-screenshots: %s\n", what.c_str());
    return 1;
}

void Press(TButton* button) {
    QWidget* w = detail::ClientOf(button);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: docs-screenshots <folder>");
    const QString dir = QString::fromLocal8Bit(argv[1]);
    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->Show();
    QWidget* window = detail::WidgetOf(Form1);
    if (!QTest::qWaitForWindowExposed(window)) return Fail("the form was never shown");
    for (TButton* b : {Form1->Button1, Form1->Button4, Form1->Button2}) Press(b);
    for (int i = 0; i < 8; ++i) Press(Form1->Button3);  // each fits one column of the string grid
    QTest::qWait(300);
    if (!window->grab().save(dir + "/demo.png", "PNG")) return Fail("cannot write demo.png");

    // The export of DBGrid2, as the first item of its menu runs it; a dialog
    // would be an error here.
    TDialogRecorder dialogs;
    auto* item = new TMenuItem(Form1);
    item->SetName("miEXCEL");
    item->SetHint("DBGrid2");
    try {
        Form1->Sheetcast1->Execute(item);
    } catch (const Exception& e) {
        return Fail("the export failed: " + e.Message());
    }
    if (!dialogs.Dialogs.empty()) return Fail("the export showed: " + dialogs.Dialogs[0].Text);
    TExcelApplication office(nullptr);
    office.SetConnectKind(ckRunningInstance);
    try {
        IDispatchPtr title = GetObjectProperty(office.Cells(), xlRange, {Variant("A1"), Variant("A1")});
        if (GetProperty(title, xlValue) != Variant("Name")) return Fail("the workbook has no title row");
        title = nullptr;
        Form1->Hide();
        QTest::qWait(2000);  // the office paints what the form covered
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 1000, 620);
        if (!screen.save(dir + "/workbook.png", "PNG")) return Fail("cannot write workbook.png");
        WorkbooksPtr books = office.Workbooks();
        int32_t count = 0;
        OleCheck(books->raw_Count(&count));
        for (int32_t i = count; i >= 1; --i) {
            _Workbook* book = nullptr;
            OleCheck(books->raw_Item(Variant(i), &book));
            _WorkbookPtr::Attach(book)->Close(Variant(false), 0);
        }
        books = nullptr;
        office.DefaultInterface()->Quit();
    } catch (const Exception& e) {
        return Fail("the office: " + e.Message());
    }
    return 0;
}
