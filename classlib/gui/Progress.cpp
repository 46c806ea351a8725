#include "classlib/gui/Progress.h"

#include <QApplication>
#include <QCursor>
#include <QProgressDialog>

namespace classlib {

namespace {
int delayMs = 1000;
// Between two looks at the clock and the event queue; keeps Step cheap.
constexpr auto kRefresh = std::chrono::milliseconds(50);
}  // namespace

struct TProgress::Impl {
    QString caption;
    QString what;
    int total = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point nextLook = start;
    std::unique_ptr<QProgressDialog> dialog;
    bool cursorSet = false;
};

TProgress::TProgress(const String& caption, int total, const String& what) : impl_(std::make_unique<Impl>()) {
    impl_->caption = QString::fromUtf8(caption.c_str());
    impl_->what = QString::fromUtf8(what.c_str());
    impl_->total = total;
}

TProgress::~TProgress() {
    impl_->dialog.reset();
    if (impl_->cursorSet) QApplication::restoreOverrideCursor();
}

bool TProgress::Shown() const { return impl_->dialog != nullptr; }

int TProgress::DelayMs() { return delayMs; }
void TProgress::SetDelayMs(int ms) { delayMs = ms; }

void TProgress::Step(int done) {
    const auto now = std::chrono::steady_clock::now();
    if (now < impl_->nextLook) return;
    impl_->nextLook = now + kRefresh;
    if (!impl_->dialog) {
        if (now - impl_->start < std::chrono::milliseconds(delayMs)) return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        impl_->cursorSet = true;
        impl_->dialog = std::make_unique<QProgressDialog>();
        impl_->dialog->setWindowTitle(impl_->caption);
        impl_->dialog->setWindowModality(Qt::ApplicationModal);
        impl_->dialog->setMinimumDuration(0);
        impl_->dialog->setAutoReset(false);
        impl_->dialog->setAutoClose(false);
        impl_->dialog->setRange(0, impl_->total > 0 ? impl_->total : 0);
        impl_->dialog->show();
    }
    impl_->dialog->setValue(impl_->total > 0 ? std::min(done, impl_->total) : 0);
    impl_->dialog->setLabelText(impl_->total > 0
                                    ? QStringLiteral("%1 of %2 %3 written").arg(done).arg(impl_->total).arg(impl_->what)
                                    : QStringLiteral("%1 %2 written").arg(done).arg(impl_->what));
    QCoreApplication::processEvents();
    if (impl_->dialog->wasCanceled()) Abort();
}

}  // namespace classlib
