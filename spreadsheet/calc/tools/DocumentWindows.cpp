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

#include <utility>

#include "spreadsheet/calc/OfficeLink.h"

namespace calc {

using namespace classlib;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

// Finds the spreadsheet documents open in an office and reports on their windows, or closes or
// protects a single one. Everything runs through ForEachDocument, which attaches a link, walks the
// desktop's components and passes on the spreadsheets alone. WithDocument builds on it to pick one
// document by title or by uid, and insists on a single match before it acts. Failures in the
// office calls leave as exceptions through OleCheck.
std::string S(const rtl::OUString& s) { return OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr(); }

// Runs `f` for each spreadsheet document until it returns true, then `then`,
// both while the link is up.
template <typename F, typename G>
void ForEachDocument(const std::string& pipe, F&& f, G&& then) {
    TOfficeSettings settings = OfficeSettings();
    settings.PipeName = pipe;
    std::shared_ptr<OfficeLink> link;
    HRESULT hr = ResultOfOfficeCall(nullptr, "inspect", nullptr, [&] {
        link = OfficeLink::Attach(settings);
        Reference<css::container::XEnumeration> e = link->Desktop()->getComponents()->createEnumeration();
        while (e->hasMoreElements()) {
            Reference<css::sheet::XSpreadsheetDocument> doc(e->nextElement(), UNO_QUERY);
            // A true from `f` ends only the walk; `then` still runs after it, within the same
            // office call.
            if (doc.is() && f(Reference<css::frame::XModel>(doc, UNO_QUERY_THROW))) break;
        }
        then();
    });
    OleCheck(hr);
}

template <typename F>
void ForEachDocument(const std::string& pipe, F&& f) {
    ForEachDocument(pipe, std::forward<F>(f), [] {});
}

// Gives an empty string for a document without a RuntimeUID; there is no falling back on the
// title.
std::string UidOf(const Reference<css::frame::XModel>& model) {
    rtl::OUString uid;
    Reference<css::beans::XPropertySet> props(model, UNO_QUERY);
    if (props.is() && props->getPropertySetInfo()->hasPropertyByName("RuntimeUID"))
        props->getPropertyValue("RuntimeUID") >>= uid;
    return S(uid);
}

// Runs `f` with the one document `name` names and its position (from 1).
template <typename F>
void WithDocument(const std::string& pipe, const std::string& name, F&& f) {
    const std::string prefix = kUidPrefix;
    // A name that starts with the prefix is compared with the uids, without the prefix; any other
    // name is compared with the whole title.
    const bool byUid = name.compare(0, prefix.size(), prefix) == 0;
    const std::string wanted = byUid ? name.substr(prefix.size()) : name;
    Reference<css::frame::XModel> found;
    int position = 0, at = 0, matches = 0;
    std::string uids;
    ForEachDocument(
        pipe,
        [&](const Reference<css::frame::XModel>& model) {
            // Counts spreadsheets only, as ForEachDocument has dropped the other components. The
            // position is thus one among the spreadsheets, in the order the desktop lists them.
            ++at;
            const std::string key =
                byUid ? UidOf(model) : S(Reference<css::frame::XTitle>(model, UNO_QUERY_THROW)->getTitle());
            // False in every case, so the walk goes on to the end: stopping at the first match
            // would hide a second document of the same title.
            if (key != wanted) return false;
            if (++matches == 1) {
                found = model;
                position = at;
            }
            uids += (uids.empty() ? "" : ", ") + UidOf(model);
            return false;
        },
        [&] {
            // `f` runs only for a single match, so an ambiguous name changes nothing. With the
            // titles A, B, A, the name B runs `f` with position 2, while A counts two matches and
            // ends in the error below.
            if (matches == 1) f(found, position);
        });
    // Thrown after ForEachDocument has returned, so these errors do not pass through
    // ResultOfOfficeCall and reach the caller with E_INVALIDARG and their own text.
    if (matches == 0) throw EOleSysError(E_INVALIDARG, "No document '" + name + "' is open");
    if (matches > 1)
        throw EOleSysError(E_INVALIDARG, std::to_string(matches) + " open documents are titled '" + name +
                                             "' (uids " + uids + "): name one as " + prefix + "<uid>");
}

}  // namespace

int DocumentPosition(const std::string& pipe, const std::string& name) {
    int position = 0;
    // The position holds for this moment only: opening or closing documents can shift it.
    WithDocument(pipe, name, [&](const Reference<css::frame::XModel>&, int p) { position = p; });
    return position;
}

std::vector<TDocumentWindow> InspectDocumentWindows(const std::string& pipe) {
    std::vector<TDocumentWindow> windows;
    ForEachDocument(pipe, [&](const Reference<css::frame::XModel>& model) {
        TDocumentWindow w;
        w.Title = S(Reference<css::frame::XTitle>(model, UNO_QUERY_THROW)->getTitle());
        w.Uid = UidOf(model);
        Reference<css::frame::XController> controller = model->getCurrentController();
        // A document without a view has no controller and so no frame. It is still listed, with
        // its title and uid, and the window fields keep their initial values.
        Reference<css::frame::XFrame> frame = controller.is() ? controller->getFrame() : nullptr;
        if (frame.is()) {
            Reference<css::awt::XWindow2> window(frame->getContainerWindow(), UNO_QUERY);
            w.Shown = window.is() && window->isVisible();
            // The layout manager is a property of the frame and comes as an Any, which the query
            // turns into the interface. If there is none, the menu bar and toolbars are not looked
            // at.
            Reference<css::frame::XLayoutManager> layout(
                Reference<css::beans::XPropertySet>(frame, UNO_QUERY_THROW)->getPropertyValue("LayoutManager"),
                UNO_QUERY);
            if (layout.is()) {
                w.MenuBar = layout->isElementVisible("private:resource/menubar/menubar");
                for (const auto& element : layout->getElements()) {
                    const rtl::OUString url = element->getResourceURL();
                    // The layout manager's elements include more than toolbars, such as the menu
                    // bar, so the resource URL picks them out. A toolbar that exists but is hidden
                    // is not counted.
                    if (url.startsWith("private:resource/toolbar/") && layout->isElementVisible(url)) ++w.Toolbars;
                }
            }
        }
        windows.push_back(w);
        return false;
    });
    return windows;
}

void CloseDocument(const std::string& pipe, const std::string& name) {
    WithDocument(pipe, name, [](const Reference<css::frame::XModel>& model, int) {
        // The true passes ownership to whoever vetoes the close, who then has to close the
        // document.
        Reference<css::util::XCloseable>(model, UNO_QUERY_THROW)->close(true);
    });
}

void ProtectFirstSheet(const std::string& pipe, const std::string& name) {
    WithDocument(pipe, name, [](const Reference<css::frame::XModel>& model, int) {
        // The sheet is reached by its index, so neither its name nor the active sheet matters.
        Reference<css::container::XIndexAccess> sheets(
            Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
        Reference<css::util::XProtectable>(sheets->getByIndex(0), UNO_QUERY_THROW)->protect("");
    });
}

}  // namespace calc
