// The kit's modifiers around other widgets: the tinted pill, the touch hit target and the button
// styles on a plain QPushButton.
#include "tests/ui/kit/KitTestSupport.h"

#include "ui/kit/KitButtonStyle.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/TandrelTintedGlassPill.h"
#include "ui/kit/TandrelTouchHitTarget.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace tandrel {
namespace {

using testing::KitWindow;
using testing::over;
using testing::pixelNear;
using testing::renderWidget;

// The label takes the pill's font and foreground; the pill is the label padded, at least its
// minimum height, the tint behind it, opaque.
TEST(TandrelTintedGlassPill, WrapsItsContentInThePillsLook)
{
    KitWindow window;
    const KitPalette light = window.palette();
    auto* label = new QLabel("Resync");
    TandrelTintedGlassPill pill(label, { light.orange, TandrelControlSize::regular }, window.window());
    pill.resize(pill.sizeHint());
    pill.show();
    EXPECT_DOUBLE_EQ(label->font().pointSizeF(), kitFont(12.5).pointSizeF());
    EXPECT_EQ(label->font().weight(), QFont::DemiBold);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    const QSize content = label->sizeHint();
    EXPECT_EQ(pill.sizeHint(), QSize(content.width() + 24, std::max(content.height() + 10, 26)));
    EXPECT_EQ(label->geometry().center(), pill.rect().center());
    const QImage image = renderWidget(pill, light.windowBackground);
    EXPECT_TRUE(pixelNear(image, { pill.width() / 2.0, 2.5 }, light.orange));

    // Untinted, the text is the primary colour, and follows a change of scheme.
    pill.setPillStyle({ std::nullopt, TandrelControlSize::large });
    EXPECT_EQ(label->palette().color(QPalette::WindowText), light.primary);
    EXPECT_EQ(pill.sizeHint().height(), 34);
    window.setDesktop(true, false, true);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), window.palette().primary);
    EXPECT_NE(window.palette().primary, light.primary);
}

TEST(TandrelTouchHitTarget, GrowsToItsMinimumAndPlacesTheContent)
{
    KitWindow window;
    struct Row {
        Qt::Alignment alignment;
        QPoint topLeft;
    };
    const Row rows[] = {
        { Qt::AlignCenter, { 14, 10 } },
        { Qt::AlignLeft | Qt::AlignTop, { 0, 0 } },
        { Qt::AlignRight | Qt::AlignBottom, { 28, 20 } },
    };
    for (const auto& row : rows) {
        auto* content = new QWidget;
        content->setFixedSize(20, 14);
        TandrelTouchHitTarget target(content, 48, 34, row.alignment, window.window());
        EXPECT_EQ(target.sizeHint(), QSize(48, 34));
        target.resize(target.sizeHint());
        target.show();
        EXPECT_EQ(content->geometry(), QRect(row.topLeft, QSize(20, 14)));
    }
    // Content larger than the minimum keeps its size.
    auto* wide = new QWidget;
    wide->setFixedSize(80, 40);
    EXPECT_EQ(TandrelTouchHitTarget(wide, 48, 34, Qt::AlignCenter, window.window()).sizeHint(), QSize(80, 40));
}

TEST(TandrelTouchHitTarget, APressAnywhereInTheAreaWorksTheButton)
{
    KitWindow window;
    int clicks = 0;
    auto* button = new QPushButton("Retry");
    button->setFixedSize(30, 16);
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    TandrelTouchHitTarget target(button, 48, 34, Qt::AlignCenter, window.window());
    target.resize(target.sizeHint());
    target.show();

    const QPoint margin(2, 2); // outside the button, inside the area
    QTest::mouseClick(&target, Qt::LeftButton, {}, margin);
    EXPECT_EQ(clicks, 1);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 2);

    // Leaving the area before the release cancels, as on the button itself.
    QTest::mousePress(&target, Qt::LeftButton, {}, margin);
    EXPECT_TRUE(button->isDown());
    QMouseEvent away(QEvent::MouseMove, QPointF(60, 60), QPointF(60, 60), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&target, &away);
    EXPECT_FALSE(button->isDown());
    QTest::mouseRelease(&target, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(clicks, 2);
    QTest::mouseClick(&target, Qt::RightButton, {}, margin);
    button->setEnabled(false);
    QTest::mouseClick(&target, Qt::LeftButton, {}, margin);
    EXPECT_EQ(clicks, 2);
}

// A plain QPushButton in the kit's styles: sized by the control size, the adaptive glass fallback
// a capsule, prominent ones filled with the accent under a white title.
TEST(KitButtonStyle, PutOnAPushButtonDrawsTheKitsBezel)
{
    KitWindow window;
    const KitPalette palette = window.palette();
    const QColor background = palette.windowBackground;
    struct Row {
        const char* name;
        KitButtonStyle style;
        int height;
        bool capsule;
        bool prominent;
    };
    const Row rows[] = {
        { "bordered", KitButtonStyle::bordered(), 22, false, false },
        { "bordered prominent small", KitButtonStyle::bordered(true, TandrelControlSize::small), 18, false, true },
        { "adaptive glass", KitButtonStyle::adaptiveGlass(), 22, true, false },
        { "adaptive glass prominent", KitButtonStyle::adaptiveGlass(AdaptiveGlassButtonVariant::prominent), 22, true, true },
        { "call to action", KitButtonStyle::largeProminentCTA(), 28, false, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QPushButton button("Calibrate", window.window());
        button.setFont(kitFont(13));
        row.style.applyTo(&button);
        button.resize(button.sizeHint());
        EXPECT_EQ(button.height(), row.height);
        const QImage image = renderWidget(button, background);
        const QPointF middleLeft(3.5, button.height() / 2.0);
        if (row.prominent)
            EXPECT_TRUE(pixelNear(image, middleLeft, palette.accent));
        else
            EXPECT_FALSE(pixelNear(image, middleLeft, palette.accent, 20));
        // The capsule's end leaves the top corner's neighbourhood to the window.
        EXPECT_EQ(pixelNear(image, { 2.5, 2.5 }, background, 4), row.capsule);
    }
}

} // namespace
} // namespace tandrel
