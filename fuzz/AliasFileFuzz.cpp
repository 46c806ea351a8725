// The alias file. Input: the alias name, a line end, then the file's text.
// The reader either gives the alias's pairs or raises EDatabaseError (an
// unknown alias, or a malformed line named by its number); alias names ignore
// ASCII case; the pairs written back under the alias read back the same.
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzCheck.h"
#include "classlib/data/SqlEngine.h"

using namespace classlib;
using classlib::sql::KeyValues;

namespace {

struct Outcome {
    bool ok = false;
    KeyValues pairs;
    String error;
};

Outcome Read(const String& text, const String& alias) {
    Outcome o;
    try {
        o.pairs = sql::ParseAlias(text, "aliases.conf", alias);
        o.ok = true;
    } catch (const EDatabaseError& e) {
        o.error = e.Message();
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const String input(reinterpret_cast<const char*>(data), size);
    const size_t nl = input.find('\n');
    const String alias = input.substr(0, nl);
    const String text = nl == String::npos ? String() : input.substr(nl + 1);
    try {
        const Outcome o = Read(text, alias);
        if (!o.ok) {
            const String head = "Malformed alias file aliases.conf: line ";
            if (o.error.rfind(head, 0) == 0) {
                const size_t colon = o.error.find(':', head.size());
                FUZZ_CHECK(colon != String::npos);
                const int32_t line = StrToInt(o.error.substr(head.size(), colon - head.size()));
                FUZZ_CHECK(line >= 1 && line <= LineCount(text));
            } else {
                FUZZ_CHECK(o.error == "Unknown database alias '" + alias + "' (alias file aliases.conf)");
            }
        }
        // The alias's name ignores ASCII case.
        const Outcome upper = Read(text, UpperCase(alias));
        const Outcome lower = Read(text, LowerCase(alias));
        FUZZ_CHECK(upper.ok == o.ok && lower.ok == o.ok);
        FUZZ_CHECK(upper.pairs == o.pairs && lower.pairs == o.pairs);
        if (!o.ok) return 0;

        for (const auto& [key, value] : o.pairs) {
            FUZZ_CHECK(!key.empty() && key.find('=') == String::npos);
            FUZZ_CHECK(key[0] != '#' && key[0] != ';' && key[0] != '[');
            FUZZ_CHECK(value.find('\n') == String::npos);
        }
        // Written back as the alias's only section, with a second section
        // after it whose keys must not join.
        String back = "# written back\n[" + alias + "]\n";
        for (const auto& [key, value] : o.pairs) back += key + "=" + value + "\n";
        back += "[" + alias + " other]\nStray=1\n";
        const Outcome again = Read(back, alias);
        FUZZ_CHECK(again.ok && again.pairs == o.pairs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        FUZZ_CHECK(!"an exception other than EDatabaseError");
    }
    return 0;
}
