// Under a real X server (Xvfb, xcb platform): a form with the Chinese label,
// a string grid and a data-aware grid over the demo data. Every character of
// the label must come from a font that has it (no missing-glyph boxes); the
// screenshot is kept in the build tree.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLineEdit>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include <cstdlib>

#include "GuiTestSupport.h"
#include "classlib/data/ADODB.h"
#include "classlib/gui/DBGrids.h"
#include "classlib/gui/Forms.h"
#include "classlib/gui/Grids.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/StdCtrls.h"

using namespace classlib;

namespace {

// Glyphs the label's text is drawn with that are the font's "missing" glyph.
int MissingGlyphs(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int missing = 0, glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (quint32 index : run.glyphIndexes()) {
            ++glyphs;
            if (index == 0) ++missing;
        }
    }
    return glyphs == 0 ? -1 : missing;
}

}  // namespace

TEST(Screenshot, ChineseLabelAndBothGridsUnderX) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const char* data = std::getenv("SHEETCAST_DATA_DIR");
    const char* out = std::getenv("SHEETCAST_SCREENSHOT");
    ASSERT_NE(data, nullptr);
    ASSERT_NE(out, nullptr);

    TForm form(nullptr);
    form.SetCaption("Sheetcast Demo");
    form.SetBounds(0, 0, 700, 500);
    form.Font()->SetName("MS Sans Serif");
    form.Font()->SetHeight(-11);
    auto* label = new TLabel(&form);
    label->SetParent(&form);
    label->SetLeft(85);
    label->SetTop(185);
    label->SetCaption("按 Title 可以排序");

    auto* connection = new TADOConnection(&form);
    connection->SetConnectionString(String("Provider=SQLite;Data Source=") + data + "/dbdemos.sqlite");
    connection->SetMode(TConnectMode::cmRead);
    auto* query = new TADOQuery(&form);
    query->SetConnection(connection);
    query->SQL().SetText("SELECT * FROM COUNTRY");
    auto* source = new TDataSource(&form);
    source->SetDataSet(query);
    auto* dbgrid = new TDBGrid(&form);
    dbgrid->SetParent(&form);
    dbgrid->SetBounds(85, 200, 600, 150);
    dbgrid->SetDataSource(source);
    dbgrid->TitleFont()->Assign(*form.Font());
    query->Open();

    auto* sg = new TStringGrid(&form);
    sg->SetParent(&form);
    sg->SetBounds(85, 360, 600, 106);
    sg->SetDefaultColWidth(60);
    sg->SetDefaultRowHeight(16);
    for (int c = 1; c < 5; ++c)
        for (int r = 1; r < 5; ++r) sg->SetCells(c, r, DupeString("Ya", c + r));
    sg->SetCells(0, 0, "中文");

    form.Show();
    QWidget* window = detail::WidgetOf(&form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    guitest::Pump(5);

    QWidget* labelWidget = detail::WidgetOf(label);
    EXPECT_EQ(MissingGlyphs(labelWidget->property("text").toString(), labelWidget->font()), 0);
    EXPECT_GT(labelWidget->width(), 0);
    const QImage labelImage = labelWidget->grab().toImage();
    int ink = 0;
    for (int y = 0; y < labelImage.height(); ++y)
        for (int x = 0; x < labelImage.width(); ++x) ink += qGray(labelImage.pixel(x, y)) < 128;
    EXPECT_GT(ink, 30);

    const QImage shot = window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(QString::fromUtf8(out), "PNG"));
    EXPECT_GT(dbgrid->PaintCount(), 0);
    EXPECT_GT(sg->PaintCount(), 0);
}

// The string grid's cell editor opened over a cell below the fixed row of a
// scrolled grid: it covers that cell exactly (screenshot beside the other).
TEST(Screenshot, CellEditorOverTheEditedCellUnderX) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const char* out = std::getenv("SHEETCAST_SCREENSHOT");
    ASSERT_NE(out, nullptr);
    QString path = QString::fromUtf8(out);
    path.replace(QStringLiteral(".png"), QStringLiteral("-editor.png"));

    TForm form(nullptr);
    form.SetCaption("Cell editor");
    form.SetBounds(0, 0, 420, 240);
    auto* sg = new TStringGrid(&form);
    sg->SetParent(&form);
    sg->SetBounds(10, 10, 400, 220);
    sg->SetColCount(8);
    sg->SetRowCount(40);
    sg->SetOptions(sg->Options() + TGridOptions{goEditing});
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < 40; ++r) sg->SetCells(c, r, c == 0 || r == 0 ? IntToStr(int32_t{c + r}) : String("Ya"));
    form.Show();
    QWidget* window = detail::WidgetOf(&form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    sg->SetTopRow(6);
    sg->SetCol(3);
    sg->SetRow(8);
    sg->SetEditorMode(true);
    guitest::Pump(5);
    auto* editor = detail::ClientOf(sg)->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->isVisible());
    editor->setText(QStringLiteral("edited here"));
    const TRect cell = sg->CellRect(3, 8);
    EXPECT_EQ(editor->geometry(), QRect(cell.Left, cell.Top, cell.Width(), cell.Height()));
    EXPECT_GT(cell.Top, sg->RowHeights(0));  // below the fixed row
    guitest::Pump(5);
    const QImage shot = window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(path, "PNG"));
}
