/*
 * Shows a store's activities as round buttons that fan out along an arc, and lets them be run,
 * edited and removed. The store's signals drive the strip: a changed list rebuilds the buttons,
 * changed running states relight them, and a failure raises an alert. Edits go the other way, from
 * the editor's result through editorFinished() into the store. Positions, fading and the click
 * mask are all settled in layoutButtons(), which runs on each animation step. Strips of the same
 * store share two function-level registries, one of living strips and one of open alerts, so that
 * one failure gives one alert.
 */
#include "ui/activitystack.h"

#include "ui/activityeditor.h"
#include "ui/dialogowner.h"
#include "ui/style/symbols.h"

#include <QApplication>
#include <QEasingCurve>
#include <QHash>
#include <QIcon>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>

Q_LOGGING_CATEGORY(lcActivityStrip, "ostrel.ui.activities")

namespace {
constexpr qreal symbolSize = 13;
constexpr qreal semibold = 0.12;

// The strip's own marks, drawn in a unit square (y down).
bool paintOwnSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour) {
    // Outlines go into strokes and solid shapes into fills. A mark here uses just one of the two,
    // and the other path stays empty.
    QPainterPath strokes;
    QPainterPath fills;
    if (name == u"plus") {
        strokes.moveTo(0.5, 0.12);
        strokes.lineTo(0.5, 0.88);
        strokes.moveTo(0.12, 0.5);
        strokes.lineTo(0.88, 0.5);
    } else if (name == u"minus") {
        strokes.moveTo(0.12, 0.5);
        strokes.lineTo(0.88, 0.5);
    } else if (name == u"bolt") {
        fills.moveTo(0.60, 0.02);
        fills.lineTo(0.16, 0.58);
        fills.lineTo(0.46, 0.58);
        fills.lineTo(0.36, 0.98);
        fills.lineTo(0.84, 0.40);
        fills.lineTo(0.54, 0.40);
        fills.closeSubpath();
    } else {
        // Nothing has been painted yet, so the caller is free to try another source for the name.
        return false;
    }
    OstrelSymbol::paintPaths(painter, strokes, fills, box, symbolSize, colour, semibold * 1.1);
    return true;
}

// A symbol named in a hand-edited file: our drawn set, then the icon theme, else the default mark.
void paintSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour) {
    if (paintOwnSymbol(painter, name, box, colour))
        return;
    if (OstrelSymbol::hasDrawing(name) || !OstrelSymbol::themeName(name).isEmpty()) {
        OstrelSymbol::paint(painter, name, box, symbolSize, colour, semibold);
        return;
    }
    if (QIcon::hasThemeIcon(name)) {
        // The theme icon is painted without the colour passed in. In a 30-point button the square
        // runs from 8.5 to 21.5, and toAlignedRect() widens it to whole pixels, 8 to 22.
        const QRectF square(box.center().x() - symbolSize / 2, box.center().y() - symbolSize / 2, symbolSize,
                            symbolSize);
        QIcon::fromTheme(name).paint(&painter, square.toAlignedRect());
        return;
    }
    paintOwnSymbol(painter, QStringLiteral("bolt"), box, colour);
}
} // namespace

// ---- button ----

OstrelActivityButton::OstrelActivityButton(const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol) {
    setFixedSize(Diameter, Diameter);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, so typing can go on, and the buttons stay
    // out of the tab order.
    setFocusPolicy(Qt::NoFocus);
}

void OstrelActivityButton::setSymbol(const QString& symbol) {
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void OstrelActivityButton::setLit(bool lit) {
    if (lit == m_lit)
        return;
    m_lit = lit;
    update();
}

void OstrelActivityButton::setDimmed(bool dimmed) {
    if (dimmed == m_dimmed)
        return;
    m_dimmed = dimmed;
    update();
}

void OstrelActivityButton::setFade(qreal fade) {
    if (qFuzzyCompare(fade, m_fade))
        return;
    m_fade = fade;
    update();
}

void OstrelActivityButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The two factors multiply: a busy button halfway through the fade is drawn at 0.5 × 0.45 =
    // 0.225.
    painter.setOpacity(m_fade * (m_dimmed ? BusyOpacity : 1.0));
    OstrelActivityStack::symbol(painter, QRectF(rect()), m_symbol, m_lit,
                                palette().color(QPalette::Highlight));
}

// Limits clicks to the circle inside the square widget by comparing squared distances with 15² =
// 225. The point (2, 2) is 13 off on both axes, 338 in all, and misses; (15, 1) gives 196 and
// hits.
bool OstrelActivityButton::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= Diameter * Diameter / 4.0;
}

// ---- strip ----

namespace {
// Every strip alive, whatever composer it is in: the panel's and the inbox window's show the same
// store, whose failure is one alert however many strips show it.
QList<OstrelActivityStack*>& strips() {
    // Created on first use, so it does not depend on the order in which static objects are set up.
    // It holds plain pointers: the constructor adds the strip and the destructor must take it out.
    static QList<OstrelActivityStack*> all;
    return all;
}

QHash<const OstrelActivities*, QPointer<QMessageBox>>& alerts() {
    // The alerts delete themselves on closing, so they are held by QPointer, which then turns null
    // instead of dangling.
    static QHash<const OstrelActivities*, QPointer<QMessageBox>> all;
    return all;
}
} // namespace

qreal OstrelActivityStack::slotAngle(int slot) {
    // Slot 0 is the open toggle at 145°, slot 1 lies at 134.5°, slot 2 at 124°. With y pointing
    // down, falling angles walk from the lower left towards the bottom of the arc.
    return toggleAngle - slotStep * slot;
}

QPointF OstrelActivityStack::offset(qreal degrees) {
    const qreal a = qDegreesToRadians(degrees);
    // Minus faceOffset leads from the strip's centre to the face's centre, and the radius leads
    // out again to the arc. At 145° this gives about (-20.6, -26.0); slot 1 comes out at about
    // (1.8, 0.5), almost on the strip's centre.
    return QPointF(-faceOffset.x() + radius * std::cos(a), -faceOffset.y() + radius * std::sin(a));
}

std::optional<int> OstrelActivityStack::addButtonSlot(qsizetype count) {
    if (count >= OstrelActivities::maximumCount)
        return std::nullopt;
    // The activities take slots 1 to count, so the add button follows them: with 3 activities it
    // gets slot 4.
    return int(count) + 1;
}

void OstrelActivityStack::symbol(QPainter& painter, const QRectF& frame, const QString& name, bool lit,
                                 const QColor& accent) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The circle has the button's diameter whatever the size of the frame, which only decides
    // where its centre lies.
    const QRectF circle(frame.center().x() - OstrelActivityButton::Diameter / 2.0,
                        frame.center().y() - OstrelActivityButton::Diameter / 2.0,
                        OstrelActivityButton::Diameter, OstrelActivityButton::Diameter);
    QColor fill = lit ? accent : QColor(Qt::white);
    fill.setAlphaF(lit ? 0.9f : 0.12f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.25f), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5)); // inside the edge
    paintSymbol(painter, name, circle, QColor::fromRgbF(1, 1, 1, lit ? 1.0f : 0.75f));
    painter.restore();
}

OstrelActivityStack::OstrelActivityStack(OstrelActivities& store, QWidget* parent)
    : QWidget(parent), m_store(store) {
    setObjectName(QStringLiteral("activityStack"));

    m_toggle = new OstrelActivityButton(QStringLiteral("plus"), this);
    m_toggle->setObjectName(QStringLiteral("activityToggle"));
    connect(m_toggle, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });

    m_add = new OstrelActivityButton(QStringLiteral("plus"), this);
    m_add->setObjectName(QStringLiteral("activityAdd"));
    m_add->setAccessibleName(QStringLiteral("Add activity"));
    m_add->setToolTip(QStringLiteral("Add activity"));
    connect(m_add, &QAbstractButton::clicked, this, [this] { edit(std::nullopt); });

    // A spring of about 0.3 s that barely overshoots.
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(300);
    QEasingCurve spring(QEasingCurve::OutBack);
    spring.setOvershoot(0.6);
    m_animation->setEasingCurve(spring);
    // The curve overshoots, so progress can go a little above 1 while opening and below 0 while
    // closing. Code that needs a proper fraction has to clamp it.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toReal();
        layoutButtons();
    });
    // By now the animation no longer counts as running, so this last layout is the one that hides
    // the fan after closing. The last animated value still came while it ran.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_progress = m_expanded ? 1 : 0;
        layoutButtons();
    });

    m_editor = new OstrelActivityEditor(this);
    connect(m_editor, &QDialog::finished, this, &OstrelActivityStack::editorFinished);

    connect(&m_store, &OstrelActivities::itemsChanged, this, &OstrelActivityStack::rebuildButtons);
    connect(&m_store, &OstrelActivities::activeChanged, this, &OstrelActivityStack::updateStates);
    connect(&m_store, &OstrelActivities::busyChanged, this, &OstrelActivityStack::updateStates);
    connect(&m_store, &OstrelActivities::failureChanged, this, &OstrelActivityStack::showFailure);

    // Registered before showFailure(), whose presenter() searches this list: a failure already in
    // the store is then shown even if this is its only strip. The animation and both fixed buttons
    // must exist before rebuildButtons(), because the layout uses them.
    strips().append(this);
    resize(sizeHint());
    rebuildButtons();
    showFailure();
}

OstrelActivityStack::~OstrelActivityStack() {
    // Taken out first, so that presenter() cannot pick a strip that is being destroyed.
    strips().removeOne(this);
    if (m_editor && m_editor->parent() != this)
        delete m_editor.data(); // lent to the window the strip was shown in
}

OstrelActivityEditor* OstrelActivityStack::editor() const {
    return m_editor;
}

QMessageBox* OstrelActivityStack::alert() const {
    return alerts().value(&m_store);
}

const OstrelActivityStack* OstrelActivityStack::presenter() const {
    // The strip in the window the user works in, else one that is shown, else any.
    const OstrelActivityStack* shown = nullptr;
    const OstrelActivityStack* any = nullptr;
    for (const OstrelActivityStack* strip : std::as_const(strips())) {
        if (&strip->m_store != &m_store)
            continue;
        if (strip->isVisible() &&
            OstrelDialogs::owner(const_cast<OstrelActivityStack*>(strip))->isActiveWindow())
            return strip;
        if (!shown && strip->isVisible())
            shown = strip;
        if (!any)
            any = strip;
    }
    // A hidden strip will do as a last resort, so a failure that arrives while no strip is on
    // screen still gets its alert.
    return shown ? shown : any;
}

QSize OstrelActivityStack::sizeHint() const {
    // Room for every slot the fan can use, the strip's centre in the middle.
    qreal halfWidth = 0;
    qreal halfHeight = 0;
    // Starts at 0 to include the open toggle and ends at maximumCount, the last slot that an
    // activity or the add button can take.
    for (int slot = 0; slot <= OstrelActivities::maximumCount; ++slot) {
        const QPointF p = offset(slotAngle(slot));
        halfWidth = std::max(halfWidth, std::abs(p.x()));
        halfHeight = std::max(halfHeight, std::abs(p.y()));
    }
    const qreal r = OstrelActivityButton::Diameter / 2.0;
    // The strip's centre must stay the widget's centre, so the farthest reach on either side is
    // doubled. The toggle alone reaches 20.6 + 15 = 35.6 sideways, rounded up to 36, which asks
    // for a width of 72.
    return QSize(2 * int(std::ceil(halfWidth + r)), 2 * int(std::ceil(halfHeight + r)));
}

OstrelActivityButton* OstrelActivityStack::buttonFor(const QUuid& id) const {
    for (const auto& [key, button] : m_buttons)
        if (key == id)
            return button;
    return nullptr;
}

void OstrelActivityStack::setExpanded(bool expanded) {
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    m_animation->stop();
    // Starting from the present progress lets a change of direction halfway go on without a jump:
    // at 0.6 the fan closes from 0.6. Stopping early does not emit finished(), so progress is not
    // snapped to an end first.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(expanded ? 1.0 : 0.0);
    m_animation->start();
    Q_EMIT expandedChanged(expanded);
    // Runs after start(), because an opening or closing fan counts as visible only while expanded
    // or animating. It also turns the toggle's symbol and label at once.
    layoutButtons();
}

void OstrelActivityStack::edit(const std::optional<OstrelActivity>& activity) {
    // Remembered for editorFinished(), as the result code does not say which activity was open.
    // Empty means a new one.
    m_editingID = activity ? std::optional(activity->id) : std::nullopt;
    if (!m_editor) { // its window went away with it
        m_editor = new OstrelActivityEditor(this);
        connect(m_editor, &QDialog::finished, this, &OstrelActivityStack::editorFinished);
    }
    // A dialog of the window the strip is shown in (the inbox window, when the strip is drawn in its
    // scaled composer), modal to that window.
    QWidget* owner = OstrelDialogs::owner(this);
    // The flags are handed over because setParent() without them resets them, and the dialog would
    // become a plain child inside the window. Reparenting also hides it, so open() has to come
    // later.
    if (m_editor->parentWidget() != owner)
        m_editor->setParent(owner, m_editor->windowFlags());
    m_editor->load(activity.value_or(OstrelActivity{}), activity.has_value());
    // Returns at once; the outcome arrives in editorFinished().
    m_editor->open();
}

void OstrelActivityStack::editorFinished(int result) {
    // Works on a copy of the list as it is now, not as it was when the editor opened, so changes
    // made in between are kept.
    QList<OstrelActivity> items = m_store.items();
    if (result == OstrelActivityEditor::Removed && m_editingID) {
        items.removeIf([&](const OstrelActivity& a) { return a.id == *m_editingID; });
    } else if (result == OstrelActivityEditor::Saved) {
        const OstrelActivity draft = m_editor->draft();
        const auto existing = std::find_if(items.begin(), items.end(), [&](const OstrelActivity& a) {
            return m_editingID && a.id == *m_editingID;
        });
        // The match is by id. A new activity matches nothing and is appended, and so is one whose
        // entry left the list while it was being edited.
        if (existing != items.end())
            *existing = draft; // in place: the button keeps its slot
        else if (items.size() < OstrelActivities::maximumCount)
            items.append(draft);
    } else {
        return;
    }
    m_store.setItems(items);
    m_store.save();
}

// Builds every activity button afresh, in the store's order. layoutButtons() relies on that order,
// since the position in m_buttons decides the slot.
void OstrelActivityStack::rebuildButtons() {
    const QList<OstrelActivity>& items = m_store.items();
    for (const auto& [id, button] : m_buttons)
        delete button;
    m_buttons.clear();
    for (const OstrelActivity& activity : items) {
        auto* button = new OstrelActivityButton(activity.symbol, this);
        button->setObjectName(QStringLiteral("activity-") + activity.id.toString(QUuid::WithoutBraces));
        button->setAccessibleName(activity.name);
        button->setToolTip(activity.name);
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        // The handler keeps just the id and looks the activity up at the click; if the store no
        // longer has it, nothing runs.
        const QUuid id = activity.id;
        connect(button, &QAbstractButton::clicked, this, [this, id] {
            for (const OstrelActivity& a : m_store.items())
                if (a.id == id) {
                    auto run = m_store.activate(a); // runs on by itself; the store reports how it went
                    Q_UNUSED(run);
                    return;
                }
        });
        connect(button, &QWidget::customContextMenuRequested, this, [this, id, button](const QPoint& at) {
            showContextMenu(id, OstrelDialogs::toGlobal(button, at));
        });
        m_buttons.append({id, button});
    }
    // Later children are stacked above earlier ones, and slot 1 lies about 2 points from the
    // collapsed toggle. Without raising it, the new buttons would cover it while the fan moves.
    m_toggle->raise();
    updateStates();
    layoutButtons();
}

void OstrelActivityStack::updateStates() {
    // The setters repaint only on a real change, so calling this on each animation step costs
    // little.
    for (const auto& [id, button] : m_buttons) {
        button->setLit(m_store.active().contains(id));
        button->setDimmed(m_store.busy().contains(id));
    }
    m_toggle->setSymbol(m_expanded ? QStringLiteral("minus") : QStringLiteral("plus"));
    m_toggle->setLit(m_expanded);
    const QString label =
        m_expanded ? QStringLiteral("Collapse activities") : QStringLiteral("Expand activities");
    m_toggle->setAccessibleName(label);
    m_toggle->setToolTip(label);
}

void OstrelActivityStack::layoutButtons() {
    updateStates();
    const QPointF centre = stripCentre();
    // Takes the wanted centre and moves the button's corner, rounded to whole pixels.
    const auto place = [&](OstrelActivityButton* button, QPointF at) {
        const QPointF topLeft = at - QPointF(button->width() / 2.0, button->height() / 2.0);
        button->move(qRound(topLeft.x()), qRound(topLeft.y()));
    };
    // The fan shows while expanded and fades out while closing.
    const bool fanVisible = m_expanded || m_animation->state() == QAbstractAnimation::Running;
    // Opacity must stay between 0 and 1 even while the spring overshoots.
    const qreal fade = std::clamp(m_progress, 0.0, 1.0);
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        OstrelActivityButton* button = m_buttons[i].second;
        place(button, centre + offset(slotAngle(int(i) + 1)));
        button->setFade(fade);
        button->setVisible(fanVisible);
    }
    const std::optional<int> addSlot = addButtonSlot(m_buttons.size());
    if (addSlot)
        place(m_add, centre + offset(slotAngle(*addSlot)));
    m_add->setFade(fade);
    m_add->setVisible(fanVisible && addSlot.has_value());
    // The toggle slides in a straight line from the strip's centre (progress 0) to its place on
    // the arc (progress 1); halfway it is at about (-10.3, -13.0). Progress is not clamped here,
    // which makes the overshoot visible.
    place(m_toggle, centre + offset(toggleAngle) * m_progress);
    // Comes last, because the mask is made from the places and visibility set above.
    updateMask();
}

void OstrelActivityStack::updateMask() {
    // Only the buttons take clicks; everything else reaches the face beneath.
    QRegion region;
    for (const QObject* child : children()) {
        // isHidden() asks about the button itself, where isVisible() would also be false whenever
        // the strip is not on screen. The ellipse is 32 across for a button of 30.
        const auto* button = qobject_cast<const OstrelActivityButton*>(child);
        if (button && !button->isHidden())
            region += QRegion(button->geometry().adjusted(-1, -1, 1, 1), QRegion::Ellipse); // soft edge too
    }
    setMask(region);
}

void OstrelActivityStack::showContextMenu(const QUuid& id, const QPoint& at) {
    for (const OstrelActivity& activity : m_store.items()) {
        if (activity.id != id)
            continue;
        // One menu at a time. The old one deletes itself on closing, and the new one has to live
        // on the heap because popup() returns while it is still open.
        if (m_menu)
            m_menu->close();
        m_menu = new QMenu(OstrelDialogs::owner(this));
        m_menu->setObjectName(QStringLiteral("activityMenu"));
        m_menu->setAttribute(Qt::WA_DeleteOnClose);
        m_menu->addAction(QStringLiteral("Edit ") + activity.name, this,
                          [this, activity] { edit(activity); });
        m_menu->popup(at);
        return;
    }
}

void OstrelActivityStack::showFailure() {
    // operator[] adds an empty entry for a store that has none, so an absent alert and a deleted
    // one look the same below.
    QPointer<QMessageBox>& alert = alerts()[&m_store];
    const std::optional<QString>& failure = m_store.failure();
    if (!failure) {
        if (alert)
            alert->close();
        return;
    }
    // Any strip may update the open alert; only raising a new one is left to the presenter.
    if (alert) {
        alert->setText(*failure);
        return;
    }
    // One alert for the one failure, raised by one strip of the store.
    if (presenter() != this)
        return;
    qCDebug(lcActivityStrip).noquote() << "showing failure:" << *failure;
    alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Activity needs attention"), *failure,
                            QMessageBox::NoButton, OstrelDialogs::owner(this));
    alert->setObjectName(QStringLiteral("activityAlert"));
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    alert->setEscapeButton(alert->buttons().constFirst());
    // However it is dismissed, the failure is cleared, so the same one does not come back. The
    // store outlives every strip and alert.
    OstrelActivities* store = &m_store;
    // The handler holds the store and not the strip, so the alert can still be dismissed after the
    // strip that raised it is gone.
    connect(alert, &QDialog::finished, alert, [store] {
        // The entry goes before the failure is cleared: a showFailure() set off by the clearing
        // then finds no alert and does not close the one that is just finishing.
        alerts().remove(store); // deleted on close; the next failure gets a fresh alert
        store->setFailure(std::nullopt);
    });
    alert->open();
}

void OstrelActivityStack::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_refreshOnShow)
        return;
    auto refresh = m_store.refresh(); // once per showing; the lights follow as results arrive
    Q_UNUSED(refresh);
}

void OstrelActivityStack::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The strip's centre is half the widget's size, so every button moves when the size changes.
    layoutButtons();
}

#include "moc_activitystack.cpp" // in this object: a program takes only the classes it uses
