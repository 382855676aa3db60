/*
 * Places the settings and quit buttons at the two ends of a row. Their actions capture the context
 * by reference, so it must outlive the buttons.
 */
#include "ui/popover/PopoverFooter.h"

#include "coordinator/StereoCoordinator.h"
#include "ui/kit/TandrelButton.h"

#include <QHBoxLayout>

namespace tandrel {

namespace {

// The button is returned without a parent; it gets one when the constructor adds it to the
// footer's layout.
TandrelButton* footerButton(const QString& title, const QString& symbol, std::function<void()> action)
{
    TandrelButton::Options options;
    options.icon = symbol;
    options.size = TandrelControlSize::large;
    options.surface = TandrelButtonSurface::adaptiveGlass;
    auto* button = new TandrelButton(title, options, std::move(action));
    button->setMinimumHeight(38);
    return button;
}

} // namespace

PopoverFooter::PopoverFooter(PopoverContext& context, QWidget* parent)
    : QWidget(parent),
      settings_(footerButton(QStringLiteral("Settings\u2026"), QStringLiteral("gearshape.fill"),
                             [&context] { context.coordinator.openSettings(std::nullopt); })),
      quit_(footerButton(QStringLiteral("Quit"), QStringLiteral("power"), [&context] {
          // Streaming is told to stop before the shell is asked to end the application. Without a
          // terminate service, that stop is all the button does.
          context.coordinator.stopStreaming(false);
          if (context.services.terminate)
              context.services.terminate();
      }))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 0);
    layout->setSpacing(12);
    settings_->setObjectName(QStringLiteral("settingsButton"));
    quit_->setObjectName(QStringLiteral("quitButton"));
    layout->addWidget(settings_);
    layout->addStretch(1);
    layout->addWidget(quit_);
}

} // namespace tandrel
