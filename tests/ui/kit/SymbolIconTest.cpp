/*
 * Checks the symbol drawings through static calls, with no window: a name, a size and a weight
 * give a QPainterPath, and the tests measure its bounding box. The list of names is compared with
 * the drawing table in both directions, so a name added on one side has to be added on the other.
 * The last test catches Qt's warnings with a message handler that writes to a list at namespace
 * scope, which has to be cleared before the handler goes in.
 */
#include "ui/kit/SymbolIcon.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace tandrel {
namespace {

// The symbols the popover, the settings window and the kit name.
const char* const kWindowsSymbols[] = { "airplayaudio", "airpodspro", "app.fill", "arrow.clockwise",
    "arrow.counterclockwise", "arrow.left.arrow.right", "arrow.triangle.2.circlepath", "arrow.up.forward",
    "arrow.up.forward.app", "at", "bell", "bell.badge", "bell.badge.fill", "bolt.horizontal.circle",
    "bolt.horizontal.fill", "bookmark", "bookmark.fill", "cable.connector", "checkmark", "checkmark.circle.fill",
    "checkmark.seal.fill", "checkmark.shield.fill", "chevron.up.chevron.down", "circle.circle", "dial.medium",
    "dial.medium.fill", "doc.on.clipboard", "doc.on.doc", "dot.radiowaves.left.and.right",
    "envelope.badge.shield.half.filled.fill", "exclamationmark.triangle.fill", "film.stack", "gearshape.fill",
    "hand.raised.fill", "hifispeaker.2", "hifispeaker.2.fill", "hifispeaker.fill", "info.circle.fill",
    "keyboard.badge.eye", "keyboard.fill", "laptopcomputer", "lifepreserver.fill", "lock.shield.fill", "macbook",
    "menubar.rectangle", "mic.fill", "moon.zzz", "music.note.house", "network", "paperplane.fill", "pause.fill",
    "play.circle", "playpause.fill", "power", "power.circle.fill", "scope", "slider.horizontal.3", "speaker.fill",
    "speaker.slash", "speaker.slash.fill", "speaker.wave.1.fill", "speaker.wave.2.fill", "speaker.wave.3",
    "speaker.wave.3.fill", "square.and.arrow.up", "stop.fill", "timer", "trash", "waveform",
    "waveform.badge.checkmark", "waveform.badge.magnifyingglass", "waveform.badge.mic", "waveform.path",
    "waveform.path.ecg", "wifi.exclamationmark", "xmark", "xmark.circle.fill" };

TEST(SymbolIcon, EverySymbolTheWindowsNameHasAnOutlineInsideItsBox)
{
    for (const char* name : kWindowsSymbols) {
        // An unknown name gets a placeholder that is not empty either, so the outline checks below
        // could pass for it; contains() has to settle that first.
        ASSERT_TRUE(SymbolIcon::contains(name)) << name;
        const QPainterPath path = SymbolIcon::path(name, 13.5, SymbolIcon::Weight::semibold);
        EXPECT_FALSE(path.isEmpty()) << name;
        const QRectF box = path.boundingRect();
        // The box runs from -0.5 to 14, which is half a point of slack around the 13.5 square.
        EXPECT_TRUE(QRectF(-0.5, -0.5, 14.5, 14.5).contains(box)) << name;
        // Symbols are distinct drawings, also the related ones.
        EXPECT_GT(box.width() * box.height(), 13.5 * 13.5 * 0.15) << name;
    }
    // The loop shows that the listed names are drawn; equal counts then show that the table holds
    // no further ones.
    EXPECT_EQ(SymbolIcon::names().size(), qsizetype(std::size(kWindowsSymbols)));
    EXPECT_NE(SymbolIcon::path("speaker.wave.3", 20, SymbolIcon::Weight::regular).boundingRect(),
              SymbolIcon::path("speaker.wave.1.fill", 20, SymbolIcon::Weight::regular).boundingRect());
}

TEST(SymbolIcon, ScalesWithSizeAndThickensWithWeight)
{
    const QRectF small = SymbolIcon::path("xmark", 10, SymbolIcon::Weight::medium).boundingRect();
    const QRectF large = SymbolIcon::path("xmark", 20, SymbolIcon::Weight::medium).boundingRect();
    // Twice the size gives exactly twice the width only if the stroke grows with the symbol.
    EXPECT_NEAR(large.width(), 2 * small.width(), 1e-6);
    EXPECT_GT(SymbolIcon::path("xmark", 20, SymbolIcon::Weight::bold).boundingRect().width(),
              SymbolIcon::path("xmark", 20, SymbolIcon::Weight::regular).boundingRect().width());
}

QStringList warnings;
// A Qt message handler is a bare function pointer and can capture nothing, hence the list outside
// it. Other message types are dropped while it is installed.
void collect(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        warnings.append(message);
}

TEST(SymbolIcon, AnUnknownNameDrawsAPlaceholderAndIsLoggedOnce)
{
    // Once per name and program: a fresh name for each repetition of the test.
    static int run = 0;
    const QString name = QString("no.such.symbol.%1").arg(++run);
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    const QPainterPath first = SymbolIcon::path(name, 13, SymbolIcon::Weight::semibold);
    // Another size and weight for the same name: the warning goes by the name alone.
    const QPainterPath second = SymbolIcon::path(name, 20, SymbolIcon::Weight::regular);
    // Put back before the checks, since a failing ASSERT returns at once and would leave the
    // handler in place for later tests.
    qInstallMessageHandler(previous);
    EXPECT_FALSE(first.isEmpty());
    EXPECT_FALSE(second.isEmpty());
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains(name));
}

} // namespace
} // namespace tandrel
