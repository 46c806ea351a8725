// Texts whose width in the office is not the sum of their characters'
// advances, one kind a column, top down: kerning pairs, ligatures, numbers
// the office may show otherwise, long and multi-line texts, scripts that
// join or mix, marks, tabs and blanks. Shared by the widths test and the
// widths benchmark.
#pragma once

#include <vector>

#include "classlib/core/Classes.h"

namespace officetest {

inline std::vector<std::vector<classlib::String>> HostileWidthColumns() {
    const classlib::String longText(230, 'e');
    return {
        {"TAVAY LTD", "AVAVAV", "T. T. T.", "P.", "LTLTLT", "To To To"},
        {"YaYaYaYaYaYa", "WAWAWAWA", "Yo Yo Yo Yo", "VAVAVAV.", "FAY WAY"},
        {"office affluent", "ff)", "fi?", "fl!", "f'f'f'f'"},
        {"0.000000000123", "123456789012", "0.5", "99999999999.5", "-0.25"},
        {"11111111111", "1111.11", "11", "71711717", "1"},
        {longText + "W", longText + "i", "short"},
        {"short\nthe much longer second line", "a\r\nb", "one line"},
        {"\xE4\xB8\xAD\xE6\x96\x87 ABC 123", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 Hangul", "Latin"},
        {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85",
         "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5", "x"},
        {"\xF0\x9F\x98\x80 smile", "e\xCC\x81" "e\xCC\x81" "e\xCC\x81", "a\tb\tc"},
        {"  blanks at both ends  ", "a\xC2\xA0" "b\xC2\xA0" "c\xC2\xA0" "d", "plain"},
    };
}

}  // namespace officetest
