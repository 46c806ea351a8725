// WidthCalibration: the office's measure of texts in a scratch sheet, for
// the advances of a font and for the candidates of a column.
#include "spreadsheet/calc/WidthCalibration.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/beans/XPropertyState.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>

#include "spreadsheet/calc/ConcurrentCalls.h"

namespace calc {

using css::uno::Any;
using css::uno::Sequence;
using css::uno::UNO_QUERY_THROW;

// The office's own AutoFit of columns a..b: it measures every cell.
void OfficeFit(const Sheet& sheet, int a, int b) {
    if (a > b) return;
    Reference<css::beans::XPropertySet>(ColumnsOf(sheet, a, b), UNO_QUERY_THROW)
        ->setPropertyValue("OptimalWidth", Any(true));
}

std::string FontOf(const Sheet& sheet) {
    if (!sheet.defaultStyle.is()) {
        // A closed document hands out nothing rather than raising.
        Reference<css::container::XNameAccess> families(
            Reference<css::style::XStyleFamiliesSupplier>(sheet.model, UNO_QUERY_THROW)->getStyleFamilies(),
            UNO_QUERY_THROW);
        Reference<css::container::XNameAccess> styles(families->getByName("CellStyles"), UNO_QUERY_THROW);
        sheet.defaultStyle.set(styles->getByName("Default"), UNO_QUERY_THROW);
    }
    const Reference<css::beans::XMultiPropertySet>& style = sheet.defaultStyle;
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

namespace {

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
        widths.assign(static_cast<size_t>(n), 0);
        ConcurrentCalls(static_cast<size_t>(n), [&](size_t c) {
            sal_Int32 w = 0;
            Reference<css::beans::XPropertySet>(cols->getByIndex(static_cast<sal_Int32>(c)), UNO_QUERY_THROW)
                    ->getPropertyValue("Width") >>= w;
            widths[c] = w;
        });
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

}  // namespace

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
std::shared_ptr<const Advances> AdvancesFor(const String& office, const Sheet& sheet, std::string& key) {
    key = office + "\n" + FontOf(sheet);
    if (auto known = AdvanceCache::Instance().Find(key)) return known;
    const std::vector<char32_t> chars = CalibrationChars();
    std::vector<OUString> probes;
    for (char32_t ch : chars) {
        std::u16string probe(kProbeRepeat, static_cast<char16_t>(ch));  // all in the BMP
        probes.emplace_back(reinterpret_cast<const sal_Unicode*>(probe.data()), static_cast<sal_Int32>(probe.size()));
    }
    probes.emplace_back("0");
    ScratchSheet scratch(Reference<css::sheet::XSpreadsheetDocument>(sheet.model, UNO_QUERY_THROW));
    if (!scratch.Usable()) return nullptr;
    std::shared_ptr<const Advances> a = AdvancesFrom(chars, scratch.Widths(probes));
    if (a) AdvanceCache::Instance().Put(key, a);
    return a;
}

// The widths of columns c1..last: the office's own width of each
// column's candidate texts (ColumnFit::Candidates), measured in a scratch
// sheet within the caller's undo context; for a crowded column that
// plus 1 % or a pixel, whichever is more. 0 for a column that the office
// measures whole. The sums alone where no scratch sheet can be had.
std::vector<int32_t> MeasuredWidths(const Sheet& sheet, const ColumnFit& fit, int c1, int last) {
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

}  // namespace calc
