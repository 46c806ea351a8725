// Fields and the list of a dataset's fields: a field's value read from and
// written to its dataset's record buffer, as text and as typed values, and
// its display text. The record buffer itself is in DataSet.cpp.
#include "classlib/data/DB.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "classlib/data/DataBuffer.h"

namespace classlib {

using detail::Cell;
using detail::CellKind;

// ------------------------------------------------------------ number text

String detail::FloatText(double v) {
    // NaN and the infinities are answered first because std::to_chars writes them without an 'e',
    // and the split into mantissa and exponent below relies on finding one.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
    // The shortest digits that read back as v, then written out plainly.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    String sci(buf, r.ptr);
    size_t e = sci.find('e');
    String mantissa = sci.substr(0, e);
    int exponent = 0;
    // std::from_chars rejects a leading '+', so a plus sign after the 'e' is skipped while a minus
    // is left for it to read: "1.5e+03" gives 3 and "1.5e-03" gives -3.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    bool negative = !mantissa.empty() && mantissa[0] == '-';
    // Only the significant digits are kept, without sign or point; the exponent alone decides
    // where the point goes back in.
    String digits;
    for (char c : mantissa)
        if (c >= '0' && c <= '9') digits += c;
    String plain;
    if (exponent >= 0) {
        // With exponent 3 the integer part is 4 digits long, so 1.5e+03 has its digits "15" padded
        // to "1500"; 1.25e+01 has "125" cut after two digits to give "12.5".
        size_t intLen = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= intLen) plain = digits + String(intLen - digits.size(), '0');
        else plain = digits.substr(0, intLen) + "." + digits.substr(intLen);
    } else {
        // For 1.5e-03 two zeros go between the point and the digits, giving "0.0015".
        plain = "0." + String(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
    // Negative zero has no digit other than 0 and ends up as "-0", so its sign survives in the
    // text.
    if (negative && digits.find_first_not_of('0') != String::npos) plain = "-" + plain;
    else if (negative) plain = "-0";
    // The limit counts the sign and the point too. 1e19 takes exactly 20 characters and stays
    // plain; 1e20 would take 21, so it goes through the default std::to_chars, which picks the
    // shorter notation and gives "1e+20".
    if (plain.size() <= 20) return plain;
    r = std::to_chars(buf, buf + sizeof buf, v);  // shortest, with an exponent
    return String(buf, r.ptr);
}

namespace {

// Succeeds only if the whole text is one number that fits in 64 bits, so "", "+", " 5" and "12x"
// all fail. A failed call may still have changed out, as "12x" does, so callers must look at the
// result first.
bool ParseInt(const String& s, int64_t& out) {
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, out);
    return b != e && r.ec == std::errc() && r.ptr == e;
}

// Takes the whole text or fails, as ParseInt does. std::from_chars ignores the locale, so the
// decimal sign is always a point. It also accepts exponents and the words for NaN and infinity,
// which lets the output of FloatText be read back.
bool ParseFloat(const String& s, double& out) {
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, out);
    return b != e && r.ec == std::errc() && r.ptr == e;
}

// Leaves out untouched when the text is neither of the two words nor "1" or "0"; AsBoolean then
// tries the text as a number, while SetAsString rejects it.
bool ParseBool(const String& s, bool& out) {
    if (SameText(s, "True") || s == "1") return out = true, true;
    if (SameText(s, "False") || s == "0") return out = false, true;
    return false;
}

// A field whose type is ftUnknown is handled as text, so the setters below store numbers and
// booleans in it in written form.
bool IsTextType(TFieldType t) {
    return t == TFieldType::ftString || t == TFieldType::ftUnknown;
}

bool IsNumericType(TFieldType t) {
    return t == TFieldType::ftInteger || t == TFieldType::ftLargeint || t == TFieldType::ftFloat ||
           t == TFieldType::ftFMTBcd;
}

// Numbers with a pattern: '0' a digit, '#' a digit where needed, ',' groups of
// thousands, '.' the decimal point; text before and after the pattern is kept.
String FormatNumber(double value, const String& format) {
    // The pattern runs from the first to the last placeholder character: "$#,##0.00 USD" splits
    // into the prefix "$", the pattern "#,##0.00" and the suffix " USD". A format with no
    // placeholder at all is returned as it stands, without the number.
    size_t first = format.find_first_of("0#.,");
    if (first == String::npos) return format;
    size_t last = format.find_last_of("0#.,");
    String prefix = format.substr(0, first), suffix = format.substr(last + 1);
    String pattern = format.substr(first, last - first + 1);
    size_t dot = pattern.find('.');
    String intPart = pattern.substr(0, dot);
    String fracPart = dot == String::npos ? String() : pattern.substr(dot + 1);
    // One comma anywhere in the integer part turns grouping on; where it stands makes no
    // difference, since groups are always three digits.
    bool group = intPart.find(',') != String::npos;
    int minInt = static_cast<int>(std::count(intPart.begin(), intPart.end(), '0'));
    int maxFrac = static_cast<int>(std::count(fracPart.begin(), fracPart.end(), '0') +
                                   std::count(fracPart.begin(), fracPart.end(), '#'));
    // Decimals up to the last '0' are mandatory, including any '#' before it. "0.#0#" therefore
    // has at least 2 and at most 3 decimals, and 2.5 comes out as "2.50".
    size_t lastZero = fracPart.find_last_of('0');
    int minFrac = lastZero == String::npos
                      ? 0
                      : static_cast<int>(std::count(fracPart.begin(), fracPart.begin() + static_cast<long>(lastZero) + 1, '0') +
                                         std::count(fracPart.begin(), fracPart.begin() + static_cast<long>(lastZero) + 1, '#'));
    char buf[400];
    // Rounding to the most decimals allowed happens here, on the absolute value; the sign is
    // decided later from the rounded digits.
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, maxFrac);
    String digits(buf, r.ptr);
    String ip = digits, fp;
    if (size_t p = digits.find('.'); p != String::npos) ip = digits.substr(0, p), fp = digits.substr(p + 1);
    while (static_cast<int>(fp.size()) > minFrac && !fp.empty() && fp.back() == '0') fp.pop_back();
    // A pattern with no '0' before the point drops a lone integer zero, so 0.5 with "#.00" becomes
    // ".50".
    if (ip == "0" && minInt == 0) ip.clear();
    while (static_cast<int>(ip.size()) < minInt) ip.insert(ip.begin(), '0');
    // Commas go in from the right so that the positions still to come stay valid: "1234567"
    // becomes "1234,567", then "1,234,567". Zero padding is already done by now, so 12 with
    // "0,000" gives "0,012".
    if (group)
        for (int i = static_cast<int>(ip.size()) - 3; i > 0; i -= 3) ip.insert(static_cast<size_t>(i), ",");
    // The minus is kept only if a nonzero digit is left after rounding: -0.004 with "0.00" shows
    // "0.00", not "-0.00".
    bool negative = std::signbit(value) && (ip.find_first_not_of("0,") != String::npos ||
                                            fp.find_first_not_of('0') != String::npos);
    String number = ip + (fp.empty() ? String() : "." + fp);
    // Zero with the pattern "#" has lost all its digits by this point and still has to show
    // something.
    if (number.empty()) number = "0";
    // The minus goes before the prefix, so -5 with "$0.00" reads "-$5.00".
    return (negative ? "-" : "") + prefix + number + suffix;
}

}  // namespace

// ------------------------------------------------------------------- TField

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

// Takes the field out of its dataset's list, which would otherwise keep a pointer to a destroyed
// object.
TField::~TField() {
    if (TDataSet* ds = dataSet_.get()) ds->RemoveField(this);
}

// Name, kind and data type can change only while the dataset is closed or absent; these three
// setters throw before touching anything. The message quotes the name the field still has.
void TField::SetFieldName(const String& name) {
    if (dataSet_ && dataSet_->Active()) throw EDatabaseError("Cannot rename field '" + fieldName_ + "' of an open dataset");
    fieldName_ = name;
}

void TField::SetFieldKind(TFieldKind kind) {
    if (dataSet_ && dataSet_->Active()) throw EDatabaseError("Cannot change field '" + fieldName_ + "' of an open dataset");
    kind_ = kind;
}

void TField::SetDataType(TFieldType type) {
    if (dataSet_ && dataSet_->Active()) throw EDatabaseError("Cannot change field '" + fieldName_ + "' of an open dataset");
    dataType_ = type;
}

// Setting the same value again raises no event, and a closed dataset is not notified either.
void TField::SetVisible(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    if (TDataSet* ds = dataSet_.get(); ds && ds->Active()) ds->DataEvent(TDataSet::Event::DataSetChanged);
}

TAlignment TField::Alignment() const {
    if (alignmentSet_) return alignment_;
    return IsNumericType(dataType_) ? taRightJustify : taLeftJustify;
}

// From here on the explicit alignment wins over the default by type, even if both are equal or the
// data type changes later.
void TField::SetAlignment(TAlignment alignment) {
    alignment_ = alignment;
    alignmentSet_ = true;
    if (TDataSet* ds = dataSet_.get(); ds && ds->Active()) ds->DataEvent(TDataSet::Event::DataSetChanged);
}

// A stored width of zero or less means "not set" and gives way to a default chosen by data type.
int TField::DisplayWidth() const {
    if (displayWidth_ > 0) return displayWidth_;
    switch (dataType_) {
    case TFieldType::ftInteger: return 10;
    case TFieldType::ftLargeint: return 15;
    case TFieldType::ftFloat: case TFieldType::ftFMTBcd: return 12;
    case TFieldType::ftBoolean: return 5;
    case TFieldType::ftDate: case TFieldType::ftTime: return 10;
    case TFieldType::ftDateTime: return 19;
    default: return 20;
    }
}

TDataSet* TField::DataSet() const { return dataSet_.get(); }

// Both open checks come before the first change, so a refused move leaves the field in its old
// dataset. Passing null only detaches the field, and passing the present dataset does nothing,
// which avoids adding it twice.
void TField::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_.get()) return;
    if (dataSet && dataSet->Active()) throw EDatabaseError("Cannot add field '" + fieldName_ + "' to an open dataset");
    if (TDataSet* old = dataSet_.get()) {
        if (old->Active()) throw EDatabaseError("Cannot remove field '" + fieldName_ + "' from an open dataset");
        old->RemoveField(this);
    }
    dataSet_ = dataSet;
    if (dataSet) dataSet->AddField(this);
}

// slot_ indexes the buffer's columns and is used only for a data field of an open dataset;
// otherwise, or with a negative slot, the answer is empty.
String TField::OriginTable() const {
    TDataSet* d = dataSet_.get();
    if (!d || !d->Active() || kind_ != TFieldKind::fkData || slot_ < 0) return String();
    return d->buffer_->columns[static_cast<size_t>(slot_)].table;
}

String TField::OriginColumn() const {
    TDataSet* d = dataSet_.get();
    if (!d || !d->Active() || kind_ != TFieldKind::fkData || slot_ < 0) return String();
    return d->buffer_->columns[static_cast<size_t>(slot_)].origin;
}

int TField::Index() const { return dataSet_ ? dataSet_->fields_.IndexOf(this) : -1; }

TDataSet* TField::LookupDataSet() const { return lookupDataSet_.get(); }
void TField::SetLookupDataSet(TDataSet* dataSet) { lookupDataSet_ = dataSet; }

// A field without an open dataset counts as null. A lookup field is judged by its looked-up text
// instead of a cell, so empty text means null.
bool TField::IsNull() const {
    TDataSet* ds = dataSet_.get();
    if (!ds || !ds->Active()) return true;
    if (kind_ == TFieldKind::fkLookup) return ds->LookupText(this, -1).empty();
    const Cell* c = ds->CellOf(this, -1);
    return !c || c->IsNull();
}

String TField::AsString() const {
    TDataSet* ds = dataSet_.get();
    if (!ds || !ds->Active()) return String();
    return ds->FieldText(this, -1, false);
}

String TField::DisplayText() const {
    TDataSet* ds = dataSet_.get();
    if (!ds || !ds->Active()) return String();
    return ds->FieldText(this, -1, true);
}

// Text that is empty or does not parse as a number comes back unchanged, so a display format never
// causes an error here.
String TField::FormatDisplay(const String& text) const {
    if (displayFormat_.empty() || text.empty() || !IsNumericType(dataType_)) return text;
    double v;
    if (!ParseFloat(text, v)) return text;
    return FormatNumber(v, displayFormat_);
}

// Reads number and boolean cells directly; lookup fields and the remaining cell kinds go through
// AsString and must parse as a whole integer. Null and empty text, including that of a closed
// dataset, give 0.
int64_t TField::AsLargeInt() const {
    TDataSet* ds = dataSet_.get();
    const Cell* c = ds && ds->Active() && kind_ != TFieldKind::fkLookup ? ds->CellOf(this, -1) : nullptr;
    if (c) {
        switch (c->kind) {
        case CellKind::Null: return 0;
        case CellKind::Int: return c->Int();
        // Rounds to the nearest integer with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
        // Text is stricter, as "2.5" throws further down.
        case CellKind::Float: return static_cast<int64_t>(std::llround(c->Float()));
        case CellKind::Bool: return static_cast<int64_t>(c->bits);
        default: break;
        }
    }
    String s = AsString();
    if (s.empty()) return 0;
    int64_t v;
    if (ParseInt(s, v)) return v;
    throw EConvertError("'" + s + "' is not a valid integer value of field '" + fieldName_ + "'");
}

int TField::AsInteger() const { return static_cast<int>(AsLargeInt()); }

double TField::AsFloat() const {
    TDataSet* ds = dataSet_.get();
    const Cell* c = ds && ds->Active() && kind_ != TFieldKind::fkLookup ? ds->CellOf(this, -1) : nullptr;
    if (c) {
        switch (c->kind) {
        case CellKind::Null: return 0;
        case CellKind::Int: return static_cast<double>(c->Int());
        case CellKind::Float: return c->Float();
        case CellKind::Bool: return static_cast<double>(c->bits);
        default: break;
        }
    }
    String s = AsString();
    if (s.empty()) return 0;
    double v;
    if (ParseFloat(s, v)) return v;
    throw EConvertError("'" + s + "' is not a valid floating point value of field '" + fieldName_ + "'");
}

// Works from the text, whatever the cell kind. Empty text is false, and a number other than 0 or 1
// falls through to the float test, so "2" is true and "0.0" is false.
bool TField::AsBoolean() const {
    String s = AsString();
    if (s.empty()) return false;
    bool b;
    if (ParseBool(s, b)) return b;
    double d;
    if (ParseFloat(s, d)) return d != 0;
    throw EConvertError("'" + s + "' is not a valid boolean value of field '" + fieldName_ + "'");
}

void TField::SetAsString(const String& text) {
    TDataSet* ds = dataSet_.get();
    if (!ds) throw EDatabaseError("Field '" + fieldName_ + "' has no dataset");
    // Empty text clears a field of any other type, blobs included, but for a text field it is
    // stored as a value of its own.
    if (text.empty() && !IsTextType(dataType_)) return Clear();
    switch (dataType_) {
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint: {
        int64_t v;
        if (!ParseInt(text, v))
            throw EConvertError("'" + text + "' is not a valid integer value for field '" + fieldName_ + "'");
        return SetAsLargeInt(v);
    }
    case TFieldType::ftFloat: {
        double v;
        if (!ParseFloat(text, v))
            throw EConvertError("'" + text + "' is not a valid floating point value for field '" + fieldName_ + "'");
        return SetAsFloat(v);
    }
    case TFieldType::ftBoolean: {
        bool v;
        if (!ParseBool(text, v))
            throw EConvertError("'" + text + "' is not a valid boolean value for field '" + fieldName_ + "'");
        return SetAsBoolean(v);
    }
    // The parse is only a check and v is dropped; the text itself is stored, so "1.10" is not
    // reduced to the digits of a double.
    case TFieldType::ftFMTBcd: {
        double v;
        if (!ParseFloat(text, v))
            throw EConvertError("'" + text + "' is not a valid number for field '" + fieldName_ + "'");
        break;
    }
    default: break;
    }
    // Reached by text, ftFMTBcd, blob and date or time fields, the last of these without any
    // parsing here. The flag tells StoreText that the field is a blob.
    ds->SetFieldCell(this, ds->StoreText(text, dataType_ == TFieldType::ftBlob));
}

// The field's type decides the stored form: float fields go on to SetAsFloat, text and ftFMTBcd
// fields get the decimal text, and the rest get an integer cell.
void TField::SetAsLargeInt(int64_t value) {
    TDataSet* ds = dataSet_.get();
    if (!ds) throw EDatabaseError("Field '" + fieldName_ + "' has no dataset");
    if (dataType_ == TFieldType::ftFloat) return SetAsFloat(static_cast<double>(value));
    if (IsTextType(dataType_) || dataType_ == TFieldType::ftFMTBcd)
        return ds->SetFieldCell(this, ds->StoreText(IntToStr(value), false));
    ds->SetFieldCell(this, Cell::OfInt(value));
}

void TField::SetAsFloat(double value) {
    TDataSet* ds = dataSet_.get();
    if (!ds) throw EDatabaseError("Field '" + fieldName_ + "' has no dataset");
    if (dataType_ == TFieldType::ftInteger || dataType_ == TFieldType::ftLargeint) {
        // A fraction is refused, not rounded as it is when reading. NaN fails the first test
        // because it never equals itself, infinity fails the second, and 9.2e18 lies just below
        // the 64-bit limit, so the cast that follows cannot overflow.
        if (value != std::trunc(value) || std::fabs(value) > 9.2e18)
            throw EConvertError(detail::FloatText(value) + " is not a valid integer value for field '" + fieldName_ + "'");
        return ds->SetFieldCell(this, Cell::OfInt(static_cast<int64_t>(value)));
    }
    if (IsTextType(dataType_) || dataType_ == TFieldType::ftFMTBcd)
        return ds->SetFieldCell(this, ds->StoreText(detail::FloatText(value), false));
    ds->SetFieldCell(this, Cell::OfFloat(value));
}

void TField::SetAsBoolean(bool value) {
    TDataSet* ds = dataSet_.get();
    if (!ds) throw EDatabaseError("Field '" + fieldName_ + "' has no dataset");
    // Text fields get one of the two words that ParseBool accepts, so AsBoolean can read the value
    // back.
    if (IsTextType(dataType_)) return ds->SetFieldCell(this, ds->StoreText(value ? "True" : "False", false));
    ds->SetFieldCell(this, Cell::OfBool(value));
}

void TField::Clear() {
    TDataSet* ds = dataSet_.get();
    if (!ds) throw EDatabaseError("Field '" + fieldName_ + "' has no dataset");
    ds->SetFieldCell(this, Cell());
}

// ------------------------------------------------------------------ TFields

TField* TFields::Fields(int index) const {
    if (index < 0 || index >= Count())
        throw EDatabaseError("Field index " + IntToStr(index) + " out of range (" + IntToStr(Count()) + " fields)");
    return list_[static_cast<size_t>(index)];
}

// Searches in list order, so the first match wins if two fields share a name. A missing field
// gives null here, whereas FieldByName throws.
TField* TFields::FindField(const String& name) const {
    for (TField* f : list_)
        if (SameText(f->FieldName(), name)) return f;
    return nullptr;
}

TField* TFields::FieldByName(const String& name) const {
    if (TField* f = FindField(name)) return f;
    // The message names the dataset, or its class if it has no name, or plain "dataset" if the
    // list belongs to none.
    String owner = dataSet_ ? (dataSet_->Name().empty() ? String(dataSet_->ClassName()) : dataSet_->Name()) : "dataset";
    throw EDatabaseError(owner + ": Field '" + name + "' not found");
}

// Compares pointers, not names, and gives -1 for a field outside the list; TField::Index relies on
// this.
int TFields::IndexOf(const TField* field) const {
    auto it = std::find(list_.begin(), list_.end(), field);
    return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}


}  // namespace classlib
