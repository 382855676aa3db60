/*
 * Drives the settings controls with simulated clicks and keys, and checks who owns their state.
 * User input reaches the owner through a callback, while a value set by the owner changes what is
 * shown without being reported back. Most tests count or collect the callback's calls and compare
 * them with the control's own state after each step. The number field reads and writes text in the
 * default locale, so its tests set that locale before they create the field.
 */
#include "tests/ui/kit/KitTestSupport.h"

#include "ui/kit/KitText.h"
#include "ui/kit/NativeRadioButton.h"
#include "ui/kit/TandrelMenuPicker.h"
#include "ui/kit/TandrelNumericStepperField.h"
#include "ui/kit/TandrelSettingsToggleRow.h"
#include "ui/kit/TandrelSwitch.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QTest>

namespace tandrel {
namespace {

using testing::KitWindow;

TEST(NativeRadioButton, AClickRunsTheActionAndTheStateFollowsIsSelectedOnly)
{
    KitWindow window;
    bool isSelected = true;
    int actions = 0;
    auto* radio = new NativeRadioButton("All Mac Audio", isSelected, [&] { ++actions; }, window.window());
    radio->show();
    // Qt makes radio buttons exclusive by default: checking one unchecks its siblings, and the
    // checked one in a group cannot be unchecked. Either would change or block the state that the
    // owner sets.
    EXPECT_FALSE(radio->autoExclusive());

    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(5, radio->height() / 2));
    EXPECT_EQ(actions, 1); // already selected: the action still runs
    EXPECT_TRUE(radio->isChecked());

    isSelected = false;
    radio->setSelected(isSelected);
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(5, radio->height() / 2));
    EXPECT_EQ(actions, 2);
    EXPECT_FALSE(radio->isChecked()); // the click does not select; the owner does
    radio->setSelected(true);
    EXPECT_TRUE(radio->isChecked());

    // The latest action runs.
    int latest = 0;
    radio->setAction([&] { ++latest; });
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(5, radio->height() / 2));
    EXPECT_EQ(latest, 1);
    EXPECT_EQ(actions, 2);
    EXPECT_EQ(radio->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

// Selecting everything first makes typed keys replace the old text instead of adding to it. Return
// commits the entry; until then the value need not follow the text.
void type(QLineEdit* field, const QString& text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

TEST(TandrelNumericStepperField, TypedValuesStayUntilAStepClampsThem)
{
    // Holds the default locale as it was before the change. It is put back at the end because all
    // tests share one process.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    KitWindow window;
    std::vector<int> changes;
    auto* stepper = new TandrelNumericStepperField(50, 0, 100, 5, "", [&](int value) { changes.push_back(value); },
                                                   window.window());
    stepper->show();
    EXPECT_EQ(stepper->unit(), nullptr); // no unit label, no unit text
    EXPECT_EQ(stepper->field()->width(), 54);

    type(stepper->field(), "9999");
    EXPECT_EQ(stepper->value(), 9999);
    EXPECT_EQ(stepper->field()->text(), "9,999");
    // The step applies to the typed value before the range does: 9999 + 5 is cut to the maximum,
    // 100, and the next step down gives 95. Each of these changes is reported once.
    stepper->stepBy(1);
    EXPECT_EQ(stepper->value(), 100);
    stepper->stepBy(-1);
    EXPECT_EQ(stepper->value(), 95);
    EXPECT_EQ(changes, (std::vector<int> { 9999, 100, 95 }));

    // Text that is no integer, or none that fits, leaves the value and comes back.
    for (const QString& bad : { QString("abc"), QString("99999999999"), QString("") }) {
        // 99999999999 is all digits but exceeds a 32-bit int, so it is refused like letters are.
        // The earlier 9999 was only out of range, which typing allows.
        type(stepper->field(), bad);
        EXPECT_EQ(stepper->value(), 95) << bad.toStdString();
        EXPECT_EQ(stepper->field()->text(), "95");
    }
    // Grouped input in the locale's own way is accepted.
    type(stepper->field(), "1,250");
    EXPECT_EQ(stepper->value(), 1250);
    stepper->setValue(7); // the owner's value: shown, not reported back
    EXPECT_EQ(stepper->field()->text(), "7");
    EXPECT_EQ(changes.back(), 1250);
    QLocale::setDefault(previous);
}

TEST(TandrelNumericStepperField, GroupingFollowsTheLocale)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    KitWindow window;
    // Declared after the window, its parent, so it is destroyed first and leaves the parent's
    // children; the other way round, the window would delete an object on the stack. It has no
    // change callback, and committing typed text must work without one.
    TandrelNumericStepperField stepper(2500, 0, 5000, 10, "ms", {}, window.window());
    EXPECT_EQ(stepper.field()->text(), "2.500");
    ASSERT_NE(stepper.unit(), nullptr);
    EXPECT_EQ(stepper.unit()->text(), "ms");
    type(stepper.field(), "3.000");
    EXPECT_EQ(stepper.value(), 3000);
    QLocale::setDefault(previous);
}

TEST(TandrelSettingsToggleRow, SwitchReportsTheUsersFlipAndTheOwnerSetsTheState)
{
    KitWindow window;
    std::vector<bool> flips;
    auto* row = new TandrelSettingsToggleRow("moon.zzz", "Stop when idle", "", false,
                                             [&](bool on) { flips.push_back(on); }, window.window());
    row->show();
    row->adjustSize();
    EXPECT_GE(row->height(), 36);
    // An empty subtitle is left out: the title alone.
    const auto texts = row->findChildren<KitText*>();
    // The search covers all descendants, so a subtitle label left in place but empty would be
    // counted too.
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts.first()->text(), "Stop when idle");
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    EXPECT_EQ(flips, std::vector<bool> { true });
    row->setOn(false); // the owner's value: no report
    EXPECT_FALSE(row->isOn());
    EXPECT_EQ(flips.size(), 1u);
}

TEST(TandrelMenuPicker, OpensAtOnceBuildsItsMenuOnOpeningAndStretchesWhenAsked)
{
    KitWindow window;
    int builds = 0;
    auto content = [&](QMenu* menu) {
        ++builds;
        menu->addAction("Kitchen");
        menu->addAction("Living Room");
    };
    auto* row = new QWidget(window.window());
    auto* layout = new QHBoxLayout(row);
    auto* natural = new TandrelMenuPicker("Kitchen", std::nullopt, TandrelControlSize::regular, false, content, row);
    auto* wide = new TandrelMenuPicker("Kitchen", QString("hifispeaker.fill"), TandrelControlSize::regular, true, content, row);
    layout->addWidget(natural);
    layout->addWidget(wide);
    row->resize(600, 40);
    row->show();
    QApplication::processEvents();
    EXPECT_EQ(natural->popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(natural->width(), natural->sizeHint().width());
    EXPECT_GT(wide->width(), 300);
    // The leading icon adds its size and spacing to the natural width.
    EXPECT_GT(wide->sizeHint().width(), natural->sizeHint().width());
    // Both pickers share the counter, so a total of 2 shows that creating and showing them built
    // no menu. Two actions and not four show that each rebuild clears the previous entries first.
    natural->rebuildMenu();
    natural->rebuildMenu();
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(natural->menu()->actions().size(), 2);
}

} // namespace
} // namespace tandrel
