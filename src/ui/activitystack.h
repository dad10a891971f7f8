#pragma once

#include "core/activities.h"

#include <QAbstractButton>
#include <QMenu>
#include <QMessageBox>
#include <QPointF>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>

class OstrelActivityEditor;

class QVariantAnimation;

// One round 30-point button of the strip: a symbol on a filled circle, lit or not, dimmed while
// its command runs.
class OstrelActivityButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int Diameter = 30;
    static constexpr qreal BusyOpacity = 0.45;

    OstrelActivityButton(const QString& symbol, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }
    void setLit(bool lit);
    bool isLit() const { return m_lit; }
    void setDimmed(bool dimmed);
    bool isDimmed() const { return m_dimmed; }
    // The fade of the fan opening and closing (1 when settled).
    void setFade(qreal fade);

    QSize sizeHint() const override { return QSize(Diameter, Diameter); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString m_symbol;
    bool m_lit = false;
    bool m_dimmed = false;
    qreal m_fade = 1;
};

// The activities of the Quick Send face: a toggle that fans the activity buttons out along an arc
// around the face's centre, an add button, the editor and the alert for the store's failure line.
//
// Placement: the strip's own centre (where the collapsed toggle sits) belongs 135 points left of and
// 135 points below the face's centre; the arc's centre then falls on the face's centre. The widget
// is larger than the strip so that the fan fits inside it, with the strip's centre at the widget's
// centre; only the buttons take clicks (the rest is masked out and reaches what lies beneath).
class OstrelActivityStack : public QWidget {
    Q_OBJECT

public:
    // Offset of the strip's centre from the face's centre.
    static constexpr QPointF faceOffset{-135, 135};
    static constexpr qreal radius = 190;
    static constexpr qreal toggleAngle = 145;
    static constexpr qreal slotStep = 10.5;

    // Angle in degrees of slot k (k = 1, 2, …), clockwise on screen from the positive x axis.
    static qreal slotAngle(int slot);
    // Offset of a button's centre from the strip's centre, for a slot at `degrees`.
    static QPointF offset(qreal degrees);
    // The slot of the add button for a list of `count` activities; none once the list is full.
    static std::optional<int> addButtonSlot(qsizetype count);

    OstrelActivityStack(OstrelActivities& store, QWidget* parent = nullptr);
    ~OstrelActivityStack() override;

    // Paints one button face: `symbol` in white on a circle of the accent colour when lit, on a
    // faint white circle otherwise, with a thin white outline inside the edge.
    static void symbol(QPainter& painter, const QRectF& frame, const QString& name, bool lit,
                       const QColor& accent);

    // Whether showing the strip re-reads the activities' running state (their status commands); on
    // unless the showing was not asked for by the person at the desk.
    void setRefreshOnShow(bool on) { m_refreshOnShow = on; }

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // Opens the editor on `activity`, or on a new activity with every default.
    void edit(const std::optional<OstrelActivity>& activity);

    OstrelActivityButton* toggleButton() const { return m_toggle; }
    OstrelActivityButton* addButton() const { return m_add; }
    OstrelActivityButton* buttonFor(const QUuid& id) const;
    OstrelActivityEditor* editor() const;
    // The store's failure alert, whichever strip of the store raised it.
    QMessageBox* alert() const;
    QMenu* contextMenu() const { return m_menu; }
    // The centre of the strip in the widget's coordinates.
    QPointF stripCentre() const { return QPointF(width() / 2.0, height() / 2.0); }

    QSize sizeHint() const override;

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildButtons();
    void updateStates();
    void layoutButtons();
    void updateMask();
    void showContextMenu(const QUuid& id, const QPoint& at);
    void editorFinished(int result);
    void showFailure();
    // The strip of this store that raises its alert.
    const OstrelActivityStack* presenter() const;

    OstrelActivities& m_store;
    bool m_expanded = false;
    bool m_refreshOnShow = true;
    qreal m_progress = 0; // 0 collapsed … 1 expanded, driven by the animation
    QVariantAnimation* m_animation = nullptr;
    OstrelActivityButton* m_toggle = nullptr;
    OstrelActivityButton* m_add = nullptr;
    QList<QPair<QUuid, OstrelActivityButton*>> m_buttons;
    QPointer<OstrelActivityEditor> m_editor; // a dialog of the window the strip is shown in
    std::optional<QUuid> m_editingID;
    QPointer<QMenu> m_menu;
};
