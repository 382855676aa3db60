/*
 * Builds the panel of two rows, quality and latency, and refreshes it from the coordinator. The
 * constructor lays out the widgets with empty texts, and render() fills them in. A copy does not
 * touch the button directly: it sets a flag in the shared context state and asks the context to
 * render, and render() picks the button's look from that flag. A delayed task on the main queue
 * clears the flag the same way. The background is painted by the panel itself beneath its child
 * widgets.
 */
#include "ui/popover/StreamDetailsPanel.h"

#include "capture/DSPProcessor.h"
#include "coordinator/StereoCoordinator.h"
#include "platform/dispatch/MainQueue.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/TandrelBorderlessIconButton.h"
#include "ui/kit/TandrelTouchIconButton.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/popover/PopoverGlyph.h"
#include "ui/popover/PopoverPaint.h"
#include "ui/popover/PopoverText.h"
#include "ui/popover/model/PopoverReadouts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <chrono>

namespace tandrel {

namespace {
constexpr std::chrono::milliseconds kCopiedFeedback {1600};
// Shared by the fill and the border, so that both follow the same corners.
constexpr qreal kRadius = 8.5;
} // namespace

// The widgets are created without a parent; once the rows join the panel's layout, Qt makes them
// children of the panel, which then deletes them. That is also why the button callbacks may
// capture `this`: the buttons do not outlive the panel. The green of the quality symbol is a
// starting value that render() replaces.
StreamDetailsPanel::StreamDetailsPanel(PopoverContext& context, QWidget* parent)
    : QWidget(parent), context_(context),
      qualitySymbol_(new PopoverGlyph(QStringLiteral("hifispeaker.2.fill"), 10.5, SymbolIcon::Weight::semibold,
                                      {ColorRole::green})),
      headline_(new PopoverText({}, kitFont(11, QFont::DemiBold), {ColorRole::primary})),
      formatDetail_(new PopoverText({}, kitFont(10), {ColorRole::secondary})),
      settingsButton_(new TandrelTouchIconButton(
          QStringLiteral("gearshape.fill"),
          {11, {}, {}, {24, 24}, true, 6, 38, QStringLiteral("Audio settings"),
           [](const KitPalette& p) { return p.secondary; },
           [](const KitPalette& p) { return withOpacity(p.primary, 0.07); }},
          [this] { context_.coordinator.openSettings(SettingsTab::mixer); })),
      latency_(new PopoverText({}, kitFont(10, QFont::Medium), {ColorRole::secondary})),
      copyButton_(new TandrelBorderlessIconButton(QStringLiteral("doc.on.doc"),
                                                  {PlatformControlSize::regular, 13.5, {}, nullptr, 38,
                                                   QStringLiteral("Copy video offset")},
                                                  [this] { copyVideoOffset(); }))
{
    settingsButton_->setToolTip(QStringLiteral("Audio settings"));
    formatDetail_->setMaximumLines(2);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(9, 6, 9, 6);
    layout->setSpacing(2);

    auto* quality = new QHBoxLayout();
    quality->setSpacing(6);
    quality->addWidget(qualitySymbol_);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    texts->addWidget(headline_);
    texts->addWidget(formatDetail_);
    // The stretch gives the texts all spare width, which holds the settings button at the right
    // edge.
    quality->addLayout(texts, 1);
    quality->addWidget(settingsButton_);
    layout->addLayout(quality);

    auto* latencyRow = new QHBoxLayout();
    latencyRow->setSpacing(4);
    latencyRow->addWidget(latency_);
    latencyRow->addWidget(copyButton_);
    // The trailing stretch takes the spare width, so the copy button stays next to the latency
    // text.
    latencyRow->addStretch(1);
    layout->addLayout(latencyRow);
}

void StreamDetailsPanel::render()
{
    auto& coordinator = context_.coordinator;
    const auto summary = coordinator.streamQualitySummary();
    const Tint quality {summary.isLossless ? ColorRole::green : ColorRole::orange};
    qualitySymbol_->setSymbol(QString::fromStdString(summary.symbolName), SymbolIcon::Weight::semibold, quality);
    headline_->setText(QString::fromStdString(summary.headlineTitle));
    formatDetail_->setText(QString::fromStdString(summary.formatDetail));

    // The delay set between the speakers goes into the report, so the figures reflect its value at
    // this render; a later change shows up at the next one.
    const auto report = coordinator.latencyReport(coordinator.dsp()->interSpeakerDelayMs.get());
    // Kept so that a click copies the same text the line shows, not a figure computed anew at the
    // time of the click.
    copyable_ = report.copyableMillisecondsString;
    latency_->setText(QString::fromStdString(streamLatencyLine(report.totalAudioLatencyMs, copyable_)));

    const bool copied = context_.state.copiedVideoDelayFeedback;
    copyButton_->setSystemName(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    // The unary plus turns each lambda into a plain function pointer. Without it the two branches
    // would have different closure types and the conditional would not compile.
    copyButton_->setPaletteTint(copied ? +[](const KitPalette& p) { return p.green; }
                                       : +[](const KitPalette& p) { return p.secondary; });
    copyButton_->setToolTip(copied ? QStringLiteral("Copied") : QStringLiteral("Copy video offset (ms)"));
}

void StreamDetailsPanel::copyVideoOffset()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(copyable_));
    context_.state.copiedVideoDelayFeedback = true;
    context_.render();
    auto& queue = MainQueue::shared();
    // The panel may be destroyed during the 1600 ms wait. The guarded pointer is then null and the
    // task returns; `context_` is reached through it because the reference is itself a member of
    // the panel.
    queue.asyncAt(queue.now() + kCopiedFeedback, [self = QPointer<StreamDetailsPanel>(this)] {
        if (!self)
            return;
        self->context_.state.copiedVideoDelayFeedback = false;
        self->context_.render();
    });
}

void StreamDetailsPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Read at each paint, so a repaint after a scheme change picks the matching colours: a faint
    // white wash on dark, a faint black one on light.
    const bool dark = UiEnvironment::traitsOf(this).isDark;
    const QRectF box(rect());
    fillRoundedRect(painter, box, kRadius, dark ? withOpacity(Qt::white, 0.05) : withOpacity(Qt::black, 0.035));
    strokeRoundedRectInside(painter, box, kRadius, withOpacity(Qt::white, dark ? 0.1 : 0.3), 0.6);
}

} // namespace tandrel
