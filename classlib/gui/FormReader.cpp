/*
 * Builds live components from a text description and keeps the class registry and the store of
 * descriptions this needs. ReadComponentText drives the work: a Lexer cuts the text into tokens,
 * and a recursive Parser with one token of lookahead creates components and applies properties
 * through setters found in TClassRegistry. Setters that refer to other components queue fixups in
 * the TReader; these run after the parse, and the loaded hooks run last. Errors in the text
 * surface as EReadError with source and line. Registry and store are process-wide and keyed by
 * upper-case class name.
 */
#include "classlib/gui/FormReader.h"

#include <QFile>
#include <QFileInfo>

#include <cctype>
#include <limits>
#include <string>

#include "classlib/gui/Forms.h"
#include "classlib/gui/GuiPrivate.h"

namespace classlib {

namespace detail {
void RegisterGuiClasses();
void RegisterDataComponents();
}  // namespace detail

// ---------------------------------------------------------------- errors

static String Where(const String& source, int line) {
    String w = source.empty() ? String("Form description") : "Form description " + source;
    return line > 0 ? w + ", line " + IntToStr(line) : w;
}

// The problem is also kept without its place, so Problem() can be shown apart from the full
// message.
EReadError::EReadError(const String& source, int line, const String& problem)
    : Exception(Where(source, line) + ": " + problem), line_(line), problem_(problem) {}

// The words carry their article so that callers can append them directly to "found ".
const char* TReaderValue::KindName() const {
    switch (Kind) {
        case vkInteger: return "an integer";
        case vkString: return "a string";
        case vkIdent: return "an identifier";
        case vkSet: return "a set";
        case vkList: return "a list";
        case vkCollection: return "a collection";
    }
    return "a value";
}

void TReader::Error(const TReaderValue& at, const String& problem) const { throw EReadError(source_, at.Line, problem); }

// The value is copied because the parser's own copy is gone when the fixup runs. Its Str later
// serves as the name to look up and its Line as the place to report.
void TReader::AddFixup(const TReaderValue& at, std::function<void(TComponent*)> fix) {
    fixups_.push_back({at, std::move(fix)});
}

// ---------------------------------------------------------------- registry

TClassRegistry::TClassRegistry() = default;

TClassRegistry& TClassRegistry::Instance() {
    static TClassRegistry registry;
    static bool registering = false, done = false;
    // Registration helpers such as reg::Class call Instance() themselves. The registering flag
    // lets those inner calls return the half-filled registry instead of starting the registration
    // again without end.
    if (!done && !registering) {
        registering = true;
        detail::RegisterGuiClasses();
        detail::RegisterDataComponents();
        registering = false;
        done = true;
    }
    return registry;
}

// Creates the entry when it is absent, so properties and hooks may be registered before their
// class. Until RegisterClass supplies a factory, such an entry does not count as registered.
TClassRegistry::ClassEntry& TClassRegistry::Entry(const String& name) {
    ClassEntry& e = classes_[UpperCase(name)];
    if (e.name.empty()) e.name = name;
    return e;
}

// The pointer stays valid while further classes are added, since a std::map does not move its
// nodes and entries are not removed.
const TClassRegistry::ClassEntry* TClassRegistry::Find(const String& name) const {
    auto it = classes_.find(UpperCase(name));
    return it == classes_.end() ? nullptr : &it->second;
}

// Registering a name again replaces parent and factory but keeps the properties, inserter and hook
// already entered. An empty parent ends the ancestor chain.
void TClassRegistry::RegisterClass(const String& name, const String& parent, TComponentFactory factory) {
    ClassEntry& e = Entry(name);
    e.name = name;
    e.parent = parent;
    e.factory = std::move(factory);
}

// A second setter for the same class and name replaces the first.
void TClassRegistry::RegisterProperty(const String& className, const String& name, TPropertySetter setter) {
    Entry(className).properties[UpperCase(name)] = std::move(setter);
}

void TClassRegistry::RegisterChildInserter(const String& className, TChildInserter inserter) {
    Entry(className).inserter = std::move(inserter);
}

void TClassRegistry::RegisterLoaded(const String& className, TLoadedHook hook) {
    Entry(className).loaded = std::move(hook);
}

// An entry without a factory can lend its properties to descendants, yet it cannot be created and
// so reports false here.
bool TClassRegistry::IsRegistered(const String& name) const {
    const ClassEntry* e = Find(name);
    return e && e->factory;
}

TComponent* TClassRegistry::Create(const String& name, TComponent* owner) const {
    const ClassEntry* e = Find(name);
    return e && e->factory ? e->factory(owner) : nullptr;
}

std::vector<String> TClassRegistry::Lineage(const String& className) const {
    std::vector<String> chain;
    String n = className;
    // The bound of 64 ends the walk when parents form a cycle, such as A under B and B under A. An
    // unregistered parent also ends it, without an error.
    while (!n.empty() && chain.size() < 64) {
        const ClassEntry* e = Find(n);
        if (!e) break;
        chain.push_back(e->name);
        n = e->parent;
    }
    return chain;
}

// Searches from the class itself towards its ancestors, so a descendant's setter hides an
// inherited one. A dotted name is one flat key: "Font.Height" is looked up as "FONT.HEIGHT", with
// no step through a Font object.
const TPropertySetter* TClassRegistry::FindProperty(const String& className, const String& name) const {
    const String key = UpperCase(name);
    for (const String& c : Lineage(className)) {
        // Never null: Lineage lists only names that Find has just resolved.
        const ClassEntry* e = Find(c);
        auto it = e->properties.find(key);
        if (it != e->properties.end()) return &it->second;
    }
    return nullptr;
}

// Only the nearest inserter is returned. A class that registers its own replaces the inherited one
// rather than adding to it.
const TChildInserter* TClassRegistry::FindChildInserter(const String& className) const {
    for (const String& c : Lineage(className))
        if (const ClassEntry* e = Find(c); e->inserter) return &e->inserter;
    return nullptr;
}

// As with inserters, the nearest hook wins and an ancestor's hook is not run as well.
const TLoadedHook* TClassRegistry::FindLoaded(const String& className) const {
    for (const String& c : Lineage(className))
        if (const ClassEntry* e = Find(c); e->loaded) return &e->loaded;
    return nullptr;
}

namespace reg {

void ExpectKind(TReader& r, const TReaderValue& v, TReaderValue::TValueKind kind, const char* what) {
    if (v.Kind != kind) r.Error(v, String("Wrong value type: ") + what + " expected, found " + v.KindName());
}

// Accepts identifiers only: the number 1 and the quoted string 'True' are both refused.
bool ToBool(TReader& r, const TReaderValue& v) {
    const bool isTrue = v.Kind == TReaderValue::vkIdent && SameText(v.Str, "True");
    if (!isTrue && !(v.Kind == TReaderValue::vkIdent && SameText(v.Str, "False")))
        r.Error(v, String("Wrong value type: True or False expected, found ") + v.KindName());
    return isTrue;
}

int ToInt(TReader& r, const TReaderValue& v) {
    ExpectKind(r, v, TReaderValue::vkInteger, "an integer");
    // The lexer lets through magnitudes up to 2^40, so the range must be checked before the cast.
    // $FFFFFFFF arrives as 4294967295 and is refused instead of turning into -1.
    if (v.Int < std::numeric_limits<int>::min() || v.Int > std::numeric_limits<int>::max())
        r.Error(v, "Number out of range: " + std::to_string(v.Int));
    return static_cast<int>(v.Int);
}

// Registers a setter that does nothing. The value is still parsed and may be of any kind; without
// the entry the parser would stop with "Unknown property".
void Ignored(const String& className, const String& name) {
    TClassRegistry::Instance().RegisterProperty(className, name, [](TComponent*, const TReaderValue&, TReader&) {});
}

}  // namespace reg

// ---------------------------------------------------------------- tokens

namespace {

// A default token means end of text. The value field counts only for tInteger, whose text holds
// the digits without sign or '$'.
struct Token {
    enum Type { tEnd, tIdent, tInteger, tString, tSymbol };
    Type type = tEnd;
    String text;
    int64_t value = 0;
    int line = 1;
};

// Encodes one code point as one to four UTF-8 bytes. 8364 (0x20AC) takes the three-byte branch and
// gives E2 82 AC. The caller keeps cp at or below 0x10FFFF, which four bytes can hold.
void AppendUtf8(String& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Lexer {
public:
    Lexer(const String& text, const String& source) : s_(text), source_(source) {}

    // Returns the next token, or a tEnd token on this and any later call once the text is used up.
    // The line is taken after the blanks are skipped, so it is the one the token stands on.
    Token Next() {
        SkipBlanks();
        Token t;
        t.line = line_;
        if (i_ >= s_.size()) return t;
        const char c = s_[i_];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            t.type = Token::tIdent;
            // Dots are part of an identifier, so Font.Height arrives as one token and matches the
            // registry's dotted key.
            while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' || s_[i_] == '.'))
                t.text += s_[i_++];
            return t;
        }
        // A minus sign starts a number only when a digit or '$' follows directly; otherwise it
        // ends up as an unexpected character.
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '$' ||
            (c == '-' && i_ + 1 < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_ + 1])) || s_[i_ + 1] == '$'))) {
            t.type = Token::tInteger;
            bool negative = false;
            if (c == '-') negative = true, ++i_;
            int base = 10;
            if (i_ < s_.size() && s_[i_] == '$') base = 16, ++i_;
            const size_t start = i_;
            int64_t v = 0;
            while (i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
                const char d = s_[i_];
                // isxdigit also admits A to F, which must end a decimal number: 12A gives the
                // integer 12 and then the identifier A.
                if (base == 10 && !std::isdigit(static_cast<unsigned char>(d))) break;
                const int digit = std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : (std::toupper(d) - 'A' + 10);
                v = v * base + digit;
                // Checked after each digit, so v is at most 2^40 before the next multiplication
                // and v * 16 + 15 stays far inside int64_t.
                if (v > (int64_t{1} << 40)) Fail("Number too large");
                ++i_;
            }
            // Catches a '$' with no hexadecimal digit after it.
            if (i_ == start) Fail("Digits expected");
            t.value = negative ? -v : v;
            t.text = s_.substr(start, i_ - start);
            return t;
        }
        if (c == '\'' || c == '#') {
            t.type = Token::tString;
            // Quoted parts and # codes that touch form one string: 'a'#13'b' is three characters.
            // A blank between them ends the token, which is how the strings of a list are told
            // apart.
            while (i_ < s_.size() && (s_[i_] == '\'' || s_[i_] == '#')) {
                if (s_[i_] == '\'') {
                    ++i_;
                    for (;;) {
                        if (i_ >= s_.size() || s_[i_] == '\n') Fail("Unterminated string");
                        if (s_[i_] == '\'') {
                            // Two quotes in a row stand for one, so 'it''s' reads as it's; a
                            // single quote closes the part.
                            if (i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
                                t.text += '\'';
                                i_ += 2;
                                continue;
                            }
                            ++i_;
                            break;
                        }
                        // Bytes are copied unchanged, so UTF-8 text passes through as written.
                        t.text += s_[i_++];
                    }
                } else {
                    ++i_;
                    uint32_t cp = 0;
                    const size_t start = i_;
                    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
                        cp = cp * 10 + static_cast<uint32_t>(s_[i_++] - '0');
                        // Testing inside the loop also keeps cp * 10 within 32 bits, however many
                        // digits follow.
                        if (cp > 0x10FFFF) Fail("Character code out of range");
                    }
                    if (i_ == start) Fail("Character code expected after #");
                    AppendUtf8(t.text, cp);
                }
            }
            return t;
        }
        if (std::string_view("=:[](),<>+").find(c) != std::string_view::npos) {
            t.type = Token::tSymbol;
            t.text = String(1, c);
            ++i_;
            return t;
        }
        Fail(String("Unexpected character '") + c + "'");
    }

    [[noreturn]] void Fail(const String& problem) const { throw EReadError(source_, line_, problem); }

private:
    // The only place that advances line_. That suffices because no token contains a line break: a
    // string that meets one fails.
    void SkipBlanks() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') {
                ++line_;
                ++i_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else if (i_ == 0 && s_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                i_ += 3;  // byte order mark
            } else {
                break;
            }
        }
    }

    // Text and source are held by reference and must outlive the lexer.
    const String& s_;
    const String& source_;
    size_t i_ = 0;
    int line_ = 1;
};

// ---------------------------------------------------------------- parser

class Parser {
public:
    // Loads the first token, so parse methods can rely on tok_ holding the token they start with.
    // A bad first token therefore throws from the constructor.
    Parser(const String& text, TReader& reader, const String& source)
        : lex_(text, source), reader_(reader), source_(source) {
        Advance();
    }

    void ReadRoot(TComponent* root) {
        ReadObject(root, nullptr);
        if (tok_.type != Token::tEnd) Fail(tok_.line, "Text after the end of the description");
    }

    // Components made during the parse, in text order with a container ahead of its children; the
    // root is not among them. ReadComponentText goes through this list for the loaded hooks.
    std::vector<TComponent*> created;

private:
    [[noreturn]] void Fail(int line, const String& problem) const { throw EReadError(source_, line, problem); }

    void Advance() { tok_ = lex_.Next(); }

    // Objects and collections nest by recursion; a bound keeps the stack safe.
    static constexpr int kMaxDepth = 100;
    // Counts one level for its scope and gives it back on return or exception. The check precedes
    // the increment, so a refused level leaves the count balanced, as a constructor that throws
    // runs no destructor. Level 100 enters with depth_ at 99; level 101 finds 100 and fails.
    struct Nesting {
        Nesting(Parser& p, int line) : parser(p) {
            if (parser.depth_ >= kMaxDepth) parser.Fail(line, "Nested deeper than " + IntToStr(kMaxDepth) + " levels");
            ++parser.depth_;
        }
        ~Nesting() { --parser.depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        Parser& parser;
    };

    bool IsWord(const char* w) const { return tok_.type == Token::tIdent && SameText(tok_.text, w); }

    // Returns a copy because Advance overwrites tok_.
    Token ExpectIdent(const char* what) {
        if (tok_.type != Token::tIdent) Fail(tok_.line, String(what) + " expected");
        Token t = tok_;
        Advance();
        return t;
    }

    void ExpectSymbol(const char* sym) {
        if (tok_.type != Token::tSymbol || tok_.text != sym) Fail(tok_.line, String("'") + sym + "' expected");
        Advance();
    }

    // object Name: TClass ... end. `instance` is the root; otherwise the
    // object is created owned by the root and joined to `container`.
    void ReadObject(TComponent* instance, TComponent* container) {
        if (!IsWord("object")) Fail(tok_.line, "'object' expected");
        const int line = tok_.line;
        const Nesting nesting(*this, line);
        Advance();
        Token name = ExpectIdent("Component name");
        String className;
        if (tok_.type == Token::tSymbol && tok_.text == ":") {
            Advance();
            className = ExpectIdent("Class name").text;
        } else {
            // "object TClass": an unnamed component
            className = name.text;
            // The identifier read as a name was the class, so the name is emptied and SetName will
            // skip it.
            name.text.clear();
        }
        TClassRegistry& registry = TClassRegistry::Instance();
        if (instance) {
            // The root already exists, so its class is compared, not created. A description of an
            // ancestor class does not match.
            if (!SameText(className, instance->ClassName()))
                Fail(line, "The description is of class " + className + ", the form is a " + instance->ClassName());
            SetName(instance, name.text, line);
        } else {
            if (!registry.IsRegistered(className)) Fail(line, "Unknown class '" + className + "'");
            TComponent* root = reader_.Root();
            // The owner is the root at any depth, because fixups look names up with
            // root->FindComponent. Nesting is expressed separately, through the inserter of the
            // container.
            instance = registry.Create(className, root);
            created.push_back(instance);
            SetName(instance, name.text, line);
            // The child is named and joined to its container before its own properties are read,
            // so their setters already find it in place. A container class without an inserter
            // leaves it unjoined.
            if (container) {
                if (const TChildInserter* ins = registry.FindChildInserter(PropertyClass(container)))
                    (*ins)(container, instance);
            }
        }
        const String cls = instance->ClassName();
        // Lookup may fall back to a base class, while cls keeps the real name for messages.
        const String propertyClass = PropertyClass(instance);
        // Properties and nested objects may alternate and take effect in text order: a property
        // written after a child is set when that child has been read completely.
        for (;;) {
            if (tok_.type == Token::tEnd) Fail(tok_.line, "'end' expected");
            if (IsWord("end")) {
                Advance();
                return;
            }
            if (IsWord("object")) {
                ReadObject(nullptr, instance);
                continue;
            }
            Token prop = ExpectIdent("Property name");
            ExpectSymbol("=");
            // The value is parsed before the property is looked up, so a syntax error inside it is
            // reported ahead of an unknown property.
            TReaderValue v = ReadValue();
            if (SameText(prop.text, "Name")) Fail(prop.line, "The name is given after 'object'");
            const TPropertySetter* setter = registry.FindProperty(propertyClass, prop.text);
            if (!setter) Fail(prop.line, "Unknown property '" + prop.text + "' of " + cls);
            // An EReadError passes through untouched, since it already carries its own place; it
            // must be caught first because it derives from Exception. Other library exceptions
            // from a setter are turned into one with the property's line.
            try {
                (*setter)(instance, v, reader_);
            } catch (const EReadError&) {
                throw;
            } catch (const Exception& e) {
                Fail(prop.line, "Invalid value for '" + prop.text + "': " + e.Message());
            }
        }
    }

    // The registered class whose properties apply: a form class of the
    // program itself need not be registered and reads as a TForm.
    static String PropertyClass(TComponent* c) {
        TClassRegistry& r = TClassRegistry::Instance();
        if (!r.Lineage(c->ClassName()).empty()) return c->ClassName();
        // The tests run from the most specific class to the most general; in another order a form
        // would lose the properties registered for TForm.
        if (InheritsFrom<TForm>(c)) return "TForm";
        if (InheritsFrom<TWinControl>(c)) return "TWinControl";
        if (InheritsFrom<TControl>(c)) return "TControl";
        return "TComponent";
    }

    // An empty name leaves the component unnamed. A name that SetName rejects with an Exception is
    // reported at the line of the word 'object'.
    void SetName(TComponent* c, const String& name, int line) {
        if (name.empty()) return;
        try {
            c->SetName(name);
        } catch (const Exception& e) {
            Fail(line, e.Message());
        }
    }

    // Reads one value and leaves tok_ on the token behind it. It knows nothing of the property's
    // type: identifiers and set members stay text, and the setter checks them.
    TReaderValue ReadValue() {
        TReaderValue v;
        v.Line = tok_.line;
        switch (tok_.type) {
            case Token::tInteger:
                v.Kind = TReaderValue::vkInteger;
                v.Int = tok_.value;
                Advance();
                return v;
            case Token::tString:
                v.Kind = TReaderValue::vkString;
                v.Str = tok_.text;
                Advance();
                // 'a' + 'b' continues a long string
                while (tok_.type == Token::tSymbol && tok_.text == "+") {
                    Advance();
                    if (tok_.type != Token::tString) Fail(tok_.line, "String expected after '+'");
                    v.Str += tok_.text;
                    Advance();
                }
                return v;
            case Token::tIdent:
                v.Kind = TReaderValue::vkIdent;
                v.Str = tok_.text;
                Advance();
                return v;
            case Token::tSymbol:
                if (tok_.text == "[") {
                    v.Kind = TReaderValue::vkSet;
                    Advance();
                    // The empty set is handled here because the loop below demands a member first,
                    // which also rules out a comma before the closing bracket.
                    if (tok_.type == Token::tSymbol && tok_.text == "]") {
                        Advance();
                        return v;
                    }
                    for (;;) {
                        v.Items.push_back(ExpectIdent("Set member").text);
                        if (tok_.type == Token::tSymbol && tok_.text == ",") {
                            Advance();
                            continue;
                        }
                        ExpectSymbol("]");
                        return v;
                    }
                }
                if (tok_.text == "<") {
                    // Item values come from ReadValue again and may hold further collections, so
                    // collections share the depth bound with objects. Sets and lists do not
                    // recurse and are not counted.
                    const Nesting nesting(*this, tok_.line);
                    v.Kind = TReaderValue::vkCollection;
                    Advance();
                    while (!(tok_.type == Token::tSymbol && tok_.text == ">")) {
                        if (!IsWord("item")) Fail(tok_.line, "'item' or '>' expected");
                        Advance();
                        std::vector<TReaderValue::TProperty> props;
                        while (!IsWord("end")) {
                            if (tok_.type == Token::tEnd) Fail(tok_.line, "'end' expected");
                            Token prop = ExpectIdent("Property name");
                            ExpectSymbol("=");
                            props.push_back({prop.text, ReadValue(), prop.line});
                        }
                        Advance();
                        // An item without properties is kept as an empty list, so the number of
                        // items matches the text.
                        v.Collection.push_back(std::move(props));
                    }
                    Advance();
                    return v;
                }
                if (tok_.text == "(") {
                    v.Kind = TReaderValue::vkList;
                    Advance();
                    // List strings follow one another without a separator: ('SELECT *' 'FROM T')
                    // gives two items. The '+' that joins plain strings is not accepted here.
                    while (!(tok_.type == Token::tSymbol && tok_.text == ")")) {
                        if (tok_.type != Token::tString) Fail(tok_.line, "String or ')' expected");
                        v.Items.push_back(tok_.text);
                        Advance();
                    }
                    Advance();
                    return v;
                }
                break;
            case Token::tEnd:
                break;
        }
        // Reached at the end of the text or on a symbol that cannot start a value.
        Fail(tok_.line, "Value expected");
    }

    Lexer lex_;
    TReader& reader_;
    // Refers to the reader's source_, so the TReader must outlive the parser.
    const String& source_;
    Token tok_;
    int depth_ = 0;
};

}  // namespace

// The order is fixed: parse, then fixups, then the end of the tab order batch, then the loaded
// hooks. An exception at any stage leaves root as far filled as it was, since nothing here takes
// back earlier steps.
void ReadComponentText(TComponent* root, const String& text, const String& source) {
    TReader reader;
    reader.root_ = root;
    reader.source_ = source.empty() ? String(root->ClassName()) : source;
    Parser parser(text, reader, reader.source_);
    {
        // Each parent's tab order is put in order once, at the end.
        const detail::TabOrderBatch batch;
        parser.ReadRoot(root);
        // Runs when the components of the whole text exist, so a reference may name one written
        // further down. A fix must not queue another fixup, as growing the vector would upset this
        // loop.
        for (const TReader::Fixup& f : reader.fixups_) {
            const String& name = f.at.Str;
            // The root is compared by name separately because it is not one of the components it
            // owns.
            TComponent* target = SameText(name, root->Name()) ? root : root->FindComponent(name);
            if (!target) reader.Error(f.at, "Unknown component '" + name + "'");
            try {
                f.fix(target);
            } catch (const EReadError&) {
                throw;
            } catch (const Exception& e) {
                reader.Error(f.at, "Invalid reference '" + name + "': " + e.Message());
            }
        }
    }
    TClassRegistry& registry = TClassRegistry::Instance();
    // Hooks run with properties and references already set, and for created components only; the
    // root gets none here.
    for (TComponent* c : parser.created)
        if (const TLoadedHook* hook = registry.FindLoaded(c->ClassName())) (*hook)(c);
}

// ---------------------------------------------------------------- descriptions

constexpr qint64 kFormDescriptionLimit = 64LL * 1024 * 1024;

// Built on first use, so descriptions can be registered from static initialisers of other units.
static std::map<String, String>& Descriptions() {
    static std::map<String, String> d;
    return d;
}

// A second text for the same class replaces the first.
void RegisterFormDescription(const String& className, const String& text) { Descriptions()[UpperCase(className)] = text; }

// A registered text takes precedence over a resource. False means that no description was found; a
// resource that exists but cannot be used raises EReadError instead. In both cases text and source
// keep their old content.
bool FindFormDescription(const String& className, String& text, String& source) {
    auto it = Descriptions().find(UpperCase(className));
    if (it != Descriptions().end()) {
        text = it->second;
        source = className;
        return true;
    }
    // Without a Qt application object only registered texts are considered.
    if (!QCoreApplication::instance()) return false;
    // The class name goes into the path as spelled, whereas the lookup among registered texts
    // ignores case.
    const QString path = QStringLiteral(":/forms/") + detail::Q(className) + QStringLiteral(".form");
    const QFileInfo info(path);
    if (!info.exists()) return false;
    // Only a file of a sane size is read: never a folder, never gigabytes.
    if (!info.isFile()) throw EReadError(detail::S(path), 0, "not a regular file");
    if (info.size() > kFormDescriptionLimit)
        throw EReadError(detail::S(path), 0, "larger than 64 MB");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw EReadError(detail::S(path), 0, "cannot be read");
    // Asks for one byte more than the limit, 67108865 in all, so content that exceeds the reported
    // size is noticed rather than silently cut off.
    const QByteArray bytes = f.read(kFormDescriptionLimit + 1);
    if (bytes.size() > kFormDescriptionLimit)
        throw EReadError(detail::S(path), 0, "larger than 64 MB");
    text.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    source = className;
    return true;
}

}  // namespace classlib
