/*
 * Implements the object base, the component ownership tree with its weak references, and the line
 * list. A component is linked to others in three ways: the owner's list and name index, free
 * notifications recorded on both sides, and a ring of reference nodes. The destructor undoes them
 * in a fixed order: notifications first, then weak references, then owned components, and last the
 * place in the owner. Code that adds or drops a link must update both ends, because the destructor
 * relies on them to leave no pointer to the freed component. The line list reports its edits
 * through one routine, which holds them back during an update.
 */
#include "classlib/core/Classes.h"

#include <algorithm>
#include <iterator>

namespace classlib {

// ------------------------------------------------------------------- TObject

TObject::~TObject() = default;

// End of the chain: each override made by CLASSLIB_PUBLISHED calls its parent first and then
// appends its own table, which gives the ancestors-first order that MethodAddress relies on.
void TObject::PublishedMethods(std::vector<const TPublishedMethod*>&) const {}

TMethodAny TObject::MethodAddress(const String& name) {
    std::vector<const TPublishedMethod*> all;
    PublishedMethods(all);
    // The most derived class wins over an ancestor's method of the same name.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (SameText((*it)->Name, name)) return TMethodAny(this, *it);
    return TMethodAny();
}

// A name published again by a descendant appears twice here, whereas MethodAddress picks the later
// entry.
std::vector<String> TObject::PublishedMethodNames() const {
    std::vector<const TPublishedMethod*> all;
    PublishedMethods(all);
    std::vector<String> names;
    names.reserve(all.size());
    for (const auto* m : all) names.emplace_back(m->Name);
    return names;
}

// ---------------------------------------------------------------- TComponent

TComponent::TComponent(TComponent* AOwner) {
    // The sentinel linked to itself is an empty ring, so AttachRef and DetachRef need no null
    // tests. It must be ready before InsertComponent, whose Notification may already take a
    // reference to this component. At that moment the derived part is not yet constructed and the
    // name is still empty.
    refs_.next = refs_.prev = &refs_;
    if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    // Stops Notification from passing the removal of each owned component on to all the others
    // while they are being freed.
    destroying_ = true;
    // Tell those that asked, then drop every weak reference to us.
    std::vector<TComponent*> notifies;
    // The loop runs over a local copy, so a Notification that calls RemoveFreeNotification for
    // this component does not disturb it.
    notifies.swap(freeNotifies_);
    for (TComponent* c : notifies) {
        // The other side's entry goes first; left in place, it would make that component notify a
        // freed object later.
        c->freeNotifies_.erase(std::remove(c->freeNotifies_.begin(), c->freeNotifies_.end(), this),
                               c->freeNotifies_.end());
        c->Notification(this, TOperation::opRemove);
    }
    while (refs_.next != &refs_) refs_.next->target = nullptr, DetachRef(refs_.next);
    DestroyComponents();
    // The owner and siblings hear of the removal here, when the destructors of derived classes
    // have already run. Their Notification may compare the pointer but must not use it as the
    // derived type.
    if (owner_) owner_->RemoveComponent(this);
}

// The loop ends because ~TComponent calls RemoveComponent on its owner. Taking back() afresh each
// time also copes with a component that frees a sibling in its own destructor.
void TComponent::DestroyComponents() {
    // Each freed component leaves our list itself.
    while (!components_.empty()) delete components_.back();
}

void TComponent::AttachRef(detail::RefNode* node) {
    node->next = refs_.next;
    node->prev = &refs_;
    refs_.next->prev = node;
    refs_.next = node;
}

// Unlinks the node but leaves its target alone; the destructor and TComponentRefBase::Reset set
// that themselves.
void TComponent::DetachRef(detail::RefNode* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node->prev = nullptr;
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount())
        throw EArgumentError("Component index out of range (" + IntToStr(index) + ")");
    return components_[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
    if (!owner_) return -1;
    const auto& list = owner_->components_;
    return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

bool TComponent::IsValidIdent(const String& name) {
    if (name.empty()) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!alpha(name[0])) return false;
    return std::all_of(name.begin() + 1, name.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// The checks come before the first change, so a refused name leaves the component and the index as
// they were.
void TComponent::SetName(const String& name) {
    if (name == name_) return;
    if (!name.empty()) {
        if (!IsValidIdent(name)) throw EComponentError("'" + name + "' is not a valid component name");
        if (owner_) {
            TComponent* other = owner_->FindComponent(name);
            // Changing only the case, "grid" to "Grid", finds this very component, which is no
            // conflict.
            if (other && other != this)
                throw EComponentError("A component named " + name + " already exists");
        }
    }
    if (owner_) {
        // The old key must go before the new one is stored: for "grid" to "Grid" both are the same
        // key, and erasing afterwards would remove the new entry.
        if (!name_.empty()) owner_->byName_.erase(name_);
        if (!name.empty()) owner_->byName_[name] = this;
    }
    name_ = name;
}

// Must fold case just as NameEqual does, since names that compare equal need equal hashes. "grid"
// and "GRID" both hash the bytes of "GRID".
size_t TComponent::NameHash::operator()(const String& name) const noexcept {
    size_t h = 14695981039346656037ull;  // FNV-1a over the upper-cased bytes
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        h = (h ^ u) * 1099511628211ull;
    }
    return h;
}

bool TComponent::NameEqual::operator()(const String& a, const String& b) const noexcept { return SameText(a, b); }

TComponent* TComponent::FindComponent(const String& name) const {
    if (name.empty() || byName_.empty()) return nullptr;
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

// The link works both ways: whichever of the two is freed first, the other is told. A repeated
// request is ignored, and looking at one list is enough because both are changed together.
void TComponent::FreeNotification(TComponent* component) {
    if (!component || component == this) return;
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end()) {
        freeNotifies_.push_back(component);
        component->freeNotifies_.push_back(this);  // so either side may go first
    }
}

// Ends the notices in both directions, including a request that the other component made itself.
void TComponent::RemoveFreeNotification(TComponent* component) {
    if (!component) return;
    freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), component), freeNotifies_.end());
    component->freeNotifies_.erase(std::remove(component->freeNotifies_.begin(), component->freeNotifies_.end(), this),
                                   component->freeNotifies_.end());
}

// The name check comes before the component leaves its old owner, so a clash raises with the
// ownership unchanged.
void TComponent::InsertComponent(TComponent* component) {
    if (!component || component->owner_ == this) return;
    if (!component->name_.empty() && FindComponent(component->name_))
        throw EComponentError("A component named " + component->name_ + " already exists");
    if (component->owner_) component->owner_->RemoveComponent(component);
    components_.push_back(component);
    if (!component->name_.empty()) byName_[component->name_] = component;
    component->owner_ = this;
    Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    // From the back: components are freed last created first.
    auto it = std::find(components_.rbegin(), components_.rend(), component);
    // A component that is not owned here is ignored, without a notification.
    if (it == components_.rend()) return;
    // A reverse iterator's base() lies one past its element, hence the step. For the last of
    // three, base() is the end and next(it).base() is index 2.
    components_.erase(std::next(it).base());
    if (!component->name_.empty()) byName_.erase(component->name_);
    // The component is not freed; without an owner, it has to be freed by the caller.
    component->owner_ = nullptr;
    Notification(component, TOperation::opRemove);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
    // An owner passes removals on to what it owns, so siblings holding a
    // reference to the removed component hear of it too.
    if (operation == TOperation::opRemove && component != this && !destroying_)
        for (TComponent* c : components_)
            if (c != component) c->Notification(component, operation);
}

// --------------------------------------------------------- TComponentRefBase

void TComponentRefBase::Reset(TComponent* c) {
    // A node can sit in only one ring, so it leaves the old target's ring before it joins the new
    // one.
    if (node_.target == c) return;
    if (node_.target) node_.target->DetachRef(&node_);
    node_.target = c;
    if (c) c->AttachRef(&node_);
}

// ---------------------------------------------------------------- string list

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) throw EArgumentError("List index out of bounds (" + IntToStr(index) + ")");
}

const String& TStringList::Strings(int index) const {
    CheckIndex(index);
    return lines_[static_cast<size_t>(index)];
}

void TStringList::SetStrings(int index, const String& line) {
    CheckIndex(index);
    lines_[static_cast<size_t>(index)] = line;
    Changed();
}

int TStringList::Add(const String& line) {
    lines_.push_back(line);
    Changed();
    return Count() - 1;
}

void TStringList::Insert(int index, const String& line) {
    // An index equal to Count() is allowed here, unlike in CheckIndex, and appends the line.
    if (index < 0 || index > Count()) throw EArgumentError("List index out of bounds (" + IntToStr(index) + ")");
    lines_.insert(lines_.begin() + index, line);
    Changed();
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    lines_.erase(lines_.begin() + index);
    Changed();
}

void TStringList::Clear() {
    lines_.clear();
    Changed();
}

int TStringList::IndexOf(const String& line) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(lines_[static_cast<size_t>(i)], line)) return i;
    return -1;
}

// The last line gets a "\n" too: "a" and "b" give "a\nb\n", which SetText turns back into two
// lines. A line holding a carriage return does not survive that round trip whole.
String TStringList::Text() const {
    String t;
    for (const String& l : lines_) {
        t += l;
        t += '\n';
    }
    return t;
}

void TStringList::SetText(const String& text) {
    lines_.clear();
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines_.push_back(text.substr(start, i - start));
            // CR LF counts as one break. In "a\r\nb" the CR at 1 stores "a", the LF at 2 is
            // skipped, and the next line starts at 3.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
        ++i;
    }
    // Stores a last line that has no line break. Text ending in a break adds no empty line, so
    // "a\n" is one line, while "a\n\nb" is three.
    if (start < text.size()) lines_.push_back(text.substr(start));
    Changed();
}

void TStringList::Assign(const TStringList& other) {
    if (&other == this) return;
    lines_ = other.lines_;
    Changed();
}

// Updates nest: only the outermost EndUpdate raises OnChange, once however many edits were made,
// and not at all if there were none. A surplus call does nothing.
void TStringList::EndUpdate() {
    if (updateCount_ > 0 && --updateCount_ == 0 && changedWhileUpdating_) {
        // Cleared before the handler runs, so an update that the handler opens itself does not
        // inherit this mark.
        changedWhileUpdating_ = false;
        if (OnChange) OnChange(this);
    }
}

void TStringList::Changed() {
    if (updateCount_ > 0) {
        changedWhileUpdating_ = true;
        return;
    }
    if (OnChange) OnChange(this);
}

}  // namespace classlib
