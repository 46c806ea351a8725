// WidthCalibration: how the office's own measure enters the widths that
// ColumnFit works out. The advances of the default cell font, measured once
// per office process and font in a scratch sheet of a new document
// (AdvancesFor, kept in a process-wide cache), the candidates of each column
// measured by the office in the same way at AutoFit (MeasuredWidths), and the
// undo step that the widths join (JoinedUndo).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <com/sun/star/document/XUndoManager.hpp>
#include <com/sun/star/document/XUndoManagerSupplier.hpp>

#include "spreadsheet/calc/Session.h"

namespace calc {

// What is done while it is held joins the document's last undo step.
struct JoinedUndo {
    Reference<css::document::XUndoManager> undo;
    void Enter(const Reference<css::frame::XModel>& model) {
        if (undo.is()) return;
        try {
            Reference<css::document::XUndoManager> u(
                Reference<css::document::XUndoManagerSupplier>(model, css::uno::UNO_QUERY_THROW)->getUndoManager(),
                css::uno::UNO_QUERY_THROW);
            u->enterHiddenUndoContext();
            undo = u;
        } catch (const css::uno::RuntimeException&) {
            throw;
        } catch (const css::uno::Exception&) {
            // No undo list to join (undo switched off): steps of their own.
        }
    }
    JoinedUndo() = default;
    JoinedUndo(const JoinedUndo&) = delete;
    JoinedUndo& operator=(const JoinedUndo&) = delete;
    ~JoinedUndo() {
        try {
            if (undo.is()) undo->leaveUndoContext();
        } catch (...) {
        }
    }
};

// The office's own AutoFit of columns a..b: it measures every cell.
void OfficeFit(const Sheet& sheet, int a, int b);

// What the default cell font of the document of `sheet` is: advances
// measured in one document hold for another of the same office with the
// same font. Its Default cell style is fetched once (Sheet::defaultStyle).
std::string FontOf(const Sheet& sheet);

// The cells of a new sheet as the advances stand for them: no format of
// their own (a template's cells formatted directly: another font or size, a
// number shown otherwise) and the Default cell style throughout. Asked
// before the first cell is written, so the formats of the module's own
// cells never count.
bool PlainSheet(const Sheet& sheet);

// The advances of the default cell font of the document of `sheet`,
// measured by the office the first time; nullptr when they cannot be had.
// `office` names the office process (OfficeLink::OfficeId): one started
// again, with the same pipe and style, may lay texts out otherwise.
std::shared_ptr<const Advances> AdvancesFor(const String& office, const Sheet& sheet, std::string& key);

// The widths of columns c1..last: the office's own width of each
// column's candidate texts (ColumnFit::Candidates), measured in a scratch
// sheet within the caller's undo context; for a crowded column that
// plus 1 % or a pixel, whichever is more. 0 for a column that the office
// measures whole. The sums alone where no scratch sheet can be had.
std::vector<int32_t> MeasuredWidths(const Sheet& sheet, const ColumnFit& fit, int c1, int last);

}  // namespace calc
