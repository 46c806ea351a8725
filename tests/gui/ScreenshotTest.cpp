// Under a real X server (Xvfb, xcb platform): a form with the Chinese label,
// a string grid and a data-aware grid over the demo data. Every character of
// the label must come from a font that has it (no missing-glyph boxes); the
// screenshot is kept in the build tree.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include <cstdlib>

#include "GuiTestSupport.h"
#include "classlib/data/ADODB.h"
#include "classlib/gui/DBGrids.h"
#include "classlib/gui/Forms.h"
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
