// The form description reader, on real components over Qt (offscreen). A text
// either reads into the form or raises EReadError whose line lies inside the
// text and whose message names it; nothing else escapes. The same text with
// CR LF line ends reads into a fresh form with the same outcome: the same
// components, names, classes and parents, or the same error.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "FuzzCheck.h"
#include "classlib/gui/FormReader.h"
#include "classlib/gui/Forms.h"

using namespace classlib;

namespace {

class TFuzzForm : public TForm {
    CLASSLIB_CLASS(TFuzzForm, TForm)
public:
    using TForm::TForm;
    void FormCreate(TObject*) {}
    void FormClose(TObject*, TCloseAction&) {}
    void Button1Click(TObject*) {}
    CLASSLIB_PUBLISHED(CLASSLIB_METHOD(FormCreate), CLASSLIB_METHOD(FormClose), CLASSLIB_METHOD(Button1Click))
};

struct Outcome {
    bool ok = false;
    String components;  // one line per component: class, name, parent
    int line = 0;
    String problem;
};

Outcome Read(const String& text) {
    Outcome o;
    TFuzzForm form(nullptr);
    try {
        ReadComponentText(&form, text, "fuzz");
        o.ok = true;
    } catch (const EReadError& e) {
        FUZZ_CHECK(!e.Problem().empty());
        FUZZ_CHECK(e.Message() == "Form description fuzz, line " + IntToStr(e.Line()) + ": " + e.Problem());
        o.line = e.Line();
        o.problem = e.Problem();
        return o;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        FUZZ_CHECK(!"an exception other than EReadError");
    }
    o.components = form.Name() + "\n";
    for (int i = 0; i < form.ComponentCount(); ++i) {
        TComponent* c = form.Components(i);
        FUZZ_CHECK(c->Owner() == &form);
        o.components += String(c->ClassName()) + " " + c->Name();
        if (auto* control = dynamic_cast<TControl*>(c); control && control->Parent())
            o.components += " on " + control->Parent()->Name();
        o.components += "\n";
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // NOLINT(concurrency-mt-unsafe): before any thread
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const String text(reinterpret_cast<const char*>(data), size);
    const Outcome o = Read(text);
    if (!o.ok) FUZZ_CHECK(o.line >= 1 && o.line <= LineCount(text));

    String crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const Outcome again = Read(crlf);
    FUZZ_CHECK(again.ok == o.ok);
    FUZZ_CHECK(again.components == o.components);
    FUZZ_CHECK(again.line == o.line && again.problem == o.problem);
    return 0;
}
