/*
 * Resolves a button's kind, flag and size into a concrete look, then derives its dimensions, bezel
 * and text colour from that look. Callers can use these directly, or applyTo can install a proxy
 * style on a QPushButton that routes Qt's bevel, label and size requests to them. The look is
 * never stored: it is worked out from the current traits on each request, so measuring and
 * painting follow the same rules as long as they see the same traits.
 */
#include "ui/kit/KitButtonStyle.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/UiEnvironment.h"

#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionButton>

namespace tandrel {

GlassConditions glassConditions(const UiTraits& traits)
{
    return { glassAvailable(), traits.reduceTransparency, traits.isCapturingIntroSnapshot };
}

KitButtonStyle KitButtonStyle::bordered(bool prominent, TandrelControlSize size)
{
    return { Kind::bordered, prominent, size };
}

KitButtonStyle KitButtonStyle::adaptiveGlass(AdaptiveGlassButtonVariant variant, TandrelControlSize size)
{
    return { Kind::adaptiveGlass, variant == AdaptiveGlassButtonVariant::prominent, size };
}

KitButtonStyle KitButtonStyle::largeProminentCTA(bool useGlass)
{
    // Here the flag means "use glass", while for the other two kinds it means "prominent"; look
    // must therefore read it together with the kind.
    return { Kind::largeProminentCTA, useGlass, TandrelControlSize::large };
}

ButtonLook KitButtonStyle::look(const GlassConditions& glass) const
{
    switch (kind_) {
    case Kind::bordered:
        return flag_ ? ButtonLook::borderedProminent : ButtonLook::bordered;
    case Kind::adaptiveGlass:
        return adaptiveGlassLook(flag_ ? AdaptiveGlassButtonVariant::prominent : AdaptiveGlassButtonVariant::standard,
                                 glass);
    case Kind::largeProminentCTA:
        return largeProminentCTALook(flag_, glass);
    }
    // Reached only if kind_ holds a value outside the cases above.
    return ButtonLook::bordered;
}

bool KitButtonStyle::filled(const GlassConditions& glass) const
{
    const ButtonLook chosen = look(glass);
    return chosen == ButtonLook::borderedProminent || chosen == ButtonLook::glassProminent;
}

bool KitButtonStyle::capsule(const GlassConditions& glass) const
{
    const ButtonLook chosen = look(glass);
    // Only the adaptive kind changes shape, and only when its look has resolved to a bordered one;
    // a button made as bordered keeps the ordinary corners.
    return kind_ == Kind::adaptiveGlass && (chosen == ButtonLook::bordered || chosen == ButtonLook::borderedProminent);
}

QSizeF KitButtonStyle::buttonSize(const QSizeF& content, const GlassConditions& glass) const
{
    const BezelMetrics bezel = bezelMetrics(size_);
    // A capsule's rounder ends take a quarter of its height more on each side.
    const qreal side = capsule(glass) ? bezel.horizontalPadding + bezel.height / 4 : bezel.horizontalPadding;
    return { content.width() + 2 * side, std::max(content.height(), bezel.height) };
}

void KitButtonStyle::paint(QPainter& painter, const QRectF& rect, const QColor& tint, const UiTraits& traits,
                           const KitPalette& palette) const
{
    const GlassConditions glass = glassConditions(traits);
    const qreal height = bezelMetrics(size_).height;
    // The bezel keeps its standard height, centred in the rectangle: 24 in a height of 40 starts 8
    // below the top. Contents taller than the bezel enlarge the button but not the bezel.
    const QRectF bezel(rect.left(), rect.center().y() - height / 2, rect.width(), height);
    // This desktop has no glass: a glass look that got here is drawn as its fallback.
    ButtonLook chosen = look(glass);
    if (chosen == ButtonLook::glass)
        chosen = ButtonLook::bordered;
    else if (chosen == ButtonLook::glassProminent)
        chosen = ButtonLook::borderedProminent;
    paintBezel(painter, bezel, chosen, capsule(glass), tint, palette, traits);
}

QColor KitButtonStyle::foreground(const QColor& tint, const UiTraits& traits, const KitPalette& palette) const
{
    // The look is tested before paint's fallback, yet the answer holds for what is drawn, because
    // a prominent glass look falls back to a prominent bordered one. An invalid tint means none
    // was given: the text is then matched to the accent on a filled bezel and is the primary
    // colour otherwise.
    if (filled(glassConditions(traits)))
        return textOnFill(tint.isValid() ? tint : palette.accent);
    return tint.isValid() ? palette.textOnFaintTint(tint, bezelTintOpacity(traits)) : palette.primary;
}

namespace {

// Draws one QPushButton with a KitButtonStyle; everything else as the application's style does.
class KitButtonProxyStyle final : public QProxyStyle {
public:
    KitButtonProxyStyle(KitButtonStyle style, QColor tint) : style_(style), tint_(tint) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_PushButtonBevel) {
            style_.paint(*painter, QRectF(option->rect), tint_, UiEnvironment::traitsOf(widget),
                         UiEnvironment::paletteOf(widget));
            return;
        }
        if (element == CE_PushButtonLabel) {
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                // The option is const and shared with the caller, so the text colour is changed in
                // a copy; the base style still lays out and draws the text and icon.
                QStyleOptionButton label = *button;
                const QColor text = style_.foreground(tint_, UiEnvironment::traitsOf(widget),
                                                      UiEnvironment::paletteOf(widget));
                label.palette.setColor(QPalette::ButtonText, text);
                QProxyStyle::drawControl(element, &label, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override
    {
        if (type != CT_PushButton)
            return QProxyStyle::sizeFromContents(type, option, contents, widget);
        const QSizeF size = style_.buttonSize(QSizeF(contents), glassConditions(UiEnvironment::traitsOf(widget)));
        // Rounded up, so a fractional width such as 59.25 gets 60 pixels and the contents are not
        // squeezed.
        return { qCeil(size.width()), qCeil(size.height()) };
    }

private:
    KitButtonStyle style_;
    QColor tint_;
};

} // namespace

void KitButtonStyle::applyTo(QPushButton* button, const QColor& tint) const
{
    // The proxy copies this style and the tint, so a later change to either needs another call.
    auto* proxy = new KitButtonProxyStyle(*this, tint);
    // setStyle does not take ownership; the parent makes the proxy die with its button.
    proxy->setParent(button);
    button->setStyle(proxy);
    button->setFlat(false);
    // The size hint now comes from buttonSize, so the surrounding layout has to ask again.
    button->updateGeometry();
}

} // namespace tandrel
