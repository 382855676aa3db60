// Key caps, the media-shortcut badge, the combination label and the shortcut recorder,
// offscreen in both schemes.
#include "tests/ui/kit/KitTestSupport.h"

#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelBorderlessIconButton.h"
#include "ui/kit/TandrelKeyComboLabel.h"
#include "ui/kit/TandrelMediaKeyCap.h"
#include "ui/kit/TandrelMediaShortcutBadge.h"
#include "ui/kit/TandrelShortcutRecorderButton.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QTest>

namespace tandrel {
namespace {

using testing::KitWindow;
using testing::keepRender;
using testing::over;
using testing::pixelNear;
using testing::renderWidget;

// What a row of widgets reads, left to right: texts as themselves, caps as "[symbol]".
QStringList readRow(QWidget& row)
{
    QStringList parts;
    auto* layout = row.layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* item = layout->itemAt(i)->widget();
        if (auto* text = qobject_cast<KitText*>(item))
            parts << text->text();
        else if (auto* cap = qobject_cast<TandrelMediaKeyCap*>(item))
            parts << "[" + cap->systemName() + "]";
    }
    return parts;
}

class ShortcutViews : public ::testing::TestWithParam<bool> {
protected:
    bool dark() const { return GetParam(); }
    QString scheme() const { return dark() ? "dark" : "light"; }
};

// The cap's chrome is padding and a fill of the primary colour; without it only the symbol
// shows. Built from a key it carries the key's name for accessibility, from a bare name none.
TEST_P(ShortcutViews, KeyCapWithAndWithoutChrome)
{
    KitWindow window(dark());
    const KitPalette palette = window.palette();
    auto* chrome = new TandrelMediaKeyCap(MacMediaKey::volumeUp, 11, true, window.window());
    auto* bare = new TandrelMediaKeyCap(QStringLiteral("playpause.fill"), std::nullopt, 11, false, window.window());
    for (auto* cap : { chrome, bare })
        cap->resize(cap->sizeHint());

    EXPECT_EQ(chrome->systemName(), "speaker.wave.3.fill");
    EXPECT_EQ(chrome->accessibleName(), "Volume Up");
    EXPECT_EQ(chrome->size(), QSize(22, 16)); // 11 + 2 × 5.5 by 11 + 2 × 2.5
    EXPECT_TRUE(bare->accessibleName().isEmpty());
    EXPECT_EQ(bare->size(), QSize(11, 11));

    const QColor background = palette.windowBackground;
    const QImage withChrome = renderWidget(*chrome, background);
    // Inside the left padding, below the border: the fill alone.
    EXPECT_TRUE(pixelNear(withChrome, { 2.5, 8 }, over(withOpacity(palette.primary, dark() ? 0.12 : 0.08), background)));
    const QImage without = renderWidget(*bare, background);
    EXPECT_TRUE(pixelNear(without, { 0.2, 0.2 }, background));
    keepRender(*chrome, background, "keycap-chrome-" + scheme(), 6);
    keepRender(*bare, background, "keycap-bare-" + scheme(), 6);
}

TEST_P(ShortcutViews, BadgeReadsModifierThenCapsSplitBySlashes)
{
    KitWindow window(dark());
    const KitPalette palette = window.palette();
    auto* fine = new TandrelMediaShortcutBadge("⌥⌘", true, { MacMediaKey::volumeDown, MacMediaKey::volumeUp },
                                               window.window());
    auto* plain = new TandrelMediaShortcutBadge("⌘", false, { MacMediaKey::playPause }, window.window());
    auto* empty = new TandrelMediaShortcutBadge("⌃", false, {}, window.window());
    for (auto* badge : { fine, plain, empty })
        badge->resize(badge->sizeHint());

    EXPECT_EQ(readRow(*fine), (QStringList { "Alt+Super + Shift +", "[speaker.wave.1.fill]", "/", "[speaker.wave.3.fill]" }));
    EXPECT_EQ(readRow(*plain), (QStringList { "Super +", "[playpause.fill]" }));
    EXPECT_EQ(readRow(*empty), (QStringList { "Ctrl +" }));
    for (auto* cap : fine->findChildren<TandrelMediaKeyCap*>()) {
        EXPECT_EQ(cap->fontSize(), 11);
        EXPECT_FALSE(cap->showsKeycapChrome());
    }
    const QList<KitText*> texts = fine->findChildren<KitText*>();
    EXPECT_EQ(texts[0]->role(), KitText::Role::primary);
    EXPECT_EQ(texts[1]->role(), KitText::Role::secondary); // the slash

    // Padded 8 by 4 on its fill.
    const QColor background = palette.windowBackground;
    const QImage image = renderWidget(*fine, background);
    EXPECT_TRUE(pixelNear(image, { 4, fine->height() / 2.0 }, over(withOpacity(palette.primary, dark() ? 0.10 : 0.07), background)));
    EXPECT_EQ(texts[0]->geometry().left(), 8);
    keepRender(*fine, background, "media-badge-" + scheme());
}

// The media symbol is one point smaller than the text, never under 10; other keys are named.
// Modifiers read as a Linux keyboard labels them.
TEST(TandrelKeyComboLabel, MediaKeysShowTheirSymbolOthersTheirName)
{
    KitWindow window;
    struct Case {
        KeyCombo combo;
        qreal fontSize;
        QStringList reads;
        qreal symbolSize; // 0: no symbol
    };
    const Case cases[] = {
        { { 111, 0x100 }, 12, { "Super", "[speaker.wave.3.fill]" }, 11 },
        { { 111, 0x100 }, 10, { "Super", "[speaker.wave.3.fill]" }, 10 },
        { { 109, 0 }, 12, { "[speaker.slash.fill]" }, 11 }, // no modifiers: no text before the symbol
        { { 49, 0 }, 12, { "Space" }, 0 },
        { { 96, 0x200 }, 12, { "Shift+F5" }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.combo.keyCode);
        TandrelKeyComboLabel label(c.combo, c.fontSize, window.window());
        EXPECT_EQ(readRow(label), c.reads);
        auto* cap = label.findChild<TandrelMediaKeyCap*>();
        EXPECT_EQ(cap ? cap->fontSize() : 0, c.symbolSize);
        EXPECT_EQ(label.layout()->spacing(), 3);
        // Its text in the rounded design.
        for (const auto* text : label.findChildren<KitText*>())
            EXPECT_EQ(text->textFont().family(), kitFont(c.fontSize, QFont::DemiBold, KitFontDesign::rounded).family());
    }
}

struct RecorderCase {
    std::optional<KeyCombo> combo;
    bool isRecording;
    TandrelShortcutRecorderButton::Look look;
    QString caption; // empty: the combination's label
    bool clearShown;
};

TEST_P(ShortcutViews, RecorderShowsItsThreeLooksAndEachClickCallsOnlyItsOwnClosure)
{
    KitWindow window(dark());
    const KitPalette palette = window.palette();
    const QColor background = palette.windowBackground;
    int toggles = 0;
    int clears = 0;
    auto* recorder = new TandrelShortcutRecorderButton(std::nullopt, false, 148, [&] { ++toggles; }, [&] { ++clears; },
                                                       window.window());
    recorder->show();
    EXPECT_EQ(recorder->size(), QSize(148, 38));

    const KeyCombo shiftF5 { 96, 0x200 };
    const RecorderCase cases[] = {
        { std::nullopt, false, TandrelShortcutRecorderButton::Look::unassigned, "None", false },
        { std::nullopt, true, TandrelShortcutRecorderButton::Look::recording, "Press keys…", false },
        { shiftF5, false, TandrelShortcutRecorderButton::Look::assigned, "", true },
        { shiftF5, true, TandrelShortcutRecorderButton::Look::recording, "Press keys…", false },
    };
    for (const RecorderCase& c : cases) {
        SCOPED_TRACE(int(c.look));
        recorder->setState(c.combo, c.isRecording);
        EXPECT_EQ(recorder->look(), c.look);
        EXPECT_EQ(recorder->clearButton()->isVisible(), c.clearShown);
        if (c.caption.isEmpty()) {
            auto* label = qobject_cast<TandrelKeyComboLabel*>(recorder->caption());
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), "⇧F5");
        } else {
            auto* text = qobject_cast<KitText*>(recorder->caption());
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->text(), c.caption);
            EXPECT_EQ(text->textFont().family(), kitFont(12, QFont::DemiBold, KitFontDesign::rounded).family());
            if (c.isRecording)
                EXPECT_EQ(text->color(), QColor(Qt::white));
            else
                EXPECT_EQ(text->role(), KitText::Role::secondary);
        }
        const QImage image = renderWidget(*recorder, background);
        // Inside the capsule, past its border, left of the caption's padding.
        const QColor fill = c.isRecording ? palette.accent : over(withOpacity(palette.primary, dark() ? 0.10 : 0.07), background);
        EXPECT_TRUE(pixelNear(image, { 20, 19 }, fill));
        EXPECT_TRUE(pixelNear(image, { 20, 2 }, background)); // above the 30-high capsule
        keepRender(*recorder, background, QString("recorder-%1-%2").arg(int(c.look)).arg(scheme()));
    }

    // Assigned: the clear button calls only onClear; the capsule only onToggleRecord; neither
    // changes the look.
    recorder->setState(shiftF5, false);
    EXPECT_EQ(recorder->clearButton()->geometry(), QRect(148 - 2 - 30, 0, 30, 38));
    EXPECT_EQ(recorder->clearButton()->accessibleName(), "Clear shortcut");
    EXPECT_EQ(recorder->clearButton()->toolTip(), "Clear shortcut");
    QTest::mouseClick(recorder->clearButton(), Qt::LeftButton, {}, QPoint(15, 19));
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(toggles, 0);
    QTest::mouseClick(recorder->capsule(), Qt::LeftButton, {}, QPoint(74, 19));
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(recorder->look(), TandrelShortcutRecorderButton::Look::assigned);
    // Outside the capsule's rounded end, the frame takes no click.
    QTest::mouseClick(recorder->capsule(), Qt::LeftButton, {}, QPoint(1, 5));
    EXPECT_EQ(toggles, 1);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ShortcutViews, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

} // namespace
} // namespace tandrel
