// Datasets, fields, data sources and links. The engine-neutral part: the
// record buffer, the cursor, the edit states and the notifications. The SQL
// work is in SqlEngine.cpp, reached through the Internal* hooks.
#include "classlib/data/DB.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unistd.h>

#include "classlib/data/DataBuffer.h"

namespace classlib {

using detail::Cell;
using detail::CellKind;

// ------------------------------------------------------------ number text

String detail::FloatText(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
    // The shortest digits that read back as v, then written out plainly.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    String sci(buf, r.ptr);
    size_t e = sci.find('e');
    String mantissa = sci.substr(0, e);
    int exponent = 0;
    // from_chars takes no leading '+', so it is skipped: "1.5e+02" is read from "02", while
    // "1.5e-02" is read from "-02".
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    bool negative = !mantissa.empty() && mantissa[0] == '-';
    String digits;
    for (char c : mantissa)
        if (c >= '0' && c <= '9') digits += c;
    String plain;
    // The digits are set around the point by the exponent. 1234.5 is 1.2345e+03, so four digits go
    // before the point; 0.00012 is 1.2e-04, so three zeros follow "0." before the digits 12.
    if (exponent >= 0) {
        size_t intLen = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= intLen) plain = digits + String(intLen - digits.size(), '0');
        else plain = digits.substr(0, intLen) + "." + digits.substr(intLen);
    } else {
        plain = "0." + String(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
    // The sign was lost when the digits were collected; negative zero keeps its own as "-0".
    if (negative && digits.find_first_not_of('0') != String::npos) plain = "-" + plain;
    else if (negative) plain = "-0";
    // Up to 20 characters stay plain: 1e19 is written with all its 20 digits, 1e20 would need 21
    // and becomes "1e+20".
    if (plain.size() <= 20) return plain;
    r = std::to_chars(buf, buf + sizeof buf, v);  // shortest, with an exponent
    return String(buf, r.ptr);
}

namespace {

// The whole text must be one number in the range of int64_t: blanks, trailing characters, an empty
// text and an overflow all give false.
bool ParseInt(const String& s, int64_t& out) {
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, out);
    return b != e && r.ec == std::errc() && r.ptr == e;
}

// Does not depend on the locale, so the decimal point is '.' everywhere. Exponents are accepted,
// which lets text written by FloatText be read back.
bool ParseFloat(const String& s, double& out) {
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, out);
    return b != e && r.ec == std::errc() && r.ptr == e;
}

bool ParseBool(const String& s, bool& out) {
    if (SameText(s, "True") || s == "1") return out = true, true;
    if (SameText(s, "False") || s == "0") return out = false, true;
    return false;
}

// A field of unknown type counts as text, so an empty string set to it stays an empty text and
// does not become null.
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
    size_t first = format.find_first_of("0#.,");
    // A format without pattern characters is shown as it stands, in place of the number.
    if (first == String::npos) return format;
    size_t last = format.find_last_of("0#.,");
    String prefix = format.substr(0, first), suffix = format.substr(last + 1);
    String pattern = format.substr(first, last - first + 1);
    size_t dot = pattern.find('.');
    String intPart = pattern.substr(0, dot);
    String fracPart = dot == String::npos ? String() : pattern.substr(dot + 1);
    bool group = intPart.find(',') != String::npos;
    // The '0's before the point give the least number of integer digits, and all places after it
    // the most decimals. "#,##0.0#" asks for at least 1 integer digit, grouping, and 1 to 2
    // decimals, so 1234.5 is first written as "1234.50" and ends as "1,234.5".
    int minInt = static_cast<int>(std::count(intPart.begin(), intPart.end(), '0'));
    int maxFrac = static_cast<int>(std::count(fracPart.begin(), fracPart.end(), '0') +
                                   std::count(fracPart.begin(), fracPart.end(), '#'));
    // Decimals are fixed up to the last '0' of the fraction, with any '#' before it counted too:
    // ".#0" keeps two decimals, ".0#" keeps one.
    size_t lastZero = fracPart.find_last_of('0');
    int minFrac = lastZero == String::npos
                      ? 0
                      : static_cast<int>(std::count(fracPart.begin(), fracPart.begin() + static_cast<long>(lastZero) + 1, '0') +
                                         std::count(fracPart.begin(), fracPart.begin() + static_cast<long>(lastZero) + 1, '#'));
    // The largest double has 309 digits before the point, which leaves room for the point and 90
    // decimals.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, maxFrac);
    String digits(buf, r.ptr);
    String ip = digits, fp;
    if (size_t p = digits.find('.'); p != String::npos) ip = digits.substr(0, p), fp = digits.substr(p + 1);
    while (static_cast<int>(fp.size()) > minFrac && !fp.empty() && fp.back() == '0') fp.pop_back();
    // Without a '0' before the point a zero integer part disappears: 0.5 with "#.0" gives ".5".
    if (ip == "0" && minInt == 0) ip.clear();
    while (static_cast<int>(ip.size()) < minInt) ip.insert(ip.begin(), '0');
    // Works from the right, so that the commas already set do not shift the places still to come:
    // 1234567 becomes 1234,567 and then 1,234,567.
    if (group)
        for (int i = static_cast<int>(ip.size()) - 3; i > 0; i -= 3) ip.insert(static_cast<size_t>(i), ",");
    // The sign is judged on the rounded digits, so -0.004 with "0.00" gives "0.00" and not
    // "-0.00".
    bool negative = std::signbit(value) && (ip.find_first_not_of("0,") != String::npos ||
                                            fp.find_first_not_of('0') != String::npos);
    String number = ip + (fp.empty() ? String() : "." + fp);
    // The pattern "#" removes all digits of a zero; a single 0 is shown then.
    if (number.empty()) number = "0";
    // The sign goes before the prefix: -5 with "$0.00" gives "-$5.00".
    return (negative ? "-" : "") + prefix + number + suffix;
}

// Numbers the datasets for their bookmarks. An address would not do, since a new dataset may get
// that of a destroyed one.
std::atomic<uint64_t> g_serial{0};

// Records read from the engine at a time, at least.
constexpr int kFetchBatch = 256;

// Guards g_dataDirectory, which may be set and read from different threads.
std::mutex g_dirMutex;
String g_dataDirectory;

String ProgramDirectory() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    // readlink writes no terminating zero, so the length it returns ends the text.
    String p(path, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return slash == String::npos ? String(".") : p.substr(0, slash);
}

bool HasAliasFile(const String& dir) { return access((dir + "/aliases.conf").c_str(), F_OK) == 0; }

}  // namespace

// The first that applies wins: the directory set by SetDataDirectory, the environment variable,
// then the first of two places beside the program that holds aliases.conf. When neither does, the
// share path is returned all the same, so the result may name a directory that does not exist.
String DataDirectory() {
    {
        std::lock_guard<std::mutex> lock(g_dirMutex);
        if (!g_dataDirectory.empty()) return g_dataDirectory;
    }
    // The environment is read, never written, by this program.
    if (const char* env = std::getenv("SHEETCAST_DATA_DIR"); env && *env) return env;  // NOLINT(concurrency-mt-unsafe)
    String dir = ProgramDirectory();
    for (const char* rel : {"/../share/sheetcast", "/../data"})
        if (HasAliasFile(dir + rel)) return dir + rel;
    return dir + "/../share/sheetcast";
}

// Setting an empty directory takes the override away, and DataDirectory searches again.
void SetDataDirectory(const String& directory) {
    std::lock_guard<std::mutex> lock(g_dirMutex);
    g_dataDirectory = directory;
}

// ------------------------------------------------------------------- TField

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

// A field may be deleted before its dataset; it leaves the dataset's list so that no dangling
// pointer stays there.
TField::~TField() {
    if (TDataSet* ds = dataSet_.get()) ds->RemoveField(this);
}

void TField::SetFieldName(const String& name) {
    // Names, kinds and types are matched to the result's columns once, in BindFields. A change
    // while the dataset is open would leave the field on a column it no longer fits.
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

void TField::SetVisible(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    // Visibility takes no part in the binding, so it may change while open; the linked controls
    // are told to lay out again.
    if (TDataSet* ds = dataSet_.get(); ds && ds->Active()) ds->DataEvent(TDataSet::Event::DataSetChanged);
}

int TField::DisplayWidth() const {
    // A width that was set wins; otherwise the type decides, as with 19 for the characters of
    // "2024-01-31 12:00:00".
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

void TField::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_.get()) return;
    if (dataSet && dataSet->Active()) throw EDatabaseError("Cannot add field '" + fieldName_ + "' to an open dataset");
    // The field leaves the old dataset before it joins the new one, so it is not listed in two at
    // once. Both checks for an open dataset come before any change, so a refusal leaves everything
    // as it was.
    if (TDataSet* old = dataSet_.get()) {
        if (old->Active()) throw EDatabaseError("Cannot remove field '" + fieldName_ + "' from an open dataset");
        old->RemoveField(this);
    }
    dataSet_ = dataSet;
    if (dataSet) dataSet->AddField(this);
}

String TField::OriginTable() const {
    TDataSet* d = dataSet_.get();
    // The slot counts result columns for data fields, but calculated cells for calculated fields,
    // so other kinds must not index the columns with it.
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

bool TField::IsNull() const {
    TDataSet* ds = dataSet_.get();
    if (!ds || !ds->Active()) return true;
    // A lookup field has no cell of its own. It counts as null when its text is empty, whether the
    // key has no match or the matching record holds nothing.
    if (kind_ == TFieldKind::fkLookup) return ds->LookupText(this, -1).empty();
    const Cell* c = ds->CellOf(this, -1);
    return !c || c->IsNull();
}

String TField::AsString() const {
    TDataSet* ds = dataSet_.get();
    if (!ds || !ds->Active()) return String();
    // Record -1 stands for the current one; CellOf turns it into the edited row or the record
    // being calculated when one of those applies.
    return ds->FieldText(this, -1, false);
}

String TField::DisplayText() const {
    TDataSet* ds = dataSet_.get();
    if (!ds || !ds->Active()) return String();
    return ds->FieldText(this, -1, true);
}

String TField::FormatDisplay(const String& text) const {
    if (displayFormat_.empty() || text.empty() || !IsNumericType(dataType_)) return text;
    double v;
    // Text that is not a number is shown unformatted instead of raising, since this runs while
    // controls paint.
    if (!ParseFloat(text, v)) return text;
    return FormatNumber(v, displayFormat_);
}

int64_t TField::AsLargeInt() const {
    TDataSet* ds = dataSet_.get();
    // Numeric cells are read directly, without a detour through text. Lookup fields have no cell
    // and go by their text below.
    const Cell* c = ds && ds->Active() && kind_ != TFieldKind::fkLookup ? ds->CellOf(this, -1) : nullptr;
    if (c) {
        switch (c->kind) {
        case CellKind::Null: return 0;
        case CellKind::Int: return c->Int();
        // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
        case CellKind::Float: return static_cast<int64_t>(std::llround(c->Float()));
        case CellKind::Bool: return static_cast<int64_t>(c->bits);
        default: break;
        }
    }
    // Reached by text and blob cells, by lookups and by a closed dataset. The latter has empty
    // text and so gives 0, like a null.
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

// Works on the text, so each cell kind follows one rule: empty is false, then True, False, 1 or 0,
// then any other number is true unless it is zero. Other text raises.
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
    // Emptying a number, boolean, date or blob field makes it null; in a text field the empty
    // string is kept as a value of its own.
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
    case TFieldType::ftFMTBcd: {
        double v;
        // The number is parsed just to check it. The typed text itself is stored below, because a
        // double holds about 17 digits and would round a longer decimal.
        if (!ParseFloat(text, v))
            throw EConvertError("'" + text + "' is not a valid number for field '" + fieldName_ + "'");
        break;
    }
    default: break;
    }
    // Text, dates, times, blobs and checked decimals are stored as typed; no check of a date's
    // form is made here.
    ds->SetFieldCell(this, ds->StoreText(text, dataType_ == TFieldType::ftBlob));
}

void TField::SetAsLargeInt(int64_t value) {
    TDataSet* ds = dataSet_.get();
    if (!ds) throw EDatabaseError("Field '" + fieldName_ + "' has no dataset");
    // The cell takes the kind that fits the field's type, not that of the setter, so a record read
    // back from the buffer looks the same whichever setter was used.
    if (dataType_ == TFieldType::ftFloat) return SetAsFloat(static_cast<double>(value));
    if (IsTextType(dataType_) || dataType_ == TFieldType::ftFMTBcd)
        return ds->SetFieldCell(this, ds->StoreText(IntToStr(value), false));
    ds->SetFieldCell(this, Cell::OfInt(value));
}

void TField::SetAsFloat(double value) {
    TDataSet* ds = dataSet_.get();
    if (!ds) throw EDatabaseError("Field '" + fieldName_ + "' has no dataset");
    if (dataType_ == TFieldType::ftInteger || dataType_ == TFieldType::ftLargeint) {
        // NaN differs from its own trunc and is refused along with fractions. The bound lies just
        // below 2^63, about 9.223e18, so the cast to int64_t stays in range.
        if (value != std::trunc(value) || std::fabs(value) > 9.2e18)
            throw EConvertError(detail::FloatText(value) + " is not a valid integer value for field '" + fieldName_ + "'");
        return ds->SetFieldCell(this, Cell::OfInt(static_cast<int64_t>(value)));
    }
    // FloatText gives the shortest digits that read back as the same double, so storing the value
    // as text loses nothing.
    if (IsTextType(dataType_) || dataType_ == TFieldType::ftFMTBcd)
        return ds->SetFieldCell(this, ds->StoreText(detail::FloatText(value), false));
    ds->SetFieldCell(this, Cell::OfFloat(value));
}

void TField::SetAsBoolean(bool value) {
    TDataSet* ds = dataSet_.get();
    if (!ds) throw EDatabaseError("Field '" + fieldName_ + "' has no dataset");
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

TField* TFields::FindField(const String& name) const {
    // The first match wins, with case ignored. Where a result has two columns of one name, the
    // second can be reached by its index alone.
    for (TField* f : list_)
        if (SameText(f->FieldName(), name)) return f;
    return nullptr;
}

// For names that must exist; FindField gives null where a missing field is an ordinary case.
TField* TFields::FieldByName(const String& name) const {
    if (TField* f = FindField(name)) return f;
    String owner = dataSet_ ? (dataSet_->Name().empty() ? String(dataSet_->ClassName()) : dataSet_->Name()) : "dataset";
    throw EDatabaseError(owner + ": Field '" + name + "' not found");
}

int TFields::IndexOf(const TField* field) const {
    auto it = std::find(list_.begin(), list_.end(), field);
    return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

// ----------------------------------------------------------------- TDataSet

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner), buffer_(std::make_unique<Buffer>()), serial_(++g_serial) {
    fields_.dataSet_ = this;
}

TDataSet::~TDataSet() {
    // Derived destructors close with their engine; this only drops the state.
    if (Active()) {
        state_ = TDataSetState::dsInactive;
        buffer_->Clear();
        current_ = -1;
        for (size_t i = 0; i < sources_.size(); ++i) sources_[i]->UpdateLinksActive();
    }
    // Sources and fields may outlive the dataset. Clearing their pointers keeps their destructors
    // from editing lists that are gone.
    for (TDataSource* s : sources_) s->dataSet_ = nullptr;
    sources_.clear();
    // Fields owned elsewhere forget us; our own go with DestroyComponents.
    for (TField* f : std::vector<TField*>(fields_.list_)) f->dataSet_ = nullptr;
    fields_.list_.clear();
}

// Raises in every case, so callers go on below it without a return.
void TDataSet::DatabaseError(const String& message) const {
    throw EDatabaseError((Name().empty() ? String(ClassName()) : Name()) + ": " + message);
}

// The defaults describe a dataset without an engine: it cannot be opened or changed. An engine's
// class overrides these hooks.
void TDataSet::InternalOpen() { DatabaseError("this dataset has no data of its own"); }
void TDataSet::InternalClose() {}
void TDataSet::InternalPost(bool) { DatabaseError("cannot post: the dataset is read-only"); }
void TDataSet::InternalDelete() { DatabaseError("cannot delete: the dataset is read-only"); }
String TDataSet::ReadOnlyReason() const { return "the dataset is read-only"; }

String TDataSet::QuoteIdentifier(const String& name) const {
    String out = "\"";
    for (char c : name) out += c == '"' ? String("\"\"") : String(1, c);
    return out + "\"";
}

void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

// A reason that is empty means that the dataset may be modified; CheckCanModify puts the same text
// into its message.
bool TDataSet::CanModify() const { return Active() && ReadOnlyReason().empty(); }

void TDataSet::CheckCanModify() const {
    String reason = ReadOnlyReason();
    if (!reason.empty()) DatabaseError("Cannot modify a read-only dataset: " + reason);
}

void TDataSet::SetActive(bool active) {
    if (active) Open();
    else Close();
}

// Opens in steps that are all undone on failure: the engine gives the columns, the fields are
// bound to them, and the first record is read. The dataset turns active after these, so nobody
// sees it half open and a failing first read fails the Open.
void TDataSet::Open() {
    if (Active()) return;
    // A record id means something within one opening. Bookmarks carry this number, and after a
    // reopening they are found by their key values.
    ++opening_;
    buffer_->Clear();
    try {
        InternalOpen();
        BindFields();
        Fetch(1);
    } catch (...) {
        buffer_->source.reset();  // the statement goes before its connection
        // An error while cleaning up is swallowed, so that the caller gets the one that made the
        // Open fail.
        try {
            InternalClose();
        } catch (...) {
        }
        FreeDefaultFields();
        buffer_->Clear();
        throw;
    }
    state_ = TDataSetState::dsBrowse;
    current_ = buffer_->Rows() > 0 ? 0 : -1;
    bof_ = true;
    // An empty result stands at both ends at once, so a loop that runs until the end does not
    // start.
    eof_ = buffer_->Rows() == 0;
    modified_ = false;
    DataEvent(Event::ActiveChanged);
    if (AfterOpen) AfterOpen(this);
}

void TDataSet::Close() {
    if (!Active()) return;
    // The handler still finds an open dataset and may post. After it, an edit in progress is
    // dropped without a post.
    if (BeforeClose) BeforeClose(this);
    // Inactive before InternalClose: a connection that counts its active datasets must not count
    // this one, and a Close called from within returns at once.
    state_ = TDataSetState::dsInactive;
    modified_ = false;
    buffer_->source.reset();  // the statement goes before its connection
    try {
        InternalClose();
    } catch (...) {
    }
    FreeDefaultFields();
    buffer_->Clear();
    current_ = -1;
    bof_ = eof_ = true;
    // Sent last, so that links which react to it find the fields unbound and the buffer empty.
    DataEvent(Event::ActiveChanged);
}

// Gives each result column a field: a persistent one of the same name, or else a default field
// made for this opening. The final list has the columns in result order, then the calculated and
// lookup fields in the order they had.
void TDataSet::BindFields() {
    Buffer& b = *buffer_;
    std::vector<TField*> persistent = fields_.list_;
    std::vector<TField*> list;
    for (int c = 0; c < b.Width(); ++c) {
        const auto& col = b.columns[static_cast<size_t>(c)];
        TField* field = nullptr;
        // The name must match exactly, unlike in FindField. A field that already has a slot is
        // passed over, so a second column of the same name gets a field of its own.
        for (TField* f : persistent)
            if (f->FieldKind() == TFieldKind::fkData && f->slot_ < 0 && f->FieldName() == col.name) field = f;
        if (!field) {
            field = new TField(this);
            field->fieldName_ = col.name;
            field->dataType_ = col.type;
            // Marks the field for FreeDefaultFields, which deletes it at Close. Fields set up by
            // the program are kept.
            field->isDefault_ = true;
            field->dataSet_ = this;
        }
        field->slot_ = c;
        list.push_back(field);
    }
    int calc = 0;
    for (TField* f : persistent) {
        if (f->FieldKind() == TFieldKind::fkData) {
            if (f->slot_ < 0) {
                fields_.list_ = persistent;  // the made default fields go with FreeDefaultFields
                DatabaseError("Field '" + f->FieldName() + "' not found in the result");
            }
            continue;
        }
        // Calculated fields count their slots from 0, apart from the result columns, because their
        // cells lie in a separate array. Lookup fields store nothing and keep -1.
        f->slot_ = (f->FieldKind() == TFieldKind::fkLookup) ? -1 : calc++;
        list.push_back(f);
    }
    fields_.list_ = list;
    b.SetCalcWidth(calc);
}

void TDataSet::FreeDefaultFields() {
    std::vector<TField*> keep, drop;
    for (TField* f : fields_.list_) (f->isDefault_ ? drop : keep).push_back(f);
    // Fields of a failed Open that were never listed are owned components too.
    for (int i = ComponentCount() - 1; i >= 0; --i)
        if (auto* f = dynamic_cast<TField*>(Components(i)); f && f->isDefault_ &&
                                                             std::find(drop.begin(), drop.end(), f) == drop.end())
            drop.push_back(f);
    // BindFields takes -1 as not yet bound, so without this reset the kept fields would not be
    // matched at the next Open.
    for (TField* f : keep) f->slot_ = -1;
    fields_.list_ = keep;
    for (TField* f : drop) {
        // With the dataset pointer cleared, the field's destructor leaves the list alone, which
        // already has its new content.
        f->dataSet_ = nullptr;
        delete f;
    }
}

void TDataSet::AddField(TField* field) {
    if (fields_.IndexOf(field) < 0) fields_.list_.push_back(field);
}

void TDataSet::RemoveField(TField* field) {
    auto& l = fields_.list_;
    l.erase(std::remove(l.begin(), l.end(), field), l.end());
}

TField* TDataSet::AddCalculatedField(const String& name, TFieldType type) {
    // Owned by the dataset and therefore freed with it. SetDataSet comes last and raises when the
    // dataset is open, since slots are given out at Open.
    auto* f = new TField(this);
    f->SetFieldName(name);
    f->SetFieldKind(TFieldKind::fkCalculated);
    f->SetDataType(type);
    f->SetDataSet(this);
    return f;
}

TField* TDataSet::AddLookupField(const String& name, const String& keyField, TDataSet* lookupDataSet,
                                 const String& lookupKeyField, const String& lookupResultField, TFieldType type) {
    auto* f = new TField(this);
    f->SetFieldName(name);
    f->SetFieldKind(TFieldKind::fkLookup);
    f->SetDataType(type);
    f->SetKeyFields(keyField);
    f->SetLookupDataSet(lookupDataSet);
    f->SetLookupKeyFields(lookupKeyField);
    f->SetLookupResultField(lookupResultField);
    f->SetDataSet(this);
    return f;
}

// ----- cursor

int TDataSet::RecordCount() const {
    if (!Active()) return 0;
    // Reads all remaining records into memory to give an exact number. FetchedCount and ViewCount
    // answer without reading on.
    Fetch(std::numeric_limits<int>::max());
    return buffer_->Rows();
}

int TDataSet::FetchedCount() const { return Active() ? buffer_->Rows() : 0; }

int TDataSet::ViewCount() const {
    if (!Active()) return 0;
    Buffer& b = *buffer_;
    if (b.Complete() || !b.fetchError.empty()) return b.Rows();
    // -2 means not asked yet and -1 that no count could be had, so a failed count is not tried
    // again at each call.
    if (b.counted == -2) {
        try {
            b.counted = b.source->Count();
        } catch (const EDatabaseError&) {
            b.counted = -1;  // a count is only a layout hint
        }
    }
    if (b.counted < 0) return b.Rows();
    // Counts what the engine still has to deliver, apart from records inserted or deleted here.
    // With 1000 counted, 256 read and one inserted, the buffer holds 257 and 744 are to come,
    // which makes 1001.
    const int64_t rest = std::max<int64_t>(0, b.counted - b.fromSource);
    return static_cast<int>(std::min<int64_t>(b.Rows() + rest, std::numeric_limits<int>::max()));
}

bool TDataSet::AllFetched() const { return !Active() || buffer_->Complete(); }

bool TDataSet::FetchRecords(int count) {
    CheckActive();
    return Fetch(count);
}

bool TDataSet::IsEmpty() const { return !Active() || !Fetch(1); }

// Reads on until the buffer holds count records. True means that they are there, false that the
// data ended before; a read error raises. It is const because the records belong to the result
// whether read yet or not.
bool TDataSet::Fetch(int count) const {
    Buffer& b = *buffer_;
    while (b.Rows() < count) {
        // Checked after the loop's condition, so the records read before a failure can still be
        // visited; the error comes up when one beyond them is needed.
        if (!b.fetchError.empty()) DatabaseError(b.fetchError);
        if (!b.source) return false;
        const int before = b.Rows();
        // Batches of kFetchBatch at least, so a Next at a time costs no call
        // into the engine per record.
        const int want = static_cast<int>(std::clamp<int64_t>(int64_t{count} - before, kFetchBatch, 1 << 20));
        bool more;
        try {
            more = b.source->Fetch(b, want);
        } catch (const EDatabaseError& e) {
            // Records that arrived before the failure are taken in first, so they stay usable and
            // the message gives the right number.
            b.RecordsAppended();
            // The source goes with its statement: the next read raises this
            // again instead of starting from the first record.
            b.source.reset();
            b.fetchError = "reading the records failed after record " + IntToStr(b.Rows()) + ": " + e.Message() +
                           " (the records read so far stay; close and open the dataset to read again)";
            DatabaseError(b.fetchError);
        }
        b.RecordsAppended();
        if (!more) b.SourceEnded();
    }
    return true;
}

// Counts from 1; 0 means that there is no current record.
int TDataSet::RecNo() const { return Active() && current_ >= 0 ? current_ + 1 : 0; }

void TDataSet::MoveTo(int index) {
    int old = current_;
    current_ = index;
    // Staying on the same record sends nothing. The event carries the signed distance, 3 when
    // going from index 2 to 5, so that a control can scroll instead of redrawing.
    if (index != old) {
        DataEvent(Event::Scrolled, index - old);
        if (AfterScroll) AfterScroll(this);
    }
}

void TDataSet::First() {
    CheckActive();
    // A pending edit is posted or dropped before the cursor moves. If the post fails it raises
    // here, and the cursor stays on the record with the typed values.
    CheckBrowseMode();
    if (buffer_->Rows() > 0) MoveTo(0);
    bof_ = true;
    eof_ = buffer_->Rows() == 0;
}

void TDataSet::Last() {
    CheckActive();
    CheckBrowseMode();
    Fetch(std::numeric_limits<int>::max());
    if (buffer_->Rows() > 0) MoveTo(buffer_->Rows() - 1);
    eof_ = true;
    bof_ = buffer_->Rows() == 0;
}

void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

void TDataSet::MoveBy(int distance) {
    CheckActive();
    CheckBrowseMode();
    // Computed in 64 bits, since the current index plus a large distance may exceed an int.
    int64_t wanted = int64_t{current_} + distance;
    if (wanted >= buffer_->Rows()) Fetch(static_cast<int>(std::min<int64_t>(wanted + 1, std::numeric_limits<int>::max())));
    int rows = buffer_->Rows();
    if (rows == 0) {
        bof_ = eof_ = true;
        return;
    }
    // One step outside either end is allowed at first, to tell whether the move overshot. On the
    // last of 10 records, a move by 1 wants index 10, which sets the end flag, and the cursor is
    // then held at index 9.
    int target = static_cast<int>(std::clamp<int64_t>(wanted, -1, rows));
    bool pastEnd = target >= rows, beforeStart = target < 0;
    target = std::clamp(target, 0, rows - 1);
    // A move by 0 leaves the flags as they were.
    if (distance != 0) {
        eof_ = pastEnd;
        bof_ = beforeStart;
    }
    MoveTo(target);
}

void TDataSet::SetRecNo(int recNo) {
    CheckActive();
    CheckBrowseMode();
    if (recNo >= 1) Fetch(recNo);
    // Checked after reading on, so a record that exists but was not read yet is not refused.
    if (recNo < 1 || recNo > buffer_->Rows())
        DatabaseError("Record number " + IntToStr(recNo) + " out of range 1.." + IntToStr(buffer_->Rows()));
    bof_ = eof_ = false;
    MoveTo(recNo - 1);
}

std::vector<int> TDataSet::KeyColumns() const { return {}; }

TBookmark TDataSet::GetBookmark() const {
    // A record being inserted has neither an id nor stored key values until it is posted, so it
    // gets an empty bookmark.
    if (!Active() || current_ < 0 || state_ == TDataSetState::dsInsert) return TBookmark();
    const Buffer& b = *buffer_;
    std::vector<int> columns = KeyColumns();
    // Without a known key the values of all columns together identify the record.
    if (columns.empty())
        for (int c = 0; c < b.Width(); ++c) columns.push_back(c);
    auto key = std::make_shared<TBookmark::Key>();
    // Taken from the stored row, not the edited one, so a bookmark made during an edit holds the
    // values from before it.
    const Cell* row = b.Row(current_);
    for (int c : columns) {
        key->columns.push_back({c, b.columns[static_cast<size_t>(c)].name});
        Cell cell = row[c];
        if (cell.kind == CellKind::Text || cell.kind == CellKind::Blob) {
            std::string_view bytes = b.Bytes(cell);
            // The bookmark keeps its own copy of the bytes, because it must outlive this opening's
            // buffer. The cell's offset is moved to that copy: texts of 3 and 5 bytes get the
            // offsets 0 and 3.
            cell.bits = key->bytes.size();
            key->bytes.append(bytes.data(), bytes.size());
        }
        key->cells.push_back(cell);
    }
    return TBookmark(serial_, opening_, b.ids[static_cast<size_t>(current_)], std::move(key));
}

namespace {

int FindId(const std::vector<int64_t>& ids, int64_t id) {
    // While no record was inserted or deleted, the id equals the position, so that place is tried
    // before the search through the list.
    if (id >= 0 && id < static_cast<int64_t>(ids.size()) && ids[static_cast<size_t>(id)] == id)
        return static_cast<int>(id);
    auto it = std::find(ids.begin(), ids.end(), id);
    return it == ids.end() ? -1 : static_cast<int>(it - ids.begin());
}

// Exact equality of two values, each read from its own bytes.
bool SameCell(const Cell& a, std::string_view aBytes, const Cell& b, std::string_view bBytes) {
    // Kinds must agree as well, so the integer 1 and the text "1" are different.
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case CellKind::Null: return true;
    case CellKind::Text:
    case CellKind::Blob:
        return a.len == b.len && std::memcmp(aBytes.data() + a.bits, bBytes.data() + b.bits, a.len) == 0;
    default: return a.bits == b.bits;
    }
}

}  // namespace

// Within the same opening the id decides, so a deleted record is not found even if another has
// equal values. After a reopening the key values are compared instead, and of several equal
// records the first is taken.
int TDataSet::FindBookmark(const TBookmark& bookmark) const {
    const Buffer& b = *buffer_;
    if (bookmark.opening_ == opening_) return bookmark.record_ < 0 ? -1 : FindId(b.ids, bookmark.record_);
    const TBookmark::Key* key = bookmark.key_.get();
    if (!key || key->columns.empty()) return -1;
    // The key's columns in this opening: the same position under the same
    // name, else the first column of that name.
    std::vector<int> at;
    for (const auto& col : key->columns) {
        int found = -1;
        // Tried first so that, with two columns of one name, the key stays on the right one when
        // the query has not changed.
        if (col.index < b.Width() && b.columns[static_cast<size_t>(col.index)].name == col.name) found = col.index;
        for (int c = 0; c < b.Width() && found < 0; ++c)
            if (b.columns[static_cast<size_t>(c)].name == col.name) found = c;
        // The new result lacks a key column, so no record can be matched.
        if (found < 0) return -1;
        at.push_back(found);
    }
    const std::string_view keyBytes(key->bytes);
    const size_t n = at.size();
    // The records read, then more of them until the record is found.
    for (int r = 0;; ++r) {
        // Records not read yet may hold the match, so the search reads on; a bookmark whose record
        // is gone costs reading to the end.
        if (r >= b.Rows() && !Fetch(r + 1)) return -1;
        if (b.ids[static_cast<size_t>(r)] < 0) continue;  // inserted, not posted
        const std::string_view rowBytes(b.arena);  // reading more may move the arena
        const Cell* row = b.Row(r);
        size_t k = 0;
        while (k < n && SameCell(row[at[k]], rowBytes, key->cells[k], keyBytes)) ++k;
        if (k == n) return r;
    }
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) const {
    // May read more records to find the match. The serial is compared first, since ids and
    // openings of another dataset mean nothing here.
    return Active() && !bookmark.IsNone() && bookmark.dataSet_ == serial_ && FindBookmark(bookmark) >= 0;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.IsNone()) return;
    CheckActive();
    if (bookmark.dataSet_ != serial_) DatabaseError("Bookmark belongs to another dataset");
    // Looked up before the pending edit is settled, so that a bookmark without a record raises
    // while the edit is still untouched.
    int row = FindBookmark(bookmark);
    if (row < 0) DatabaseError("Record not found: the bookmarked record is no longer in the dataset");
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) {
        CheckBrowseMode();
        row = FindBookmark(bookmark);  // a cancelled insert shifts rows, a post changes values
    }
    if (row < 0) DatabaseError("Record not found: the bookmarked record is no longer in the dataset");
    bof_ = eof_ = false;
    MoveTo(row);
}

// ----- linked controls

void TDataSet::DisableControls() { ++disableCount_; }

void TDataSet::EnableControls() {
    // Calls nest, and one too many is ignored. When the outermost ends, a single refresh stands
    // for the events held back in between.
    if (disableCount_ == 0) return;
    if (--disableCount_ == 0 && Active()) DataEvent(Event::DataSetChanged);
}

void TDataSet::DataEvent(Event event, int info, TField* field) {
    // Sent even while controls are disabled: a link that missed a Close would go on using a
    // dataset without records.
    if (event == Event::ActiveChanged) {
        for (size_t i = 0; i < sources_.size(); ++i) sources_[i]->UpdateLinksActive();
        return;
    }
    // UpdateData passes too, because it collects what the user typed; held back, that text would
    // be missing from the post.
    if (disableCount_ > 0 && event != Event::UpdateData) return;
    for (size_t i = 0; i < sources_.size(); ++i) sources_[i]->NotifyLinks(static_cast<int>(event), info, field);
}

// ----- editing

void TDataSet::SetState(TDataSetState state) {
    if (state_ == state) return;
    state_ = state;
    DataEvent(Event::EditingChanged);
}

void TDataSet::BeginEdit() {
    Buffer& b = *buffer_;
    const Cell* row = b.Row(current_);
    // Edits work on a copy of the row. The record in the buffer stays as it was until Post copies
    // the values back, so Cancel has nothing to restore.
    b.edit.assign(row, row + b.Width());
    // The values before the edit stay at hand beside the new ones, and the flags below tell which
    // columns were set.
    b.original = b.edit;
    b.changed.assign(static_cast<size_t>(b.Width()), 0);
    modified_ = false;
    // Record -2 stands for the edited row throughout this class.
    if (b.calcWidth > 0) ComputeCalcFields(-2);
}

void TDataSet::Edit() {
    CheckActive();
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
    // There is no record to edit in an empty dataset, so a new one is begun.
    if (buffer_->Rows() == 0) return Append();
    CheckCanModify();
    BeginEdit();
    SetState(TDataSetState::dsEdit);
}

void TDataSet::Insert() {
    CheckActive();
    CheckBrowseMode();
    CheckCanModify();
    InsertRecordAt(current_ < 0 ? 0 : current_);
}

void TDataSet::Append() {
    CheckActive();
    CheckBrowseMode();
    CheckCanModify();
    Fetch(std::numeric_limits<int>::max());  // after the last record of all
    InsertRecordAt(buffer_->Rows());
}

void TDataSet::InsertRecordAt(int pos) {
    // Remembered for Cancel, which puts the cursor back there.
    insertedFrom_ = current_;
    buffer_->InsertRow(pos);
    // Must be set before BeginEdit, which copies the current row.
    current_ = pos;
    BeginEdit();
    bof_ = eof_ = false;
    // Set directly and not through SetState, so that links hear of the new row before they hear
    // that editing began.
    state_ = TDataSetState::dsInsert;
    DataEvent(Event::DataSetChanged);
    DataEvent(Event::EditingChanged);
}

void TDataSet::Post() {
    CheckActive();
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        DatabaseError("Dataset not in edit or insert mode");
    // Lets the linked controls hand over typed text before anything is checked; this may be what
    // sets modified_.
    DataEvent(Event::UpdateData);
    if (BeforePost) BeforePost(this);
    bool inserting = state_ == TDataSetState::dsInsert;
    // An edit that set no field is not sent to the engine, but a new record is, even with all its
    // fields untouched.
    if (inserting || modified_) InternalPost(inserting);  // raises and keeps everything on failure
    Buffer& b = *buffer_;
    std::copy(b.edit.begin(), b.edit.end(), b.Row(current_));
    // From here on the record can be bookmarked; until now its negative id marked it as not
    // posted.
    if (inserting) b.ids[static_cast<size_t>(current_)] = b.nextId++;
    // The stored values changed, so the calculated ones are worked out again at the next read.
    b.calcValid[static_cast<size_t>(current_)] = 0;
    modified_ = false;
    SetState(TDataSetState::dsBrowse);
    DataEvent(Event::DataSetChanged);
    if (AfterPost) AfterPost(this);
}

void TDataSet::Cancel() {
    if (state_ == TDataSetState::dsInsert) {
        buffer_->EraseRow(current_);
        int rows = buffer_->Rows();
        // Removing the new row puts the later ones back in place, so the old index names the old
        // record again. The clamp covers a start without a current record.
        current_ = rows == 0 ? -1 : std::clamp(insertedFrom_ < 0 ? 0 : insertedFrom_, 0, rows - 1);
        eof_ = bof_ = rows == 0;
    } else if (state_ != TDataSetState::dsEdit) {
        return;
    }
    modified_ = false;
    SetState(TDataSetState::dsBrowse);
    DataEvent(Event::DataSetChanged);
}

void TDataSet::Delete() {
    CheckActive();
    // The new record is not in the database yet, so dropping it is all there is to do.
    if (state_ == TDataSetState::dsInsert) return Cancel();
    if (buffer_->Rows() == 0) DatabaseError("Cannot perform this operation on an empty dataset");
    CheckCanModify();
    // The edit is dropped first, so the delete works on the record as it was stored.
    if (state_ == TDataSetState::dsEdit) Cancel();
    // Raises on failure, before the buffer is touched.
    InternalDelete();
    buffer_->EraseRow(current_);
    int rows = buffer_->Rows();
    // The cursor keeps its index, which now names the following record; after the last one was
    // deleted it moves to the new last one.
    current_ = rows == 0 ? -1 : std::min(current_, rows - 1);
    if (rows == 0) bof_ = eof_ = true;
    DataEvent(Event::DataSetChanged);
}

void TDataSet::CheckBrowseMode() {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
    // Asked before modified_ is looked at. Text still waiting in a control sets the flag now;
    // otherwise the edit would look untouched and be cancelled.
    DataEvent(Event::UpdateData);
    if (modified_) Post();
    else Cancel();
}

// ----- values

const Cell* TDataSet::CellOf(const TField* field, int record) const {
    if (!Active() || field->slot_ < 0) return nullptr;
    const Buffer& b = *buffer_;
    bool calc = field->FieldKind() != TFieldKind::fkData;
    bool editing = state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
    if (record < 0) {
        // Inside OnCalcFields the current record means the one being calculated, so a handler
        // reads the right values while the cursor stands elsewhere.
        if (state_ == TDataSetState::dsCalcFields) record = calcRecord_;
        else if (editing) record = -2;
        else record = current_;
    } else if (editing && record == current_ && state_ != TDataSetState::dsCalcFields) {
        // Asked for by its index, the record being edited also gives its typed values, so a grid
        // that reads by row shows them.
        record = -2;
    }
    if (record == -2) {
        if (calc) return &b.editCalc[static_cast<size_t>(field->slot_)];
        return &b.edit[static_cast<size_t>(field->slot_)];
    }
    if (record < 0 || record >= b.Rows()) return nullptr;
    if (calc) {
        // Calculated values are worked out when first read. Inside OnCalcFields this is left out,
        // or a handler reading one calculated field would start itself again.
        if (state_ != TDataSetState::dsCalcFields) ComputeCalcFields(record);
        // The cells of all records lie in one array: with 3 calculated fields, slot 1 of record 2
        // is at 2 * 3 + 1 = 7.
        return &b.calc[static_cast<size_t>(record) * static_cast<size_t>(b.calcWidth) + static_cast<size_t>(field->slot_)];
    }
    return &b.Row(record)[field->slot_];
}

void TDataSet::ComputeCalcFields(int record) const {
    Buffer& b = *buffer_;
    if (b.calcWidth == 0) return;
    Cell* out;
    if (record == -2) {
        out = b.editCalc.data();
    } else {
        // Already calculated and not changed since. The edited row has no such mark and is worked
        // out at each call.
        if (b.calcValid[static_cast<size_t>(record)]) return;
        out = &b.calc[static_cast<size_t>(record) * static_cast<size_t>(b.calcWidth)];
    }
    // Starts from nulls, so a field the handler does not set shows nothing instead of an old
    // value.
    std::fill(out, out + b.calcWidth, Cell());
    if (record >= 0) b.calcValid[static_cast<size_t>(record)] = 1;
    if (!OnCalcFields) return;
    auto* self = const_cast<TDataSet*>(this);
    // The handler runs in a state of its own, which lets SetFieldCell write calculated fields and
    // tells CellOf which record is meant. The old state is put back also when the handler raises,
    // or an edit would be lost.
    TDataSetState saved = state_;
    int savedRecord = calcRecord_;
    self->state_ = TDataSetState::dsCalcFields;
    calcRecord_ = record;
    try {
        OnCalcFields(self);
    } catch (...) {
        self->state_ = saved;
        calcRecord_ = savedRecord;
        throw;
    }
    self->state_ = saved;
    calcRecord_ = savedRecord;
}

Cell TDataSet::StoreText(const String& text, bool blob) {
    return buffer_->AddBytes(text.data(), text.size(), blob ? CellKind::Blob : CellKind::Text);
}

void TDataSet::SetFieldCell(TField* field, const Cell& cell) {
    CheckActive();
    Buffer& b = *buffer_;
    if (field->FieldKind() == TFieldKind::fkCalculated || field->FieldKind() == TFieldKind::fkInternalCalc) {
        // Calculated cells are written by OnCalcFields alone; a value set at another time would
        // vanish with the next calculation.
        if (state_ != TDataSetState::dsCalcFields || field->slot_ < 0)
            DatabaseError("Field '" + field->FieldName() + "' can only be set in OnCalcFields");
        Cell* out = calcRecord_ == -2 ? b.editCalc.data()
                                      : &b.calc[static_cast<size_t>(calcRecord_) * static_cast<size_t>(b.calcWidth)];
        out[field->slot_] = cell;
        return;
    }
    if (field->FieldKind() != TFieldKind::fkData || field->slot_ < 0 || field->ReadOnly())
        DatabaseError("Field '" + field->FieldName() + "' cannot be modified");
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        DatabaseError("Dataset not in edit or insert mode");
    b.edit[static_cast<size_t>(field->slot_)] = cell;
    // Marks the column as set, even when the new value equals the old.
    b.changed[static_cast<size_t>(field->slot_)] = 1;
    FieldChanged(field);
}

void TDataSet::FieldChanged(TField* field) {
    modified_ = true;
    // Worked out before the event, so that controls which redraw on it show calculated fields that
    // match the new value.
    if (buffer_->calcWidth > 0) ComputeCalcFields(-2);
    DataEvent(Event::RecordChanged, 0, field);
}

String TDataSet::LookupText(const TField* field, int record) const {
    TDataSet* lookup = field->LookupDataSet();
    if (!lookup || !lookup->Active()) return String();
    TField* key = FindField(field->KeyFields());
    TField* lookupKey = lookup->FindField(field->LookupKeyFields());
    TField* result = lookup->FindField(field->LookupResultField());
    // Missing fields give an empty text instead of an error. A lookup keyed on itself would call
    // itself without end, so it is caught here too.
    if (!key || !lookupKey || !result || key == field) return String();
    // Keys are compared as plain text, so the integer 7 matches a text column holding "7". An
    // empty key matches nothing.
    String keyText = FieldText(key, record, false);
    if (keyText.empty()) return String();
    int keyIndex = lookupKey->Index(), resultIndex = result->Index();
    // Goes through the records by index, so the lookup dataset's cursor does not move and its
    // links see no event. All its records are read for this, and the first match wins.
    for (int r = 0, n = lookup->RecordCount(); r < n; ++r)
        if (lookup->FieldTextAt(r, keyIndex, false) == keyText) return lookup->FieldTextAt(r, resultIndex, false);
    return String();
}

String TDataSet::FieldText(const TField* field, int record, bool displayText) const {
    String text;
    if (field->FieldKind() == TFieldKind::fkLookup) {
        text = LookupText(field, record);
    } else if (const Cell* c = CellOf(field, record)) {
        switch (c->kind) {
        case CellKind::Null: break;
        case CellKind::Int: text = IntToStr(c->Int()); break;
        case CellKind::Float: text = detail::FloatText(c->Float()); break;
        case CellKind::Bool: text = c->bits ? "True" : "False"; break;
        case CellKind::Text:
        case CellKind::Blob: text.assign(buffer_->Bytes(*c)); break;
        }
    }
    // The plain text is the value itself, as lookups and conversions need it; formatting is for
    // showing.
    if (!displayText) return text;
    // A handler takes the place of the display format: it gets the plain text, and what it leaves
    // there is shown as it is.
    if (field->OnGetText) {
        String shown = text;
        field->OnGetText(const_cast<TField*>(field), shown, true);
        return shown;
    }
    return field->FormatDisplay(text);
}

String TDataSet::FieldTextAt(int record, int fieldIndex, bool displayText) const {
    if (!Active()) return String();
    // Reads as far as the record asked for, so a grid can ask for any row without moving the
    // cursor.
    if (record >= buffer_->Rows()) Fetch(record + 1);
    if (record < 0 || record >= buffer_->Rows()) DatabaseError("Record " + IntToStr(record) + " out of range");
    return FieldText(fields_.Fields(fieldIndex), record, displayText);
}

// -------------------------------------------------------------- TDataSource

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
    // Leaves the dataset first, while the links are still attached and can be told that their data
    // is gone.
    SetDataSet(nullptr);
    // Links may outlive the source; with their pointer cleared, their destructors do not touch its
    // list.
    for (TDataLink* l : std::vector<TDataLink*>(links_)) {
        l->source_ = nullptr;
        l->CheckActiveChange();
    }
    links_.clear();
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    TDataSet* old = dataSet_.get();
    if (old == dataSet) return;
    // The pointer here and the dataset's list of sources are kept in step, since the dataset sends
    // its events through that list.
    if (old) old->sources_.erase(std::remove(old->sources_.begin(), old->sources_.end(), this), old->sources_.end());
    dataSet_ = dataSet;
    if (dataSet) dataSet->sources_.push_back(this);
    UpdateLinksActive();
}

TDataSetState TDataSource::State() const {
    return dataSet_ ? dataSet_->State() : TDataSetState::dsInactive;
}

void TDataSource::UpdateLinksActive() {
    for (size_t i = 0; i < links_.size(); ++i) links_[i]->CheckActiveChange();
}

void TDataSource::NotifyLinks(int event, int info, TField* field) {
    // Goes by index because a link's reaction may attach or detach links and so move the list.
    for (size_t i = 0; i < links_.size(); ++i) links_[i]->Dispatch(event, info, field);
}

// ---------------------------------------------------------------- TDataLink

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
    if (TDataSource* s = source_.get()) s->links_.erase(std::remove(s->links_.begin(), s->links_.end(), this), s->links_.end());
}

void TDataLink::SetDataSource(TDataSource* source) {
    TDataSource* old = source_.get();
    if (old == source) return;
    if (old) old->links_.erase(std::remove(old->links_.begin(), old->links_.end(), this), old->links_.end());
    source_ = source;
    if (source) source->links_.push_back(this);
    // A link joining a source whose dataset is already open learns of it here, since no event will
    // follow.
    CheckActiveChange();
}

TDataSet* TDataLink::DataSet() const { return source_ ? source_->DataSet() : nullptr; }

bool TDataLink::Active() const {
    TDataSet* ds = DataSet();
    return ds && ds->Active();
}

bool TDataLink::Editing() const {
    TDataSet* ds = DataSet();
    return ds && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert);
}

void TDataLink::CheckActiveChange() {
    bool now = Active();
    // The state last reported is remembered, so repeated calls do no harm and ActiveChanged runs
    // on a real change alone.
    if (now == active_) return;
    active_ = now;
    ActiveChanged();
}

void TDataLink::Dispatch(int event, int info, TField* field) {
    // A link that was not told of an open dataset yet gets no other event before ActiveChanged.
    if (!active_) return;
    switch (static_cast<TDataSet::Event>(event)) {
    case TDataSet::Event::DataSetChanged: DataSetChanged(); break;
    case TDataSet::Event::Scrolled: DataSetScrolled(info); break;
    case TDataSet::Event::RecordChanged: RecordChanged(field); break;
    case TDataSet::Event::EditingChanged: EditingChanged(); break;
    case TDataSet::Event::UpdateData: UpdateData(); break;
    // Does not come this way: opening and closing reach the links through CheckActiveChange.
    case TDataSet::Event::ActiveChanged: break;
    }
}

}  // namespace classlib
