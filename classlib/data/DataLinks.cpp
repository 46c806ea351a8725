// Data sources and data links, which carry a dataset's notifications to its
// controls, and the folder of the data files.
#include "classlib/data/DB.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace classlib {

// ------------------------------------------------------------- data files

namespace {

// Guards g_dataDirectory: the setter and the getter both take it, so a reader copies a whole
// string even while another thread replaces it.
std::mutex g_dirMutex;
String g_dataDirectory;

String ProgramDirectory() {
    char path[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length
    // n. A failure or an empty result falls back to ".", the working directory.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    String p(path, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return slash == String::npos ? String(".") : p.substr(0, slash);
}

bool HasAliasFile(const String& dir) { return access((dir + "/aliases.conf").c_str(), F_OK) == 0; }

}  // namespace

String DataDirectory() {
    {
        // The lock covers only the copy of the set directory; the environment and the disk are
        // looked at without it. A directory set by the program wins over the environment, which
        // wins over the folders beside the executable.
        std::lock_guard<std::mutex> lock(g_dirMutex);
        if (!g_dataDirectory.empty()) return g_dataDirectory;
    }
    // The environment is read, never written, by this program.
    if (const char* env = std::getenv("SHEETCAST_DATA_DIR"); env && *env) return env;  // NOLINT(concurrency-mt-unsafe)
    String dir = ProgramDirectory();
    for (const char* rel : {"/../share/sheetcast", "/../data"})
        if (HasAliasFile(dir + rel)) return dir + rel;
    // With no aliases.conf in either folder the first candidate is still returned, so the result
    // is a path to try and not proof that the folder exists.
    return dir + "/../share/sheetcast";
}

void SetDataDirectory(const String& directory) {
    std::lock_guard<std::mutex> lock(g_dirMutex);
    g_dataDirectory = directory;
}

// -------------------------------------------------------------- TDataSource

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
    SetDataSet(nullptr);
    // Walks a copy, because ActiveChanged handlers run in this loop and may change links_. source_
    // is cleared before the check, so the link already reads as having no dataset.
    for (TDataLink* l : std::vector<TDataLink*>(links_)) {
        l->source_ = nullptr;
        l->CheckActiveChange();
    }
    links_.clear();
}

// Both sides of the pairing, dataSet_ here and sources_ in the dataset, are changed before the
// links are told, so a handler that asks for the dataset sees the new one.
void TDataSource::SetDataSet(TDataSet* dataSet) {
    TDataSet* old = dataSet_.get();
    if (old == dataSet) return;
    if (old) old->sources_.erase(std::remove(old->sources_.begin(), old->sources_.end(), this), old->sources_.end());
    dataSet_ = dataSet;
    if (dataSet) dataSet->sources_.push_back(this);
    UpdateLinksActive();
}

TDataSetState TDataSource::State() const {
    return dataSet_ ? dataSet_->State() : TDataSetState::dsInactive;
}

void TDataSource::UpdateLinksActive() {
    // Loops by index and reads the size again on each turn, because a handler may attach or detach
    // a link and so move the vector's storage, which would break an iterator.
    for (size_t i = 0; i < links_.size(); ++i) links_[i]->CheckActiveChange();
}

void TDataSource::NotifyLinks(int event, int info, TField* field) {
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
    if (now == active_) return;
    // Stored before the call, so a nested check made from inside ActiveChanged finds nothing new
    // and does not call it again.
    active_ = now;
    ActiveChanged();
}

void TDataLink::Dispatch(int event, int info, TField* field) {
    // Tests the stored flag and not Active(): a link gets record events only after its own
    // ActiveChanged has announced the opening.
    if (!active_) return;
    switch (static_cast<TDataSet::Event>(event)) {
    case TDataSet::Event::DataSetChanged: DataSetChanged(); break;
    case TDataSet::Event::Scrolled: DataSetScrolled(info); break;
    case TDataSet::Event::RecordChanged: RecordChanged(field); break;
    case TDataSet::Event::EditingChanged: EditingChanged(); break;
    case TDataSet::Event::UpdateData: UpdateData(); break;
    // Activity reaches links through UpdateLinksActive and CheckActiveChange, so there is nothing
    // to do for it here.
    case TDataSet::Event::ActiveChanged: break;
    }
}

}  // namespace classlib
