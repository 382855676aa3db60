// The popover's status words, grey details and the labels on its tinted pills read off its
// render: each at 4.5:1 or more against the surface it is drawn on (the orb's glyph, no text, at
// 3:1), light and dark, in each state of the stream that tints them.
#include "tests/ui/kit/ContrastProbe.h"
#include "tests/ui/popover/PopoverFixture.h"
#include "tests/ui/popover/model/RoutableApps.h"

#include "ui/kit/TandrelTintedGlassPillButton.h"
#include "ui/popover/AudioSourceCard.h"
#include "ui/popover/CapsuleButton.h"
#include "ui/popover/HeroOrbButton.h"
#include "ui/popover/PopoverSoundControlCard.h"
#include "ui/popover/PopoverText.h"
#include "ui/popover/SourceRow.h"
#include "ui/popover/StereoPairHeroCard.h"

#include <functional>

namespace tandrel {
namespace {

using testing::boxIn;
using testing::HueBand;
using testing::PopoverFixture;
using testing::readInk;

// The widget a text is drawn in, and the hues its ink has where it holds other texts too.
using Found = std::pair<QWidget*, std::optional<HueBand>>;
constexpr HueBand kGreen {80, 170};

// The states the popover is read in, in the order the test drives them.
enum class Shown { idle, streaming, oneSpeaker, takenOver };

struct TextCase {
    const char* name;
    Shown state;
    std::function<Found(MenuBarContentView&)> locate;
    std::function<QRect(QWidget&)> part; // a part of the widget, or all of it
    double least = kReadableContrast;    // a glyph that is no text: 3:1
};

constexpr double kGlyphContrast = 3;

// The middle of a capsule, where its label lies on its fill alone: the box's corners show the card
// around the capsule, which is no surface of the label.
QRect labelBand(QWidget& capsule)
{
    return QRect(capsule.width() / 4, capsule.height() / 2 - 4, capsule.width() / 2, 8);
}

Found streamPill(MenuBarContentView& v) { return Found(v.heroCard()->streamPill(), {}); }
Found topologyPill(MenuBarContentView& v) { return Found(v.heroCard()->topologyPill(), {}); }
Found orb(MenuBarContentView& v) { return Found(v.heroCard()->orb(), {}); }
// The middle of the orb, its glyph on its fill.
QRect orbGlyph(QWidget& orb) { return QRect(orb.width() / 2 - 6, orb.height() / 2 - 6, 12, 12); }

const TextCase kTexts[] = {
    {"Ready to stream", Shown::idle, [](MenuBarContentView& v) { return Found(v.heroCard()->statusLine(), {}); }, {}},
    {"65%", Shown::idle, [](MenuBarContentView& v) { return Found(v.soundCard()->volumeReadout(), {}); }, {}},
    {"source summary", Shown::idle, [](MenuBarContentView& v) { return Found(v.sourceCard()->summary(), {}); }, {}},
    {"STEREO", Shown::streaming, [](MenuBarContentView& v) { return Found(v.heroCard()->topologyPill(), kGreen); }, {}},
    // The status line, the row's lower half, where "Playing" follows its dot.
    {"Playing", Shown::streaming,
     [](MenuBarContentView& v) {
         QWidget* radio = nullptr;
         for (auto* row : v.sourceCard()->rows()) {
             if (row->model().title == "Radio")
                 radio = row;
         }
         return Found(radio, kGreen);
     },
     [](QWidget& row) { return QRect(0, row.height() / 2, row.width(), row.height() / 2); }},
    {"Live on the accent", Shown::streaming, streamPill, labelBand},
    {"orb's glyph on the accent", Shown::streaming, orb, orbGlyph, kGlyphContrast},
    {"MONO", Shown::oneSpeaker, topologyPill, labelBand},
    {"orb's glyph on orange", Shown::oneSpeaker, orb, orbGlyph, kGlyphContrast},
    {"Live on orange", Shown::takenOver, streamPill, labelBand},
    {"orb's pause glyph", Shown::takenOver, orb, orbGlyph, kGlyphContrast},
    {"PAUSED", Shown::takenOver, topologyPill, labelBand},
    {"Paused status", Shown::takenOver, [](MenuBarContentView& v) { return Found(v.heroCard()->statusLine(), {}); }, {}},
};

TEST(PopoverReadability, TextsReadOnTheirSurfacesInBothSchemes)
{
    for (bool dark : {false, true}) {
        struct Fixture : PopoverFixture {
            void TestBody() override {}
        } f;
        f.discovery_->setSpeakers({testing::makeSpeaker("Kitchen"), testing::makeSpeaker("Den")});
        f.assign("Kitchen", "Den");
        f.monitor_->setVisibleApps({testing::routableApp("radio", "Radio", true, true)});
        f.monitor_->routing.set(AudioRoutingMode::selectedApps);
        f.monitor_->setSelected({"radio"});
        f.monitor_->routingSummary = "Radio";
        f.create();
        auto& view = f.show(dark);
        f.dsp().masterVolume.set(0.65f);
        f.settle();
        ASSERT_EQ(view.heroCard()->statusLine()->text(), "Ready to stream");
        ASSERT_EQ(view.soundCard()->volumeReadout()->text(), "65%");
        const std::pair<Shown, const char*> states[] = {{Shown::idle, "idle"}, {Shown::streaming, "streaming"},
                                                        {Shown::oneSpeaker, "one-speaker"}, {Shown::takenOver, "taken-over"}};
        for (const auto& [state, stateName] : states) {
            if (state == Shown::streaming)
                f.startStream();
            if (state == Shown::oneSpeaker)
                f.transmitter_->reportTopology(StreamTopologyState::monoFallback("LEFT", "Kitchen", "RIGHT"));
            if (state == Shown::takenOver)
                f.transmitter_->reportTopology(StreamTopologyState::standbyExternalTakeover("Den", "another sender"));
            f.settle();
            if (state == Shown::takenOver) {
                ASSERT_EQ(view.heroCard()->statusLine()->text(), "Paused \u2022 Den in use");
                ASSERT_EQ(view.heroCard()->streamPill()->title(), "Live");
            }
            const QImage image = f.host().render(2).convertToFormat(QImage::Format_RGB32);
            for (const auto& text : kTexts) {
                if (text.state != state)
                    continue;
                SCOPED_TRACE(std::string(text.name) + (dark ? " in dark" : " in light"));
                const auto [widget, hues] = text.locate(view);
                ASSERT_TRUE(widget && widget->isVisible());
                const QRect box = boxIn(*f.host().window(), *widget, text.part ? text.part(*widget) : QRect());
                const auto reading = readInk(image, box, hues);
                EXPECT_GE(reading.contrast, text.least)
                    << reading.ink.name().toStdString() << " on " << reading.surface.name().toStdString();
            }
            testing::keepRender(*f.host().window(), f.host().palette().windowBackground,
                                QStringLiteral("readability-%1-%2")
                                    .arg(QLatin1String(stateName))
                                    .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")),
                                1);
        }
    }
}

} // namespace
} // namespace tandrel
