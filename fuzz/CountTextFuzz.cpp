// The count text of a statement: either none, or SELECT COUNT(*) FROM ( the
// statement with at most one top-level ORDER BY clause and a final ';' left
// out ); what is left out is a clause that starts at ORDER, so the body is the
// statement's characters in order, and counting the body again leaves it as
// it is.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "classlib/data/SqlText.h"

namespace {

const std::string kHead = "SELECT COUNT(*) FROM (";
const std::string kTail = "\n)";

// The lexer's count text of the same bytes.
void CheckSqlCountText(const classlib::String& sql) {
    const classlib::String& head = kHead, & tail = kTail;
    const classlib::String count = classlib::SqlCountText(sql);
    if (count.empty()) return;
    FUZZ_CHECK(count.size() >= head.size() + tail.size() && count.compare(0, head.size(), head) == 0 &&
               count.compare(count.size() - tail.size(), tail.size(), tail) == 0);
    const classlib::String body = count.substr(head.size(), count.size() - head.size() - tail.size());
    size_t k = 0;
    for (size_t i = 0; i < sql.size() && k < body.size(); ++i)
        if (sql[i] == body[k]) ++k;
    FUZZ_CHECK(k == body.size());
    FUZZ_CHECK(classlib::SqlCountText(body) == count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckSqlCountText(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
