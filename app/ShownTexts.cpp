/*
 * Paints widgets into a device whose engine collects text runs, then writes the result as JSON
 * lines. recordShownTexts() gives each widget a device of its own and moves the widget-relative
 * boxes it gets back to screen coordinates. writeNow(), run by the timer, joins these texts with
 * lines for the windows and the focus, and touches the file only when the whole differs from the
 * last snapshot.
 */
#include "app/ShownTexts.h"

#include <QApplication>
#include <QGraphicsEffect>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QTextItem>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <fstream>

namespace tandrel {

namespace {

// Keeps text runs and draws nothing else.
class TextRecordingEngine final : public QPaintEngine {
public:
    // Claiming all features keeps QPainter from emulating some itself, so text reaches
    // drawTextItem() as text. The caller owns the vector, which must outlive the engine.
    explicit TextRecordingEngine(std::vector<ShownText>& texts) : QPaintEngine(QPaintEngine::AllFeatures), texts_(texts) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override
    {
        // The state flags as dirty what changed since the last call, so the transform and pen are
        // kept for the text that follows.
        if (state.state() & QPaintEngine::DirtyTransform)
            transform_ = state.transform();
        if (state.state() & QPaintEngine::DirtyPen)
            pen_ = state.pen().color();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath&) override {}
    void drawRects(const QRectF*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawTextItem(const QPointF& baseline, const QTextItem& item) override
    {
        if (item.text().trimmed().isEmpty())
            return;
        // The painter gives the baseline, so the box starts an ascent higher: baseline y 20,
        // ascent 12 and descent 3 make a box from y 8, 15 high.
        const QRectF box(baseline.x(), baseline.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        // The box is still relative to the widget, rounded outward to whole pixels;
        // recordShownTexts() fills in the names and the real enabled state.
        texts_.push_back({item.text(), transform_.mapRect(box).toAlignedRect(), pen_, {}, {}, true});
    }
    Type type() const override { return QPaintEngine::User; }

private:
    std::vector<ShownText>& texts_;
    QTransform transform_;
    QColor pen_;
};

class TextRecordingDevice final : public QPaintDevice {
public:
    TextRecordingDevice(QSize size, std::vector<ShownText>& texts) : size_(size), engine_(texts) {}
    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        // Matches the 96 dpi given below in whole-number arithmetic: 960 pixels are 10 inches, 254
        // mm.
        case PdmWidthMM: return size_.width() * 254 / 960;
        case PdmHeightMM: return size_.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize size_;
    mutable TextRecordingEngine engine_;
};

QString windowName(const QWidget& window)
{
    return window.objectName().isEmpty() ? QString::fromLatin1(window.metaObject()->className()) : window.objectName();
}

} // namespace

std::vector<ShownText> recordShownTexts(QWidget& window)
{
    std::vector<ShownText> all;
    const QString name = windowName(window);
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    // findChildren() also returns windows nested under this one, such as dialogs. They are skipped
    // here, and writeNow() reaches them as top-level widgets of their own.
    for (QWidget* widget : widgets) {
        // A widget scrolled out of view, or under a closed section, shows nothing.
        if (!widget->isVisible() || widget->isWindow() != (widget == &window) || widget->visibleRegion().isEmpty())
            continue;
        std::vector<ShownText> texts;
        TextRecordingDevice device(widget->size(), texts);
        // An effect would draw the widget into a pixmap of its own, out of the recorder's sight.
        QGraphicsEffect* effect = widget->graphicsEffect();
        const bool effectOn = effect && effect->isEnabled();
        if (effectOn)
            effect->setEnabled(false);
        // The empty flags leave out DrawChildren: each child has its own turn in this loop, and
        // would otherwise be recorded again with its ancestors.
        widget->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
        if (effectOn)
            effect->setEnabled(true);
        const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
        for (auto& text : texts) {
            // A box at (8, 4) in a widget whose corner is at (100, 50) on screen moves to (108,
            // 54).
            text.screenRect.translate(origin);
            text.window = name;
            text.widget = QString::fromLatin1(widget->metaObject()->className());
            text.enabled = widget->isEnabled();
            all.push_back(std::move(text));
        }
    }
    return all;
}

std::unique_ptr<ShownTextsWriter> ShownTextsWriter::fromEnvironment()
{
    const char* file = std::getenv("TANDREL_SHOWN_TEXTS_FILE");
    if (!file || !*file)
        return nullptr;
    return std::make_unique<ShownTextsWriter>(file);
}

ShownTextsWriter::ShownTextsWriter(std::filesystem::path file) : file_(std::move(file)), timer_(std::make_unique<QTimer>())
{
    timer_->setInterval(250);
    // The lambda holds this without a context object; the timer is a member, so it dies with the
    // writer and cannot fire later.
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { writeNow(); });
    timer_->start();
}

// Defined here because the header only declares QTimer, and deleting it needs the full type.
ShownTextsWriter::~ShownTextsWriter() = default;

void ShownTextsWriter::writeNow()
{
    std::string lines;
    const auto rect = [](const QRect& r) { return nlohmann::json::array({r.x(), r.y(), r.width(), r.height()}); };
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        // Where the program believes the window is: until the window manager's move reaches it,
        // the texts' places are where the window was asked to be, not where it shows.
        lines += nlohmann::json({{"window", windowName(*window).toStdString()},
                                 {"id", window->winId()},
                                 {"geometry", rect(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()))}})
                     .dump()
            + "\n";
        for (const auto& text : recordShownTexts(*window))
            lines += nlohmann::json({{"text", text.text.toStdString()}, {"rect", rect(text.screenRect)},
                                     {"pen", text.pen.name(QColor::HexArgb).toStdString()},
                                     {"window", text.window.toStdString()}, {"widget", text.widget.toStdString()},
                                     {"enabled", text.enabled}})
                         .dump()
                + "\n";
    }
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->isVisible())
        lines += nlohmann::json({{"focus", focus->metaObject()->className()},
                                 {"rect", rect(QRect(focus->mapToGlobal(QPoint(0, 0)), focus->size()))}})
                     .dump()
            + "\n";
    // last_ starts empty, so no file is written until a window is visible; once all are hidden, an
    // empty one replaces it.
    if (lines == last_)
        return;
    last_ = lines;
    // Whole or not at all for a reader: a new file moved over the old one.
    const auto part = std::filesystem::path(file_.string() + ".part");
    // The temporary stream is closed at the end of this statement, so its buffer is written out
    // before the rename.
    std::ofstream(part) << lines;
    // Taking an error code keeps a failed rename from throwing out of the timer's callback.
    std::error_code error;
    std::filesystem::rename(part, file_, error);
}

} // namespace tandrel
