// The code of SQL lines: what the engine reads as keywords, names and
// operators of the statement itself. Used by the title-click sort to tell
// its sort line from text that only looks like one.
#pragma once

#include <vector>

#include "classlib/core/Classes.h"

// One entry per line of SQL, read as the engine reads the lines joined by
// line feeds: every byte inside a string literal ('...', E'...', $tag$...$tag$),
// a quoted identifier ("...", `...`, [...]), a comment (-- to the end of the
// line, /* */ nested) or parentheses is replaced by 0x01, and the rest is
// kept as it stands. A line keeps its length, so positions match the line.
std::vector<classlib::String> SqlCodeOfLines(const classlib::TStringList& SQL);
