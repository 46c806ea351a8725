// The count text of a statement: either none, or SELECT COUNT(*) FROM ( the
// statement with at most one top-level ORDER BY clause and a final ';' left
// out ); what is left out is a clause that starts at ORDER, so the body is the
// statement's characters in order, and counting the body again leaves it as
// it is. The same holds for the lexer's count text.
#include <QString>

#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "classlib/data/SqlEngine.h"
#include "classlib/data/SqlText.h"

namespace {

const QString kHead = QStringLiteral("SELECT COUNT(*) FROM (");
const QString kTail = QStringLiteral("\n)");

// The body of a count text, or a null string when it is not one.
QString BodyOf(const QString& count) {
    if (!count.startsWith(kHead) || !count.endsWith(kTail)) return QString();
    return count.mid(kHead.size(), count.size() - kHead.size() - kTail.size());
}

bool IsSubsequence(const QString& part, const QString& whole) {
    qsizetype k = 0;
    for (qsizetype i = 0; i < whole.size() && k < part.size(); ++i)
        if (whole[i] == part[k]) ++k;
    return k == part.size();
}

// The lexer's count text of the same bytes.
void CheckSqlCountText(const classlib::String& sql) {
    const classlib::String head = kHead.toStdString(), tail = kTail.toStdString();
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
    const QString sql = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString count = classlib::sql::CountText(sql);
    if (count.isEmpty()) return 0;
    const QString body = BodyOf(count);
    FUZZ_CHECK(!body.isNull());
    FUZZ_CHECK(IsSubsequence(body, sql));
    // Nothing is left to take out.
    const QString again = classlib::sql::CountText(body);
    FUZZ_CHECK(again == kHead + body + kTail);
    return 0;
}
