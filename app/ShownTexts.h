#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include <filesystem>
#include <memory>
#include <vector>

class QWidget;
class QTimer;

namespace tandrel {

// One run of text as a window drew it: the string the painter was given (after eliding and
// mnemonic handling, as shown), where on screen, and in which pen.
struct ShownText {
    QString text;
    QRect screenRect;
    QColor pen;
    QString window; // the window's object name, or its class
    QString widget; // the class of the widget that drew it
    bool enabled = true;
};

// The texts that `window` draws, recorded by painting each of its widgets that is on screen into a
// device that keeps the text runs instead of pixels. Main thread only.
std::vector<ShownText> recordShownTexts(QWidget& window);

// For the screen test, which reads what the program shows from the outside: when
// $TANDREL_SHOWN_TEXTS_FILE names a file, the place and texts of every visible window and the
// keyboard focus's screen rectangle are written there as JSON lines whenever they change, looked
// at four times a second. Without the variable nothing runs. Main thread only.
class ShownTextsWriter {
public:
    static std::unique_ptr<ShownTextsWriter> fromEnvironment();
    explicit ShownTextsWriter(std::filesystem::path file);
    ~ShownTextsWriter();

    void writeNow();

private:
    std::filesystem::path file_;
    std::unique_ptr<QTimer> timer_;
    std::string last_;
};

} // namespace tandrel
