/*
 * Calls the library through its single header and prints two results.
 */
#include <Sheetcast/Sheetcast.h>

#include <iostream>

int main() {
    TSheetcast sheetcast(nullptr);
    std::cout << sheetcast.GetColA2Z(28) << classlib::IntToStr(12) << '\n';
    return 0;
}
