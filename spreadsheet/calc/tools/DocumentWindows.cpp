// DocumentWindows: documents, frames and layout managers over UNO.
#include "spreadsheet/calc/tools/DocumentWindows.h"

#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XLayoutManager.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XTitle.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/ui/XUIElement.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XProtectable.hpp>

#include "spreadsheet/calc/OfficeLink.h"

namespace calc {

using namespace classlib;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

std::string S(const rtl::OUString& s) { return OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr(); }

template <typename F>
void ForEachDocument(const std::string& pipe, F&& f) {
    TOfficeSettings settings = OfficeSettings();
    settings.PipeName = pipe;
    std::shared_ptr<OfficeLink> link;
    HRESULT hr = ResultOfOfficeCall(nullptr, "inspect", nullptr, [&] {
        link = OfficeLink::Attach(settings);
        Reference<css::container::XEnumeration> e = link->Desktop()->getComponents()->createEnumeration();
        while (e->hasMoreElements()) {
            Reference<css::sheet::XSpreadsheetDocument> doc(e->nextElement(), UNO_QUERY);
            if (doc.is() && f(Reference<css::frame::XModel>(doc, UNO_QUERY_THROW))) break;
        }
    });
    OleCheck(hr);
}

}  // namespace

std::vector<TDocumentWindow> InspectDocumentWindows(const std::string& pipe) {
    std::vector<TDocumentWindow> windows;
    ForEachDocument(pipe, [&](const Reference<css::frame::XModel>& model) {
        TDocumentWindow w;
        w.Title = S(Reference<css::frame::XTitle>(model, UNO_QUERY_THROW)->getTitle());
        Reference<css::frame::XController> controller = model->getCurrentController();
        Reference<css::frame::XFrame> frame = controller.is() ? controller->getFrame() : nullptr;
        if (frame.is()) {
            Reference<css::awt::XWindow2> window(frame->getContainerWindow(), UNO_QUERY);
            w.Shown = window.is() && window->isVisible();
            Reference<css::frame::XLayoutManager> layout(
                Reference<css::beans::XPropertySet>(frame, UNO_QUERY_THROW)->getPropertyValue("LayoutManager"),
                UNO_QUERY);
            if (layout.is()) {
                w.MenuBar = layout->isElementVisible("private:resource/menubar/menubar");
                for (const auto& element : layout->getElements()) {
                    const rtl::OUString url = element->getResourceURL();
                    if (url.startsWith("private:resource/toolbar/") && layout->isElementVisible(url)) ++w.Toolbars;
                }
            }
        }
        windows.push_back(w);
        return false;
    });
    return windows;
}

void CloseDocument(const std::string& pipe, const std::string& title) {
    bool closed = false;
    ForEachDocument(pipe, [&](const Reference<css::frame::XModel>& model) {
        if (S(Reference<css::frame::XTitle>(model, UNO_QUERY_THROW)->getTitle()) != title) return false;
        Reference<css::util::XCloseable>(model, UNO_QUERY_THROW)->close(true);
        closed = true;
        return true;
    });
    if (!closed) throw EOleSysError(E_INVALIDARG, "No document '" + title + "' is open");
}

void ProtectFirstSheet(const std::string& pipe, const std::string& title) {
    bool done = false;
    ForEachDocument(pipe, [&](const Reference<css::frame::XModel>& model) {
        if (S(Reference<css::frame::XTitle>(model, UNO_QUERY_THROW)->getTitle()) != title) return false;
        Reference<css::container::XIndexAccess> sheets(
            Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
        Reference<css::util::XProtectable>(sheets->getByIndex(0), UNO_QUERY_THROW)->protect("");
        done = true;
        return true;
    });
    if (!done) throw EOleSysError(E_INVALIDARG, "No document '" + title + "' is open");
}

}  // namespace calc
