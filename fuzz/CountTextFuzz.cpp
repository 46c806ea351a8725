// The count text of a statement: either none, or SELECT COUNT(*) FROM ( the
// statement with at most one top-level ORDER BY clause and a final ';' left
// out ); what is left out is a clause that starts at ORDER, so the body is the
// statement's characters in order, and counting the body again leaves it as
// it is.
#include <QString>

#include <cstdint>

#include "FuzzCheck.h"
#include "classlib/data/SqlEngine.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
