// DocumentWindows: how the office on a pipe shows its spreadsheet documents, read
// straight over UNO through a link of its own: for each one its title,
// whether its window is shown, and what its frame's layout manager shows
// (menu bar, toolbars); and what another client might do to a document. A
// static library for the tests' office reader; no
// UNO type appears here.
#pragma once

#include <string>
#include <vector>

namespace calc {

struct TDocumentWindow {
    std::string Title;
    bool Shown = false;    // the frame's container window is visible
    bool MenuBar = false;  // private:resource/menubar/menubar is visible
    int Toolbars = 0;      // visible private:resource/toolbar/... elements
};

// Every spreadsheet document of the office on `pipe`, in the office's order.
// Throws classlib::EOleSysError on failure.
std::vector<TDocumentWindow> InspectDocumentWindows(const std::string& pipe);

// Closes the document titled `title` in that office, as another client
// would. Throws classlib::EOleSysError on failure or when there is none.
void CloseDocument(const std::string& pipe, const std::string& title);

// Protects the first sheet of the document titled `title` (no password), as
// the user would with Tools > Protect Sheet. Throws like CloseDocument.
void ProtectFirstSheet(const std::string& pipe, const std::string& title);

}  // namespace calc
