// A keyboard-only walk through the real quenlo executable as a screen
// reader user makes it: open a second model by typing its path, Tab through
// the toolbar to the inspector and read its values, cut the model with the
// section bar, open the menus by their letters and F10, export it through
// the save dialog, convert the models folder in the batch window, walk the
// welcome window's buttons and recent files, close; then the preview of a
// damaged file. Keys go through the X server alone (xdotool); there is no
// mouse and no call into the program.
//
// At every step the test checks what a screen reader receives over AT-SPI
// (tests/app/atspi_session.h): the object the focus went to (role, name,
// description, showing and focused), the focus events on the way, and what
// is read out unasked (notifications coming on screen). A step fails when
// the focus is lost (no focused object, or one not on screen), when a
// focus event names something not on screen or what had the focus
// already, when the focused object is told its own name again, or when a
// notification reads out anything the screen does not show.
//
// The steps are printed as a table (step, keys, focused object, events,
// announcements), and a screenshot of each is saved under
// $QUENLO_SCREENSHOTS.
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "tests/app/app_test_support.h"
#include "tests/app/atspi_session.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::Accessible;
using testing::AccessibleEvent;
using testing::AtspiProbe;
using testing::AtspiSession;
using testing::saveShot;
using testing::TemporaryFolder;
using testing::waitFor;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";

// A square pyramid, 20 mm on every side, base on z = 0 and apex at
// (10, 10, 20): its cuts change size with the plane, so moving the plane
// is heard.
const char* const pyramidStl =
    "solid pyramid\n"
    "facet normal 0 0 -1\nouter loop\nvertex 0 0 0\nvertex 0 20 0\nvertex 20 20 0\nendloop\nendfacet\n"
    "facet normal 0 0 -1\nouter loop\nvertex 0 0 0\nvertex 20 20 0\nvertex 20 0 0\nendloop\nendfacet\n"
    "facet normal 0 -1 0\nouter loop\nvertex 0 0 0\nvertex 20 0 0\nvertex 10 10 20\nendloop\nendfacet\n"
    "facet normal 1 0 0\nouter loop\nvertex 20 0 0\nvertex 20 20 0\nvertex 10 10 20\nendloop\nendfacet\n"
    "facet normal 0 1 0\nouter loop\nvertex 20 20 0\nvertex 0 20 0\nvertex 10 10 20\nendloop\nendfacet\n"
    "facet normal -1 0 0\nouter loop\nvertex 0 20 0\nvertex 0 0 0\nvertex 10 10 20\nendloop\nendfacet\n"
    "endsolid pyramid\n";

const QString kImage = QStringLiteral("image");
const QString kRadio = QStringLiteral("radio button");
const QString kButton = QStringLiteral("push button");
const QString kCheckBox = QStringLiteral("check box");
const QString kText = QStringLiteral("text");
const QString kSlider = QStringLiteral("slider");
const QString kCombo = QStringLiteral("combo box");
const QString kFrame = QStringLiteral("frame");
const QString kDialog = QStringLiteral("dialog");
const QString kMenuItem = QStringLiteral("menu item");
const QString kLabel = QStringLiteral("label");

const QRect screenArea(0, 0, 1280, 800);

QString text(const Accessible& a) {
  QString out = a.role + QStringLiteral(" \u2018") + a.name + QStringLiteral("\u2019");
  if (!a.description.isEmpty()) out += QStringLiteral(" (") + a.description + QLatin1Char(')');
  return out.replace(QLatin1Char('\n'), QStringLiteral(" / "));
}

bool onScreen(const Accessible& a) {
  return a.isShowing() && !a.extents.isEmpty() && screenArea.intersects(a.extents);
}

// What a screen reader received during one step.
struct StepRecord {
  QString step;
  QString keys;
  QString focused;
  QStringList events;
  QStringList announcements;
};

class KeyboardWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<AtspiSession>();
    // Numbers as the checks write them, lengths in millimetres.
    QProcessEnvironment locale;
    locale.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    locale.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    session_->start(locale);
    if (HasFatalFailure()) return;
    QFile::copy(QString::fromUtf8(cubeStl), models_.file(QStringLiteral("calibration_cube.stl")));
    QFile pyramid(models_.file(QStringLiteral("pyramid.stl")));
    ASSERT_TRUE(pyramid.open(QIODevice::WriteOnly));
    pyramid.write(pyramidStl);
    pyramid.close();
    QFile broken(models_.file(QStringLiteral("broken.stl")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // An ASCII STL cut inside its first facet.
    broken.write("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n");
  }

  void TearDown() override {
    std::cout << "| step | keys | focused object | events | announcements |\n|---|---|---|---|---|\n";
    for (const StepRecord& r : records_)
      std::cout << "| " << r.step.toStdString() << " | " << r.keys.toStdString() << " | "
                << r.focused.toStdString() << " | " << r.events.join(QStringLiteral("; ")).toStdString() << " | "
                << r.announcements.join(QStringLiteral("; ")).toStdString() << " |\n";
    std::cout.flush();
  }

  AtspiSession& s() { return *session_; }
  // The probe of the program the walk is in.
  AtspiProbe& p() { return watched_ ? *watched_ : session_->probe(); }

  // Starts a step: forgets the events so far and sends the keys, each a
  // combination for xdotool key, or text to type after "type:".
  void press(const QString& step, const QStringList& keys) {
    p().forget();
    checked_ = 0;
    focus_ = settled_;
    nameKnown_ = settled_.has_value();
    records_.append({step, keys.join(QLatin1Char(' ')), {}, {}, {}});
    for (const QString& k : keys) {
      if (k.startsWith(QLatin1String("type:")))
        s().type(k.mid(5));
      else
        s().keys(k);
    }
  }

  // Ends a step: waits for the focus to reach an object of `role` and
  // `name` (with a focus event naming it when `moves`; a focus that stays,
  // or whose object is renamed as it comes, has none), then checks what the
  // screen reader received on the way and records it; the focused object.
  std::optional<Accessible> expectFocus(const QString& role, const QString& name, bool moves = true) {
    if (moves) {
      EXPECT_TRUE(p().waitForFocus(role, name))
          << "no focus event for " << role.toStdString() << " '" << name.toStdString() << "'";
    }
    std::optional<Accessible> now = p().waitForFocused([&](const Accessible& a) { return a.is(role, name); });
    EXPECT_TRUE(now && now->is(role, name)) << "the focus is not on " << role.toStdString() << " '"
                                           << name.toStdString() << "' but on "
                                           << (now ? text(*now).toStdString() : std::string("nothing"));
    if (now) {
      EXPECT_TRUE(onScreen(*now)) << "focused, not on screen: " << *now;
      records_.last().focused = text(*now);
    }
    checkEvents();
    settled_ = now;
    shot();
    return now && now->is(role, name) ? now : std::nullopt;
  }

  // Ends a step in an open list: the focus event names the item of `name`
  // (the list has the focus, its current item is the one read out); checks
  // and records what the screen reader received.
  void expectItem(const QString& name) {
    const std::optional<Accessible> item = p().waitForFocus(QStringLiteral("list item"), name);
    EXPECT_TRUE(item) << "no focus event for the item " << name.toStdString();
    const std::optional<Accessible> now = p().focused();
    EXPECT_TRUE(now && onScreen(*now)) << "no focus on screen in the list: "
                                       << (now ? text(*now).toStdString() : std::string("nothing"));
    if (item) records_.last().focused = text(*item);
    checkEvents();
    settled_ = item;
    shot();
  }

  // Ends a step in an open menu: the focus event names the menu item of
  // `name` (the menu bar keeps the focused state, the item is read out);
  // checks and records what the screen reader received.
  void expectMenuItem(const QString& name) {
    const std::optional<Accessible> item = p().waitForFocus(kMenuItem, name);
    EXPECT_TRUE(item) << "no focus event for the menu item " << name.toStdString();
    if (item) {
      EXPECT_TRUE(onScreen(*item)) << "menu item read out, not on screen: " << *item;
      records_.last().focused = text(*item);
    }
    checkEvents();
    settled_ = item;
    shot();
  }

  // Waits for a notification named `message` to come on screen during this
  // step, and checks that its text is what it shows.
  void expectAnnouncement(const QString& message) {
    const std::optional<AccessibleEvent> told = p().waitForEvent([&](const AccessibleEvent& e) {
      return e.isAnnouncement() && e.object->name == message;
    });
    ASSERT_TRUE(told) << "not announced: " << message.toStdString();
    checkEvents();
    shot();
  }

  // Every focus event of the step went to something on screen and moved the
  // focus (none names what had it already); the focused object was never
  // told its own name again; every notification that came on screen reads
  // out only what it shows. Checks and records the events not checked yet.
  void checkEvents() {
    StepRecord& record = records_.last();
    const QList<AccessibleEvent>& events = p().events();
    for (; checked_ < events.size(); ++checked_) {
      const AccessibleEvent& e = events[checked_];
      if (!e.object) continue;
      const Accessible& o = *e.object;
      if (e.isFocus()) {
        EXPECT_TRUE(onScreen(o)) << "focus went to something not on screen: " << o;
        // The same object: its name or, when it was renamed, its place.
        EXPECT_FALSE(focus_ && o.role == focus_->role && (o.name == focus_->name || o.extents == focus_->extents))
            << "a focus event for what had the focus already (read out again): " << o;
        record.events << QStringLiteral("focus ") + text(o);
        focus_ = o;
        nameKnown_ = false;
      } else if (e.isActivation()) {
        record.events << QStringLiteral("activate ") + text(o);
      } else if (e.type == QLatin1String("object:state-changed:checked") && o.has("focused")) {
        record.events << (e.detail1 ? QStringLiteral("checked ") : QStringLiteral("unchecked ")) + text(o);
      } else if (e.type == QLatin1String("object:property-change:accessible-description") &&
                 o.has("focused")) {
        record.events << QStringLiteral("description ") + text(o);
      } else if (e.type == QLatin1String("object:property-change:accessible-name") && o.isShowing() &&
                 focus_ && o.role == focus_->role && o.extents == focus_->extents) {
        const QString told = e.data.isEmpty() ? o.name : e.data;
        EXPECT_FALSE(nameKnown_ && told == focus_->name)
            << "the focused object was told its own name again: " << o;
        focus_->name = told;
        nameKnown_ = true;
        record.events << QStringLiteral("name ") + text(*focus_);
      } else if (e.isAnnouncement()) {
        expectShown(o);
        record.announcements << text(o);
      }
    }
  }

  // The notification is on screen and its message is made of the texts
  // shown inside it (joined by commas, spaces or line breaks).
  void expectShown(const Accessible& notification) {
    EXPECT_TRUE(onScreen(notification)) << "announced, not on screen: " << notification;
    QString rest = notification.name;
    for (const Accessible& inside : p().descendants(notification.role, notification.name))
      if (inside.role == QLatin1String("label") && !inside.name.isEmpty() && onScreen(inside))
        rest.remove(inside.name);
    EXPECT_TRUE(rest.remove(QRegularExpression(QStringLiteral("[,\\s]"))).isEmpty())
        << "announced, not shown: " << rest.toStdString() << " of " << notification.name.toStdString();
  }

  void shot() {
    saveShot(s().screenshot(),
             QStringLiteral("walk-%1.png").arg(records_.size(), 2, 10, QLatin1Char('0')));
  }

  // The inspector's value labelled `label`.
  static std::optional<Accessible> valueOf(const QList<Accessible>& inspector, const QString& label) {
    for (const Accessible& a : inspector)
      if (a.labelledBy.contains(label)) return a;
    return std::nullopt;
  }

  std::unique_ptr<AtspiSession> session_;
  // Another program than quenlo the walk went on to, or none.
  AtspiProbe* watched_ = nullptr;
  TemporaryFolder models_;
  QList<StepRecord> records_;
  // The focused object at the end of the last step.
  std::optional<Accessible> settled_;
  // The events of this step checked so far, and the focused object after
  // them with whether its name is known as a reader heard it: the probe
  // reads an object after its event, so a focus event may come with a name
  // the object got only later; a name change carries its own (or, where Qt
  // sends none, is read after it).
  qsizetype checked_ = 0;
  std::optional<Accessible> focus_;
  bool nameKnown_ = false;
};

TEST_F(KeyboardWalkTest, OpenInspectSectionExportAndBatchWithTheKeyboardAlone) {
  QProcess* quenlo = s().launch(models_.path(), {QStringLiteral("calibration_cube.stl")});
  press(QStringLiteral("Start with a model"), {});
  ASSERT_TRUE(expectFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));
  // The arrows turn the model; the view keeps the focus and says nothing
  // new.
  press(QStringLiteral("Turn the view"), {QStringLiteral("Left"), QStringLiteral("Up")});
  ASSERT_TRUE(expectFocus(kImage, QStringLiteral("3D view of calibration_cube.stl"), false));

  // Open: a second model, its path typed into the Open dialog.
  press(QStringLiteral("Open dialog"), {QStringLiteral("ctrl+o")});
  ASSERT_TRUE(expectFocus(kText, QStringLiteral("File name:")));
  press(QStringLiteral("Open a typed path"),
        {QStringLiteral("type:") + models_.file(QStringLiteral("pyramid.stl")), QStringLiteral("Return")});
  ASSERT_TRUE(expectFocus(kImage, QStringLiteral("3D view of pyramid.stl")));
  EXPECT_TRUE(p().find(QStringLiteral("page tab"), QStringLiteral("pyramid.stl")));

  // Inspect: Tab through the toolbar to the inspector.
  const QList<std::pair<QString, QString>> toolbar = {
      {kRadio, QStringLiteral("Solid")},          {kCheckBox, QStringLiteral("Measure")},
      {kCheckBox, QStringLiteral("Section")},     {kButton, QStringLiteral("Reset View")},
      {kButton, QStringLiteral("Export")},        {kCheckBox, QStringLiteral("Inspector")},
      {kRadio, QStringLiteral("mm")}};
  for (const auto& [role, name] : toolbar) {
    press(QStringLiteral("Tab"), {QStringLiteral("Tab")});
    ASSERT_TRUE(expectFocus(role, name));
  }
  const QList<Accessible> inspector = p().descendants(QStringLiteral("filler"), QStringLiteral("Inspector"));
  const QList<std::pair<QString, QString>> values = {
      {QStringLiteral("Width (X)"), QStringLiteral("20.00 mm")},
      {QStringLiteral("Depth (Y)"), QStringLiteral("20.00 mm")},
      {QStringLiteral("Height (Z)"), QStringLiteral("20.00 mm")},
      {QStringLiteral("Volume"), QStringLiteral("2.67 cm\u00B3")},
      {QStringLiteral("Format"), QStringLiteral("STL (ASCII)")},
      {QStringLiteral("Triangles"), QStringLiteral("6")}};
  for (const auto& [label, value] : values) {
    const std::optional<Accessible> shown = valueOf(inspector, label);
    ASSERT_TRUE(shown) << label.toStdString();
    EXPECT_EQ(shown->name, value) << label.toStdString();
    EXPECT_TRUE(onScreen(*shown)) << *shown;
  }
  for (const QString& check : {QStringLiteral("Watertight"), QStringLiteral("Normals consistent")}) {
    const std::optional<Accessible> shown = valueOf(inspector, check);
    ASSERT_TRUE(shown) << check.toStdString();
    EXPECT_EQ(shown->description, QStringLiteral("Yes")) << *shown;
  }
  const QRegularExpression estimate(QStringLiteral("^\\d+\\.\\d g \u00B7 \\d+\\.\\d\\d m$"));
  const std::optional<Accessible> filament = valueOf(inspector, QStringLiteral("Filament"));
  ASSERT_TRUE(filament);
  EXPECT_TRUE(estimate.match(filament->name).hasMatch()) << filament->name.toStdString();

  // The pickers and the Infill slider, each heard with its label and value.
  press(QStringLiteral("Tab"), {QStringLiteral("Tab")});
  std::optional<Accessible> fileUnits = expectFocus(kCombo, QStringLiteral("File units"));
  ASSERT_TRUE(fileUnits);
  EXPECT_TRUE(fileUnits->description.startsWith(QLatin1String("Millimeters"))) << *fileUnits;
  // Named by their choice, labelled by their row.
  for (const auto& [choice, label] : {std::pair{QStringLiteral("PLA"), QStringLiteral("Material")},
                                      std::pair{QStringLiteral("1.75 mm"), QStringLiteral("Diameter")}}) {
    press(QStringLiteral("Tab"), {QStringLiteral("Tab")});
    const std::optional<Accessible> picker = expectFocus(kCombo, choice);
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->labelledBy.contains(label)) << *picker;
  }
  press(QStringLiteral("Tab"), {QStringLiteral("Tab")});
  std::optional<Accessible> infill = expectFocus(kSlider, QStringLiteral("Infill"));
  ASSERT_TRUE(infill);
  EXPECT_EQ(infill->description, QStringLiteral("20%"));
  EXPECT_EQ(infill->value, 20);
  // One step more infill: the value is heard, the estimate follows.
  press(QStringLiteral("More infill"), {QStringLiteral("Right")});
  ASSERT_TRUE(p().waitForEvent([](const AccessibleEvent& e) {
    return e.type == QLatin1String("object:property-change:accessible-description") && e.object &&
           e.object->is(kSlider, QStringLiteral("Infill")) && e.object->description == QLatin1String("25%");
  }));
  infill = expectFocus(kSlider, QStringLiteral("Infill"), false);
  ASSERT_TRUE(infill);
  EXPECT_EQ(infill->value, 25);
  std::optional<Accessible> moreFilament;
  ASSERT_TRUE(waitFor([&] {
    moreFilament = valueOf(p().descendants(QStringLiteral("filler"), QStringLiteral("Inspector")),
                           QStringLiteral("Filament"));
    return moreFilament && moreFilament->name != filament->name;
  }));
  EXPECT_TRUE(estimate.match(moreFilament->name).hasMatch()) << moreFilament->name.toStdString();

  // Section: back to the toolbar's Section toggle, on with Space; the first
  // cut is read out.
  press(QStringLiteral("Back to the toolbar"), QStringList(8, QStringLiteral("shift+Tab")));
  ASSERT_TRUE(expectFocus(kCheckBox, QStringLiteral("Section")));
  press(QStringLiteral("Section on"), {QStringLiteral("space")});
  expectAnnouncement(QStringLiteral("X 10.00 mm, Y 10.00 mm, Area 1.00 cm\u00B2"));
  std::optional<Accessible> section = expectFocus(kCheckBox, QStringLiteral("Section"), false);
  ASSERT_TRUE(section);
  EXPECT_TRUE(section->has("checked")) << *section;
  // On past the toolbar to the bar's axis choice, the selected axis.
  for (const auto& [role, name] : QList<std::pair<QString, QString>>{{kButton, QStringLiteral("Reset View")},
                                                                    {kButton, QStringLiteral("Export")},
                                                                    {kCheckBox, QStringLiteral("Inspector")},
                                                                    {kRadio, QStringLiteral("Z")}}) {
    press(QStringLiteral("Tab"), {QStringLiteral("Tab")});
    ASSERT_TRUE(expectFocus(role, name));
  }
  // Another axis: the arrows select and focus it, and the new cut is read
  // out.
  press(QStringLiteral("Axis X"), {QStringLiteral("Right")});
  expectAnnouncement(QStringLiteral("Y 20.00 mm, Z 20.00 mm, Area 2.00 cm\u00B2"));
  std::optional<Accessible> axis = expectFocus(kRadio, QStringLiteral("X"));
  ASSERT_TRUE(axis);
  EXPECT_TRUE(axis->has("checked")) << *axis;
  // The plane: its position heard in millimetres, the cut where it rests.
  press(QStringLiteral("Tab"), {QStringLiteral("Tab")});
  std::optional<Accessible> plane = expectFocus(kSlider, QStringLiteral("Plane position"));
  ASSERT_TRUE(plane);
  EXPECT_EQ(plane->description, QStringLiteral("10.00 mm"));
  press(QStringLiteral("Move the plane"), {QStringLiteral("Page_Up")});
  expectAnnouncement(QStringLiteral("Y 20.00 mm, Z 18.00 mm, Area 1.98 cm\u00B2"));
  plane = expectFocus(kSlider, QStringLiteral("Plane position"), false);
  ASSERT_TRUE(plane);
  EXPECT_EQ(plane->description, QStringLiteral("11.00 mm"));
  press(QStringLiteral("Section off"), {QStringLiteral("Escape")});
  ASSERT_TRUE(expectFocus(kImage, QStringLiteral("3D view of pyramid.stl")));

  // The menus: Alt and a title's letter open that menu on its first item,
  // the arrows walk it, Escape closes it; F10 opens the first menu.
  press(QStringLiteral("File menu"), {QStringLiteral("alt+f")});
  expectMenuItem(QStringLiteral("Open\u2026"));
  press(QStringLiteral("Next item"), {QStringLiteral("Down")});
  expectMenuItem(QStringLiteral("Welcome Window"));
  press(QStringLiteral("Close the menu"), {QStringLiteral("Escape"), QStringLiteral("Escape")});
  ASSERT_TRUE(expectFocus(kImage, QStringLiteral("3D view of pyramid.stl")));
  press(QStringLiteral("First menu"), {QStringLiteral("F10")});
  expectMenuItem(QStringLiteral("About Quenlo for Linux"));
  press(QStringLiteral("Close the menu"), {QStringLiteral("Escape"), QStringLiteral("Escape")});
  ASSERT_TRUE(expectFocus(kImage, QStringLiteral("3D view of pyramid.stl")));

  // Export: the sheet, a format chosen from its list with the arrows, the
  // save dialog with a typed name.
  press(QStringLiteral("Export sheet"), {QStringLiteral("ctrl+shift+e")});
  ASSERT_TRUE(expectFocus(kButton, QStringLiteral("Export\u2026")));
  press(QStringLiteral("Tab"), {QStringLiteral("Tab")});
  std::optional<Accessible> format = expectFocus(kCombo, QStringLiteral("STL (binary)"));
  ASSERT_TRUE(format);
  EXPECT_TRUE(format->labelledBy.contains(QStringLiteral("Format"))) << *format;
  press(QStringLiteral("Open the list"), {QStringLiteral("alt+Down")});
  expectItem(QStringLiteral("STL (binary)"));
  press(QStringLiteral("Next format"), {QStringLiteral("Down")});
  expectItem(QStringLiteral("STL (ASCII)"));
  press(QStringLiteral("Choose it"), {QStringLiteral("Return")});
  // The closed box tells its new name once. On a busy machine that event
  // can come after the focus has settled: wait for it here, so that it is
  // heard in this step and not taken for a repeat in the next one.
  EXPECT_TRUE(p().waitForEvent([](const AccessibleEvent& e) {
    return e.type == QLatin1String("object:property-change:accessible-name") && e.object &&
           e.object->role == kCombo;
  })) << "the box did not tell its new name";
  ASSERT_TRUE(expectFocus(kCombo, QStringLiteral("STL (ASCII)")));
  press(QStringLiteral("Export\u2026"), {QStringLiteral("Return")});
  ASSERT_TRUE(expectFocus(kText, QStringLiteral("File name:")));
  const QString exported = models_.file(QStringLiteral("walk.stl"));
  press(QStringLiteral("Save as a typed name"),
        {QStringLiteral("ctrl+a"), QStringLiteral("type:walk.stl"), QStringLiteral("Return")});
  expectAnnouncement(QStringLiteral("Saved \u2068walk.stl\u2069 (6 triangles)"));
  // The form is off while the file is written; the keyboard waits on the
  // button that closes the sheet, now Done.
  ASSERT_TRUE(expectFocus(kButton, QStringLiteral("Done"), false));
  QFile written(exported);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(written.readLine().startsWith("solid")) << "not the ASCII STL chosen";
  press(QStringLiteral("Close the sheet"), {QStringLiteral("Escape")});
  ASSERT_TRUE(expectFocus(kImage, QStringLiteral("3D view of pyramid.stl")));

  // Batch: the window, the models folder typed into the folder dialog, the
  // run with Return, the counts and the failure line read out.
  press(QStringLiteral("Batch window"), {QStringLiteral("ctrl+shift+b")});
  const std::optional<Accessible> choose = expectFocus(kButton, QStringLiteral("Choose the models folder"));
  ASSERT_TRUE(choose);
  // The eye sees it too: the focused button looks unlike its twin.
  const std::optional<Accessible> twin = p().find(kButton, QStringLiteral("Choose the output folder"));
  ASSERT_TRUE(twin);
  ASSERT_EQ(choose->extents.size(), twin->extents.size());
  const QImage screen = s().screenshot();
  EXPECT_NE(screen.copy(choose->extents), screen.copy(twin->extents)) << "no focus indicator on the button";
  press(QStringLiteral("Folder dialog"), {QStringLiteral("space")});
  ASSERT_TRUE(expectFocus(kText, QStringLiteral("Directory:")));
  press(QStringLiteral("Choose a typed folder"), {QStringLiteral("type:") + models_.path(), QStringLiteral("Return")});
  ASSERT_TRUE(expectFocus(kButton, QStringLiteral("Choose the models folder")));
  // calibration_cube.stl, pyramid.stl, walk.stl and broken.stl.
  ASSERT_TRUE(waitFor([&] { return p().find(QStringLiteral("label"), QStringLiteral("4 models found")).has_value(); }));
  // Return presses the focused button: Shift+Tab goes round to Start first.
  press(QStringLiteral("Back to Start"), {QStringLiteral("shift+Tab")});
  ASSERT_TRUE(expectFocus(kButton, QStringLiteral("Start")));
  press(QStringLiteral("Start"), {QStringLiteral("Return")});
  expectAnnouncement(QStringLiteral("3 done\n1 failed\n\u2068broken.stl\u2069: The file is damaged or not a valid model."));
  // The window held the keyboard during the run; Start, a button of its
  // own and never renamed, takes it back.
  ASSERT_TRUE(expectFocus(kButton, QStringLiteral("Start")));
  EXPECT_TRUE(QFileInfo::exists(models_.file(QStringLiteral("Quenlo Output/summary.csv"))));

  // Close: the batch window, then the program.
  press(QStringLiteral("Close the batch window"), {QStringLiteral("ctrl+w")});
  ASSERT_TRUE(expectFocus(kImage, QStringLiteral("3D view of pyramid.stl")));
  // The welcome window: its buttons, then the recent files newest first;
  // Return opens the tile's file.
  press(QStringLiteral("Welcome window"), {QStringLiteral("ctrl+shift+1")});
  ASSERT_TRUE(expectFocus(kButton, QStringLiteral("Open Model\u2026")));
  press(QStringLiteral("Tab"), {QStringLiteral("Tab")});
  ASSERT_TRUE(expectFocus(kButton, QStringLiteral("Batch Convert\u2026")));
  press(QStringLiteral("Tab"), {QStringLiteral("Tab")});
  ASSERT_TRUE(expectFocus(kButton, QStringLiteral("pyramid.stl")));
  press(QStringLiteral("Tab"), {QStringLiteral("Tab")});
  ASSERT_TRUE(expectFocus(kButton, QStringLiteral("calibration_cube.stl")));
  press(QStringLiteral("Open the recent file"), {QStringLiteral("Return")});
  ASSERT_TRUE(expectFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));
  press(QStringLiteral("Quit"), {QStringLiteral("ctrl+q")});
  ASSERT_TRUE(waitFor([&] { return quenlo->state() == QProcess::NotRunning; }));
  EXPECT_EQ(quenlo->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(quenlo->exitCode(), 0);

  // The preview of a damaged file: its failure takes the keyboard and is
  // read out, the title as its name, the message as its description.
  watched_ = &s().watch(QStringLiteral("quenlo-preview"));
  settled_.reset();
  press(QStringLiteral("Preview a damaged file"), {});
  QProcess* preview = s().launchProgram(QStringLiteral(QUENLO_PREVIEW_EXECUTABLE), models_.path(),
                                        {models_.file(QStringLiteral("broken.stl"))});
  const std::optional<Accessible> failure =
      expectFocus(kLabel, QStringLiteral("\u201C\u2068broken.stl\u2069\u201D is damaged"));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->description,
            QStringLiteral("The file could not be read (no readable ASCII STL facet)."));
  press(QStringLiteral("Close the preview"), {QStringLiteral("Escape")});
  ASSERT_TRUE(waitFor([&] { return preview->state() == QProcess::NotRunning; }));
  EXPECT_EQ(preview->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(preview->exitCode(), 1) << "a preview whose file did not load ends with 1";
}

}  // namespace
}  // namespace quenlo::app
