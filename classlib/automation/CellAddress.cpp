// CellAddress: A1 addresses.
#include "classlib/automation/CellAddress.h"

#include <algorithm>
#include <climits>

namespace classlib {

namespace {

template <typename Char>
bool Parse(std::basic_string_view<Char> a, int& column, int& row) {
    size_t i = 0;
    long long c = 0, r = 0;
    for (; i < a.size(); ++i) {
        Char ch = a[i];
        if (ch >= 'a' && ch <= 'z') ch = static_cast<Char>(ch - 32);
        if (ch < 'A' || ch > 'Z') break;
        c = std::min<long long>(c * 26 + (ch - 'A' + 1), INT_MAX);
    }
    if (i == 0 || i == a.size()) return false;
    for (; i < a.size(); ++i) {
        if (a[i] < '0' || a[i] > '9') return false;
        r = std::min<long long>(r * 10 + (a[i] - '0'), INT_MAX);
    }
    column = static_cast<int>(c);
    row = static_cast<int>(r);
    return true;
}

}  // namespace

String ColumnLetters(int column) {
    String letters;
    for (int n = column; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters;
}

String CellAddress(int column, int row) { return ColumnLetters(column) + IntToStr(int32_t{row}); }

bool ParseCellAddress(std::string_view address, int& column, int& row) { return Parse(address, column, row); }
bool ParseCellAddress(std::u16string_view address, int& column, int& row) { return Parse(address, column, row); }

}  // namespace classlib
