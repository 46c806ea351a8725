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
    std::string Uid;       // the document's RuntimeUID, unique while the office runs
    bool Shown = false;    // the frame's container window is visible
    bool MenuBar = false;  // private:resource/menubar/menubar is visible
    int Toolbars = 0;      // visible private:resource/toolbar/... elements
};

// Every spreadsheet document of the office on `pipe`, in the office's order.
// Throws classlib::EOleSysError on failure.
std::vector<TDocumentWindow> InspectDocumentWindows(const std::string& pipe);

// A document is named by its title, or as "uid:<RuntimeUID>". The office may
// give two open documents the same title (a number freed by a closed one is
// handed out again): a title two documents share names neither, and the
// functions below throw rather than pick one.
constexpr const char* kUidPrefix = "uid:";

// The position (from 1) of the document `name` among the spreadsheet
// documents, in the office's order (that of Workbooks.Item). Throws
// classlib::EOleSysError on failure, when there is none, or when the name is
// a title more than one document has.
int DocumentPosition(const std::string& pipe, const std::string& name);

// Closes the document `name` in that office, as another client would.
// Throws like DocumentPosition.
void CloseDocument(const std::string& pipe, const std::string& name);

// Protects the first sheet of the document `name` (no password), as the user
// would with Tools > Protect Sheet. Throws like DocumentPosition.
void ProtectFirstSheet(const std::string& pipe, const std::string& name);

}  // namespace calc
