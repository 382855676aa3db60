#pragma once

#include "platform/appearance/ScriptedDesktopAppearance.h"
#include "tests/support/TreePath.h"
#include "ui/kit/DesktopAppearanceBridge.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/QtFrameClock.h"
#include "ui/kit/UiEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace tandrel::testing {

// A shown top-level window whose environment follows a scripted desktop.
class KitWindow {
public:
    explicit KitWindow(bool dark = false)
        : appearance_(std::make_shared<ScriptedDesktopAppearance>()),
          bridge_(std::make_unique<DesktopAppearanceBridge>(appearance_)), window_(std::make_unique<QWidget>())
    {
        environment_ = new UiEnvironment(window_.get(), bridge_.get());
        setDesktop(dark, false, true);
        window_->resize(400, 300);
        window_->show();
    }

    QWidget* window() const { return window_.get(); }
    UiEnvironment* environment() const { return environment_; }

    // What the portal would say; the environment hears it on the next event-loop turn.
    void setDesktop(bool dark, bool highContrast, bool animations)
    {
        appearance_->set({ true, dark ? ColorSchemePreference::dark : ColorSchemePreference::light, highContrast,
                           animations });
        QApplication::processEvents();
    }
    KitPalette palette() const { return UiEnvironment::paletteOf(window_.get()); }

private:
    std::shared_ptr<ScriptedDesktopAppearance> appearance_;
    std::unique_ptr<DesktopAppearanceBridge> bridge_; // outlives the window's environment
    std::unique_ptr<QWidget> window_;
    UiEnvironment* environment_; // the window's child
};

// A manual frame clock in place of the application's for the life of a test.
class ScopedManualFrameClock {
public:
    ScopedManualFrameClock() { setKitFrameClockForTesting(&clock_); }
    ~ScopedManualFrameClock() { setKitFrameClockForTesting(nullptr); }
    ManualFrameClock& operator*() { return clock_; }
    ManualFrameClock* operator->() { return &clock_; }

    // Ticks `count` frames of `seconds` each.
    void frames(int count, double seconds = 1.0 / 120)
    {
        for (int i = 0; i < count; ++i) {
            clock_.tick(now_, now_ + seconds);
            now_ += seconds;
        }
    }
    // Ticks 120 frames a second until no client is started (at most `maxFrames`).
    void runUntilIdle(int maxFrames = 2000)
    {
        for (int i = 0; i < maxFrames && clock_.isRunning(); ++i)
            frames(1);
    }

private:
    ManualFrameClock clock_;
    double now_ = 100;
};

// The widget drawn over a background at a scale (1: one pixel a logical pixel).
inline QImage renderWidget(QWidget& widget, const QColor& background, qreal scale = 1)
{
    QImage image((QSizeF(widget.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Keeps a render for a look by eye, in the build's renders folder.
inline void keepRender(QWidget& widget, const QColor& background, const QString& name, qreal scale = 3)
{
    const QString folder = QString::fromStdString(tandrel::test::treePath(TANDREL_KIT_RENDER_DIR));
    QDir().mkpath(folder);
    renderWidget(widget, background, scale).save(folder + "/" + name + ".png");
}

// `color` over `under` (opaque), as the painter composes it.
inline QColor over(const QColor& color, const QColor& under)
{
    const double a = color.alphaF();
    return QColor::fromRgbF(float(color.redF() * a + under.redF() * (1 - a)),
                            float(color.greenF() * a + under.greenF() * (1 - a)),
                            float(color.blueF() * a + under.blueF() * (1 - a)));
}

// `color` covering a share of the pixel (antialiased edges).
inline QColor covering(const QColor& color, double coverage, const QColor& under)
{
    QColor partial = color;
    partial.setAlphaF(float(color.alphaF() * coverage));
    return over(partial, under);
}

inline ::testing::AssertionResult pixelNear(const QImage& image, QPointF logical, const QColor& expected, int tolerance = 2)
{
    const QPoint at(int(std::floor(logical.x() * image.devicePixelRatio())),
                    int(std::floor(logical.y() * image.devicePixelRatio())));
    const QColor actual = image.pixelColor(at);
    const int worst = std::max({ std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                                 std::abs(actual.blue() - expected.blue()) });
    if (worst <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << at.x() << ", " << at.y() << ") is " << actual.name().toStdString()
                                         << ", expected " << expected.name().toStdString();
}

} // namespace tandrel::testing
