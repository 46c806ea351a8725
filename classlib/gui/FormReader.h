// FormReader: form descriptions, the text that says which components a form
// holds and how they are set, and the class registry that reads them.
//
//   object Form1: TForm1              // the form itself
//     Caption = 'Sheetcast Demo'      // strings: any Unicode text in UTF-8,
//     Left = 192                      //   '' for a quote, #13 for a character
//     Font.Height = -11               // nested properties by dotted name
//     Color = clBtnFace               // identifiers and enumerations
//     OnCreate = FormCreate           // handlers: published methods of the form
//     object Grid1: TStringGrid       // children, in creation order
//       Options = [goEditing, goColSizing]   // sets
//       PopupMenu = PopupMenu1        // references, resolved after loading
//     end
//     object DBGrid1: TDBGrid
//       Columns = <                   // collections: items of properties
//         item
//           FieldName = 'Name'
//         end>
//     end
//     object Query1: TADOQuery
//       SQL.Strings = ('SELECT *' 'FROM T')  // lists of strings
//       Prepared = True               // booleans
//     end
//   end
//
// - Every component is created owned by the form, in the order of the text;
//   a control nested in a control gets it as parent, an item nested in a menu
//   joins its items.
// - Bad input raises EReadError, whose message gives the line and names the
//   problem: an unknown class, property, handler or component, a value of the
//   wrong type or out of range, a name given twice, objects or collections
//   nested deeper than 100 levels.
// - `TClassRegistry` maps class names to factories and property setters; any
//   layer can add its classes (the gui layer registers its own and the data
//   components). Programs compile their descriptions in: `RegisterFormDescription`
//   or a Qt resource ":/forms/<ClassName>.form". Nothing is read from files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "classlib/core/Classes.h"
#include "classlib/gui/Sets.h"

namespace classlib {

class EReadError : public Exception {
public:
    EReadError(const String& source, int line, const String& problem);
    int Line() const { return line_; }
    const String& Problem() const { return problem_; }

private:
    int line_;
    String problem_;
};

// One property value as written in a description.
struct TReaderValue {
    enum TValueKind { vkInteger, vkString, vkIdent, vkSet, vkList, vkCollection };
    TValueKind Kind = vkInteger;
    int64_t Int = 0;
    String Str;                  // string text, or the identifier
    std::vector<String> Items;   // set members or list strings
    // A collection: < item Prop = value ... end ... >, one property list per item.
    struct TProperty;
    std::vector<std::vector<TProperty>> Collection;
    int Line = 0;

    const char* KindName() const;
};

struct TReaderValue::TProperty {
    String Name;
    TReaderValue Value;
    int Line = 0;
};

class TReader;

using TComponentFactory = std::function<TComponent*(TComponent* owner)>;
using TPropertySetter = std::function<void(TComponent* instance, const TReaderValue& value, TReader& reader)>;
// Joins a nested child to the object it is nested in (parent control, menu).
using TChildInserter = std::function<bool(TComponent* container, TComponent* child)>;
using TLoadedHook = std::function<void(TComponent* instance)>;

class TClassRegistry {
public:
    static TClassRegistry& Instance();

    void RegisterClass(const String& name, const String& parent, TComponentFactory factory);
    // A property of a class and its descendants; `name` may be dotted ("Font.Height").
    void RegisterProperty(const String& className, const String& name, TPropertySetter setter);
    void RegisterChildInserter(const String& className, TChildInserter inserter);
    void RegisterLoaded(const String& className, TLoadedHook hook);

    bool IsRegistered(const String& name) const;
    TComponent* Create(const String& name, TComponent* owner) const;
    // The setter for the class or its nearest ancestor; null when none.
    const TPropertySetter* FindProperty(const String& className, const String& name) const;
    const TChildInserter* FindChildInserter(const String& className) const;
    const TLoadedHook* FindLoaded(const String& className) const;
    // The registered ancestor chain of a class, itself first.
    std::vector<String> Lineage(const String& className) const;

private:
    TClassRegistry();
    struct ClassEntry {
        String name;
        String parent;
        TComponentFactory factory;
        std::map<String, TPropertySetter> properties;  // upper-case names
        TChildInserter inserter;
        TLoadedHook loaded;
    };
    const ClassEntry* Find(const String& name) const;
    ClassEntry& Entry(const String& name);
    std::map<String, ClassEntry> classes_;  // upper-case names
};

// Reads one description into `root`, an existing component of the class the
// description names. `source` names the description in error messages.
void ReadComponentText(TComponent* root, const String& text, const String& source = String());

// The description a program holds for a form class.
void RegisterFormDescription(const String& className, const String& text);
bool FindFormDescription(const String& className, String& text, String& source);

// The state of one read, for setters that need more than the value.
class TReader {
public:
    TComponent* Root() const { return root_; }
    // Raises EReadError at the value's line.
    [[noreturn]] void Error(const TReaderValue& at, const String& problem) const;
    // Runs `fix` with the component named `name` once the whole text is read.
    void AddFixup(const TReaderValue& at, std::function<void(TComponent*)> fix);

private:
    friend void ReadComponentText(TComponent*, const String&, const String&);
    struct Fixup {
        TReaderValue at;
        std::function<void(TComponent*)> fix;
    };
    TComponent* root_ = nullptr;
    String source_;
    std::vector<Fixup> fixups_;
};

// ------------------------------------------------------- typed registration

namespace reg {

void ExpectKind(TReader& r, const TReaderValue& v, TReaderValue::TValueKind kind, const char* what);
bool ToBool(TReader& r, const TReaderValue& v);
// An integer value that fits an int; raises EReadError on any other.
int ToInt(TReader& r, const TReaderValue& v);

template <typename C>
void Class(const String& parent) {
    TClassRegistry::Instance().RegisterClass(C::StaticClassName(), parent,
                                             [](TComponent* owner) -> TComponent* { return new C(owner); });
}

template <typename C, typename R>
void Int(const String& name, R (C::*set)(int)) {
    TClassRegistry::Instance().RegisterProperty(C::StaticClassName(), name,
                                                [set](TComponent* c, const TReaderValue& v, TReader& r) {
                                                    (static_cast<C*>(c)->*set)(ToInt(r, v));
                                                });
}

template <typename C, typename R>
void Str(const String& name, R (C::*set)(const String&)) {
    TClassRegistry::Instance().RegisterProperty(C::StaticClassName(), name,
                                                [set](TComponent* c, const TReaderValue& v, TReader& r) {
                                                    ExpectKind(r, v, TReaderValue::vkString, "a string");
                                                    (static_cast<C*>(c)->*set)(v.Str);
                                                });
}

template <typename C, typename R>
void Bool(const String& name, R (C::*set)(bool)) {
    TClassRegistry::Instance().RegisterProperty(C::StaticClassName(), name,
                                                [set](TComponent* c, const TReaderValue& v, TReader& r) {
                                                    (static_cast<C*>(c)->*set)(ToBool(r, v));
                                                });
}

template <typename E>
E EnumValue(TReader& r, const TReaderValue& v, const String& member, const std::vector<std::pair<String, E>>& table) {
    for (const auto& [n, e] : table)
        if (SameText(n, member)) return e;
    r.Error(v, "Unknown value '" + member + "'");
}

template <typename C, typename R, typename E>
void Enum(const String& name, R (C::*set)(E), std::vector<std::pair<String, E>> table) {
    TClassRegistry::Instance().RegisterProperty(
        C::StaticClassName(), name, [set, table](TComponent* c, const TReaderValue& v, TReader& r) {
            ExpectKind(r, v, TReaderValue::vkIdent, "an identifier");
            (static_cast<C*>(c)->*set)(EnumValue(r, v, v.Str, table));
        });
}

template <typename C, typename R, typename E>
void Set(const String& name, R (C::*set)(TSet<E>), std::vector<std::pair<String, E>> table) {
    TClassRegistry::Instance().RegisterProperty(
        C::StaticClassName(), name, [set, table](TComponent* c, const TReaderValue& v, TReader& r) {
            ExpectKind(r, v, TReaderValue::vkSet, "a set");
            TSet<E> s;
            for (const String& m : v.Items) s.Include(EnumValue(r, v, m, table));
            (static_cast<C*>(c)->*set)(s);
        });
}

// A reference to another component of the form, set once all are loaded.
template <typename C, typename T, typename R>
void Ref(const String& name, R (C::*set)(T*)) {
    TClassRegistry::Instance().RegisterProperty(
        C::StaticClassName(), name, [set, name](TComponent* c, const TReaderValue& v, TReader& r) {
            ExpectKind(r, v, TReaderValue::vkIdent, "a component name");
            r.AddFixup(v, [c, set, v, name, &r](TComponent* target) {
                T* t = dynamic_cast<T*>(target);
                if (!t) r.Error(v, "'" + v.Str + "' is a " + target->ClassName() + ", not a " + T::StaticClassName());
                (static_cast<C*>(c)->*set)(t);
            });
        });
}

// An event, set to the published method of that name of the form.
template <typename C, typename Sig>
void Event(const String& name, TMethod<Sig> C::*member) {
    TClassRegistry::Instance().RegisterProperty(
        C::StaticClassName(), name, [member, name](TComponent* c, const TReaderValue& v, TReader& r) {
            ExpectKind(r, v, TReaderValue::vkIdent, "a handler name");
            TMethodAny m = r.Root()->MethodAddress(v.Str);
            if (!m) r.Error(v, "Unknown handler '" + v.Str + "'");
            if (!m.template Is<Sig>()) r.Error(v, "Handler '" + v.Str + "' does not fit the event " + name);
            static_cast<C*>(c)->*member = m.template As<Sig>();
        });
}

// A list of strings: ('line 1' 'line 2'); one plain string is a one-line list.
template <typename C>
void Lines(const String& name, std::function<TStringList*(C*)> list) {
    TClassRegistry::Instance().RegisterProperty(
        C::StaticClassName(), name, [list](TComponent* c, const TReaderValue& v, TReader& r) {
            if (v.Kind != TReaderValue::vkList && v.Kind != TReaderValue::vkString)
                r.Error(v, String("Wrong value type: a list of strings expected, found ") + v.KindName());
            TStringList* l = list(static_cast<C*>(c));
            l->BeginUpdate();
            l->Clear();
            if (v.Kind == TReaderValue::vkString)
                l->Add(v.Str);
            else
                for (const String& s : v.Items) l->Add(s);
            l->EndUpdate();
        });
}

// A property accepted and not used (settings of the original platform that
// mean nothing here, such as PixelsPerInch).
void Ignored(const String& className, const String& name);

}  // namespace reg

}  // namespace classlib
