#include "tests/ui/desktop/DesktopTestEnvironment.h"
#include "tests/ui/desktop/OtherXClient.h"

#include "tests/support/FileTestSupport.h"
#include "ui/desktop/QtAppActivator.h"
#include "ui/desktop/QtClipboard.h"
#include "ui/desktop/QtSaveDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <optional>
#include <thread>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

#define SKIP_WITHOUT_DISPLAY()                                                                                        \
    if (!testing::desktopSkipReason.empty())                                                                          \
    GTEST_SKIP() << testing::desktopSkipReason

// Runs Qt's event loop until `done` or the deadline; true when done.
bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(QtClipboardTest, OtherProgramsPasteTheTextAsUtf8)
{
    SKIP_WITHOUT_DISPLAY();
    QtClipboard clipboard;
    testing::OtherXClient other(testing::desktopDisplay);
    const std::string texts[] = {
        "first copy",
        "# Tandrel Diagnostic Report\n- **Bundle**: `/opt/tandrel` é 👨‍👩‍👧 \"quoted\"\n```json\n{}\n```",
    };
    for (const auto& text : texts) {
        clipboard.setText(text);
        std::optional<std::string> pasted;
        std::atomic<bool> done = false;
        std::thread reader([&] {
            pasted = other.pasteClipboard();
            done = true;
        });
        processEventsUntil([&] { return done.load(); });
        reader.join();
        EXPECT_EQ(pasted, text);
    }
}

// Types a name into the dialog's name field, as a user does. (selectFile leaves the field alone
// while it has the keyboard focus, which arrives at a time the window system chooses.)
void typeName(QFileDialog& dialog, const QString& name)
{
    dialog.findChild<QLineEdit*>("fileNameEdit")->setText(name);
}

// Runs `drive` on the save dialog once it is up, from inside its modal loop.
void whenDialogShows(std::function<void(QFileDialog&)> drive)
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, drive] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->deleteLater();
            poll->stop();
            drive(*dialog);
        }
    });
    poll->start(10);
}

SaveDialog::Request reportRequest()
{
    return {"Export Tandrel Diagnostic Report",
            "Tandrel_Diagnostic_2026-12-12_21-07-11.md",
            {{"Text", {"*.md", "*.txt"}}, {"JSON", {"*.json"}}}};
}

TEST(QtSaveDialogTest, ShowsTheRequestAndAnswersThePathChosen)
{
    SKIP_WITHOUT_DISPLAY();
    testing::TemporaryDirectory folder;
    QWidget window;
    window.show();
    QString title;
    QStringList filters;
    QString proposed;
    whenDialogShows([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        filters = dialog.nameFilters();
        proposed = dialog.findChild<QLineEdit*>("fileNameEdit")->text();
        dialog.setDirectory(QString::fromStdString(folder.path().string()));
        typeName(dialog, QStringLiteral("report.md"));
        static_cast<QDialog&>(dialog).accept(); // QFileDialog hides it
    });
    auto chosen = QtSaveDialog(&window).run(reportRequest());
    EXPECT_EQ(title, "Export Tandrel Diagnostic Report");
    EXPECT_EQ(filters, (QStringList {"Text (*.md *.txt)", "JSON (*.json)"}));
    EXPECT_EQ(proposed, "Tandrel_Diagnostic_2026-12-12_21-07-11.md");
    EXPECT_EQ(chosen, folder.path() / "report.md");
}

TEST(QtSaveDialogTest, ANameWithoutExtensionTakesTheSelectedFiltersAndCancelAnswersNone)
{
    SKIP_WITHOUT_DISPLAY();
    testing::TemporaryDirectory folder;
    const std::pair<QString, std::string> rows[] = {{"Text (*.md *.txt)", "notes.md"}, {"JSON (*.json)", "notes.json"}};
    for (const auto& [filter, expected] : rows) {
        SCOPED_TRACE(expected);
        whenDialogShows([&](QFileDialog& dialog) {
            dialog.setDirectory(QString::fromStdString(folder.path().string()));
            dialog.selectNameFilter(filter);
            Q_EMIT dialog.filterSelected(filter);
            typeName(dialog, QStringLiteral("notes"));
            static_cast<QDialog&>(dialog).accept(); // QFileDialog hides it
        });
        EXPECT_EQ(QtSaveDialog().run(reportRequest()), folder.path() / expected);
    }

    whenDialogShows([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(QtSaveDialog().run(reportRequest()), std::nullopt);
}

// The settings window behind another of our windows (which has the focus) and behind another
// program's window comes to the top with the keyboard focus. (Without a window manager the X
// server takes a focus request only with a timestamp no older than the last change, so the
// focus comes from one of ours; the stacking is checked against the other program.)
TEST(QtAppActivatorTest, BringsTheWindowToTheTopWithTheFocus)
{
    SKIP_WITHOUT_DISPLAY();
    QWidget settings;
    settings.setGeometry(10, 10, 80, 40);
    QWidget popover;
    popover.setGeometry(30, 20, 80, 40);
    for (QWidget* window : { &settings, &popover })
        window->show();
    ASSERT_TRUE(processEventsUntil([&] {
        return settings.windowHandle()->isExposed() && popover.windowHandle()->isExposed();
    }));
    popover.activateWindow();
    testing::OtherXClient other(testing::desktopDisplay);
    const auto id = [](const QWidget& window) { return static_cast<testing::OtherXClient::WindowId>(window.winId()); };
    ASSERT_TRUE(processEventsUntil([&] { return other.focus() == id(popover); }));
    other.showOnTop();

    QtAppActivator(&settings).activate();
    EXPECT_TRUE(processEventsUntil([&] { return other.focus() == id(settings); }));
    EXPECT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == &settings; }));
    const auto stack = other.stack();
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.back(), id(settings));
}

} // namespace
} // namespace tandrel
