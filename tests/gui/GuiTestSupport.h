// Helpers for tests that drive real widgets: a private application object per
// test, running code from inside the event loop, and waiting for a popup.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "classlib/gui/Forms.h"

namespace guitest {

// Makes a fresh TApplication the global Application for the test's length.
class ScopedApplication {
public:
    ScopedApplication() : previous_(classlib::Application) { classlib::Application = &app; }
    ~ScopedApplication() {
        app.DestroyComponents();
        classlib::Application = previous_;
    }
    classlib::TApplication app{nullptr};

private:
    classlib::TApplication* previous_;
};

inline void Later(int ms, std::function<void()> f) { QTimer::singleShot(ms, qApp, std::move(f)); }

// The progress dialog on screen, if any.
inline QProgressDialog* ShownProgress() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible()) return p;
    return nullptr;
}

inline void Pump(int times = 3) {
    for (int i = 0; i < times; ++i) QCoreApplication::processEvents();
}

// Waits (inside a nested loop) for a popup widget to show; null after `ms`.
inline QWidget* WaitForPopup(int ms = 2000) {
    QElapsedTimer t;
    t.start();
    while (!QApplication::activePopupWidget() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return QApplication::activePopupWidget();
}

}  // namespace guitest
