// A scripted walk through the station's windows, as a user makes it: each step waits for
// something on screen or clicks a real button with the mouse. The steps run from a timer,
// so the walk goes on while a modal dialog or a message box runs its own loop; a click is
// posted, so the dialog it opens does not hold the walk up.
//
//   TUiWalk walk;
//   walk.Click("DataBase", [&] { return frm->bbtnDisk; })
//       .WaitFor("the database manager", [&] { return manager() && manager()->isVisible(); })
//       .ClickButton("OK")
//       .AnswerBox("The operation has ended", "OK");
//   ASSERT_TRUE(walk.Run(60000)) << walk.Failure();
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/MainThread.h"

class TUiWalk {
public:
    using TCheck = std::function<bool()>;
    using TFind = std::function<QWidget*()>;
    using TSteps = std::function<void(TUiWalk&)>;

    // Adds the steps a shared helper makes (the log-in, say).
    TUiWalk& Add(const TSteps& steps) {
        steps(*this);
        return *this;
    }

    // Waits until check holds, at most timeoutMs.
    TUiWalk& WaitFor(const std::string& what, TCheck check, int timeoutMs = 15000) {
        fSteps.push_back({what, std::move(check), timeoutMs, false});
        return *this;
    }
    // Runs action once.
    TUiWalk& Do(const std::string& what, std::function<void()> action) {
        fSteps.push_back({what, [a = std::move(action)] { return a(), true; }, 1000, false});
        return *this;
    }
    // Posts action to the event loop and goes on at once: for an action that opens a modal
    // window (the walk answers it in the next steps).
    TUiWalk& Post(const std::string& what, std::function<void()> action) {
        fSteps.push_back({what, [a = std::move(action)] {
                              QTimer::singleShot(0, a);
                              return true;
                          },
                          1000, false});
        return *this;
    }
    // Pauses the walk for ms while the station runs.
    TUiWalk& Sleep(const std::string& what, int ms) {
        auto t = std::make_shared<QElapsedTimer>();
        fSteps.push_back({what, [t, ms] {
                              if (!t->isValid()) t->start();
                              return t->elapsed() >= ms;
                          },
                          ms + 5000, false});
        return *this;
    }
    // Clicks the widget find() answers with the left mouse button (at `at`, its centre by
    // default) once it is visible and enabled.
    TUiWalk& Click(const std::string& what, TFind find, std::function<QPoint(QWidget*)> at = {}) {
        return WaitFor("click " + what, [find, at] {
            QWidget* w = find();
            if (!w || !w->isVisible() || !w->isEnabled()) return false;
            PostClick(w, at ? at(w) : w->rect().center());
            return true;
        });
    }
    // Clicks the tab of page on the tab bar of the tab widget tabs() answers.
    TUiWalk& ClickTab(const std::string& what, std::function<QTabWidget*()> tabs, std::function<QWidget*()> page) {
        return Click(
            what, [tabs] { return static_cast<QWidget*>(tabs()->tabBar()); },
            [tabs, page](QWidget*) { return tabs()->tabBar()->tabRect(tabs()->indexOf(page())).center(); });
    }
    // Clicks the visible, enabled button named `name` (its text without "&", or its object
    // name) in the window on top: the active modal window, else any visible window.
    TUiWalk& ClickButton(const std::string& name) {
        return Click("the button \"" + name + "\"", [name] { return FindButton(name); });
    }
    // Waits for a message box whose text holds textPart and answers it with the button.
    TUiWalk& AnswerBox(const std::string& textPart, const std::string& button, int timeoutMs = 15000) {
        return WaitFor("the message \"" + textPart + "\" answered with " + button, [textPart, button] {
            return AnswerIfShown(textPart, button);
        }, timeoutMs);
    }
    // Answers such a box when it shows within timeoutMs; goes on without it otherwise.
    TUiWalk& AnswerBoxIfShown(const std::string& textPart, const std::string& button, int timeoutMs) {
        auto t = std::make_shared<QElapsedTimer>();
        fSteps.push_back({"a possible message \"" + textPart + "\"", [t, textPart, button, timeoutMs] {
                              if (!t->isValid()) t->start();
                              return AnswerIfShown(textPart, button) || t->elapsed() >= timeoutMs;
                          },
                          timeoutMs + 5000, false});
        return *this;
    }

    // Runs every step; false when one timed out (Failure names it) or the whole walk took
    // longer than totalMs. Windows left open by a failed walk are closed.
    bool Run(int totalMs) {
        QEventLoop loop;
        QTimer tick;
        QElapsedTimer total, step;
        total.start();
        step.start();
        size_t at = 0;
        bool closing = false;
        int closed = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            rtl::CheckSynchronize();
            if (closing) {
                // end what a failed step left open, innermost first; hiding ends a dialog's
                // loop without asking it (a close could ask a question again and again)
                if (QWidget* m = QApplication::activeModalWidget(); m && ++closed < 50) m->hide();
                else loop.quit();
                return;
            }
            if (at >= fSteps.size()) {
                loop.quit();
                return;
            }
            TStep& s = fSteps[at];
            if (!s.done) {
                // the log shows how far a walk came
                s.done = true;
                std::fprintf(stderr, "walk %5lld ms: %s\n", static_cast<long long>(total.elapsed()), s.what.c_str());
            }
            if (s.check()) {
                ++at;
                step.restart();
                return;
            }
            if (step.elapsed() > s.timeoutMs || total.elapsed() > totalMs) {
                fFailure = "timed out waiting for " + s.what;
                closing = true;
            }
        });
        tick.start(20);
        loop.exec();
        return fFailure.empty();
    }
    const std::string& Failure() const { return fFailure; }

    // --- helpers ---------------------------------------------------------------------
    static void PostClick(QWidget* w, QPoint at) {
        QPointer<QWidget> p(w);
        QTimer::singleShot(0, [p, at] {
            if (p) QTest::mouseClick(p, Qt::LeftButton, Qt::NoModifier, at);
        });
    }
    static QString Plain(QString t) { return t.remove('&').trimmed(); }
    static QWidget* TopWindow() {
        if (QWidget* m = QApplication::activeModalWidget()) return m;
        return nullptr;
    }
    static QAbstractButton* FindButton(const std::string& name, QWidget* in = nullptr) {
        QWidget* top = in ? in : TopWindow();
        std::vector<QWidget*> roots;
        if (top) roots.push_back(top);
        else
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible()) roots.push_back(w);
        const QString n = QString::fromStdString(name);
        for (QWidget* r : roots)
            for (QAbstractButton* b : r->findChildren<QAbstractButton*>())
                if (b->isVisible() && b->isEnabled() && (Plain(b->text()) == n || b->objectName() == n)) return b;
        return nullptr;
    }
    static bool AnswerIfShown(const std::string& textPart, const std::string& button) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !box->text().contains(QString::fromStdString(textPart))) return false;
        QAbstractButton* b = FindButton(button, box);
        if (!b) return false;
        PostClick(b, b->rect().center());
        return true;
    }

private:
    struct TStep {
        std::string what;
        TCheck check;
        int timeoutMs;
        bool done;
    };
    std::vector<TStep> fSteps;
    std::string fFailure;
};
