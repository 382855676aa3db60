#include "tests/ui/kit/KitTestSupport.h"
#include "tests/ui/kit/StillAnimationClock.h"

#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>

namespace tandrel::testing {
namespace {

constexpr double kSpringResponse = 0.24;

// How much ink the text puts down: 0 for none, 1 for the settled text's darkest pixel.
class InkMeter {
public:
    explicit InkMeter(KitText* text) : text_(text) {}
    void calibrate() { full_ = darkness(); }
    double ink() const { return darkness() / full_; }

private:
    double darkness() const
    {
        QApplication::processEvents();
        const QImage image = text_->window()->grab().toImage();
        const QRect area = text_->geometry().intersected(image.rect());
        const int background = qGray(image.pixel(image.width() - 1, image.height() - 1));
        int darkest = 255;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                darkest = std::min(darkest, qGray(image.pixel(x, y)));
        }
        return background - darkest;
    }

    KitText* text_;
    double full_ = 1;
};

// The fade under way, paused so that the test moves its clock (a finished one may linger).
MotionAnimation* heldFade(KitText* text)
{
    for (auto* motion : text->findChildren<MotionAnimation*>(QStringLiteral("crossFade"))) {
        if (motion->state() == QAbstractAnimation::Running) {
            motion->pause();
            return motion;
        }
    }
    return nullptr;
}

// A new text on a motion: the old one fades out while the new one fades in, both by the spring,
// and the width moves from the old text's to the new one's. Going out, "MMMM" keeps 1 - p of its
// ink; coming in, p.
TEST(KitTextCrossFade, TheOldTextFadesOutAsTheNewFadesInOnTheMotion)
{
    const Spring spring {kSpringResponse, 0.85};
    const MotionOn motion;
    KitWindow window;
    auto* text = new KitText("MMMM", kitFont(24, QFont::Bold), KitText::Role::primary, false, window.window());
    text->setGeometry(10, 10, 200, 40);
    text->show();
    InkMeter meter(text);
    meter.calibrate();
    const int fullWidth = text->sizeHint().width();

    struct Case {
        QString to;
        bool fadesOut; // the ink is the old text's
    };
    for (const Case& c : {Case {QString(), true}, Case {QStringLiteral("MMMM"), false}}) {
        const int fromWidth = text->sizeHint().width();
        text->setText(c.to, MotionCurve::spring(kSpringResponse, 0.85));
        MotionAnimation* fade = heldFade(text);
        ASSERT_NE(fade, nullptr);
        const int toWidth = c.to.isEmpty() ? 0 : fullWidth;
        for (double seconds : {0.03, 0.08, 0.14}) {
            fade->setCurrentTime(int(seconds * 1000));
            const double p = std::clamp(spring.value(seconds), 0.0, 1.0);
            EXPECT_NEAR(meter.ink(), c.fadesOut ? 1 - p : p, 0.06) << c.fadesOut << " at " << seconds;
            EXPECT_NEAR(text->sizeHint().width(), fromWidth + (toWidth - fromWidth) * spring.value(seconds), 1)
                << c.fadesOut << " at " << seconds;
        }
        fade->setCurrentTime(fade->duration());
        EXPECT_FALSE(text->crossFade().isRunning());
        EXPECT_EQ(text->sizeHint().width(), toWidth);
    }
}

// A wrapping text's height moves between the old and the new text's heights at its width.
TEST(KitTextCrossFade, AWrappingTextsHeightFollowsTheMotion)
{
    const Spring spring {kSpringResponse, 0.85};
    const MotionOn motion;
    KitWindow window;
    auto* text = new KitText("One line.", kitFont(12), KitText::Role::secondary, true, window.window());
    text->setGeometry(10, 10, 120, 60);
    text->show();
    const int oneLine = text->heightForWidth(120);
    const QString longer = QStringLiteral("A text long enough to wrap over three or four lines at this width.");
    text->setText(longer, MotionCurve::spring(kSpringResponse, 0.85));
    MotionAnimation* fade = heldFade(text);
    ASSERT_NE(fade, nullptr);
    fade->setCurrentTime(fade->duration());
    const int wrapped = text->heightForWidth(120);
    ASSERT_GT(wrapped, 2 * oneLine);

    text->setText(QStringLiteral("One line."), MotionCurve::spring(kSpringResponse, 0.85));
    fade = heldFade(text);
    for (double seconds : {0.02, 0.06, 0.12}) {
        fade->setCurrentTime(int(seconds * 1000));
        EXPECT_NEAR(text->heightForWidth(120), wrapped + (oneLine - wrapped) * spring.value(seconds), 1) << seconds;
    }
}

// Without a motion, while the text is not on screen, or under the desktop's reduce motion, the
// new text lands at once.
TEST(KitTextCrossFade, LandsAtOnceWithoutMotionOffScreenOrReduced)
{
    const MotionOn motion;
    KitWindow window;
    auto* text = new KitText("Before", kitFont(12), KitText::Role::primary, false, window.window());
    text->show();
    const auto landsAtOnce = [&](const QString& next, std::optional<MotionCurve> curve) {
        text->setText(next, curve);
        return !text->crossFade().isRunning() && text->findChild<MotionAnimation*>() == nullptr
            && text->sizeHint() == KitText(next, kitFont(12), KitText::Role::primary).sizeHint();
    };
    EXPECT_TRUE(landsAtOnce("No motion", std::nullopt));
    text->hide();
    EXPECT_TRUE(landsAtOnce("Hidden", MotionCurve::spring(kSpringResponse, 0.85)));
    text->show();
    window.setDesktop(false, false, false); // the desktop's animations off
    EXPECT_TRUE(landsAtOnce("Reduced", MotionCurve::spring(kSpringResponse, 0.85)));
}

} // namespace
} // namespace tandrel::testing
