// Sheetcast.cpp: the component's behaviour, step by step, in the class
// library's names. Sections:
//   - column letters and cell addresses
//
// A cell address is the column letters of GetColA2Z followed by IntToStr of
// the row number, both counted from 1: column 28, row 12 is AB12.
#include "Sheetcast/Sheetcast.h"

using namespace classlib;

// ------------------------------------------------ column letters and addresses

String TSheetcast::GetColA2Z(int32_t Col) {
    if (Col < 1) throw EArgumentError("Column number " + IntToStr(Col) + " is below 1");
    // The last letter comes from the remainder (0 stands for Z); the letters in
    // front are those of (Col - 1) div 26, until no column is left over.
    String letters;
    while (Col > 0) {
        const int32_t remainder = Col % 26;
        letters.insert(letters.begin(), remainder == 0 ? 'Z' : static_cast<char>(64 + remainder));
        Col = Col > 26 ? (Col - 1) / 26 : 0;
    }
    return letters;
}
