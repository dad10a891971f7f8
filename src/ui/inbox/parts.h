#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>
#include <QWidget>

// Fonts of the window at exact pixel sizes (the sizes are the design's points, one pixel each at 1x).
namespace InboxFonts {
QFont system(int px, QFont::Weight weight = QFont::Normal);
QFont mono(int px, QFont::Weight weight = QFont::Medium);
QFont display(int px);
} // namespace InboxFonts

class QLabel;
class QPainter;

// A word-wrapped label in the given font and colour.
QLabel* wrappedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent);

// A plain button: an optional drawn symbol, an optional label, an optional ground. Draws a ring when
// it has keyboard focus; its accessible name is its label, or the name given for a symbol alone.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(const QString& symbol, const QString& label, const QFont& font, const QColor& color,
                 QWidget* parent = nullptr);
    void setGround(const QColor& ground);
    void setLeading(bool leading);
    void setSymbol(const QString& symbol);
    void setSymbolSize(int px) {
        m_symbolSize = px;
        update();
    }
    void setPadding(int horizontal) {
        m_padding = horizontal;
        updateGeometry();
    }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QColor m_color;
    QColor m_ground = Qt::transparent;
    bool m_leading = false;
    int m_symbolSize = 0;
    int m_padding = 0;
};

// A push button drawn as the pages draw theirs: `Primary` on the red ground in the display face (as
// the home page's OPEN QUICK SEND), `Secondary` on the plate with a hairline outline, `Destructive`
// the same in red, `Plain` its text alone (a sheet's Done). Dimmed while disabled; a ring with the
// keyboard focus. A QPushButton still, for the sheets' default and auto-default rules.
class PageButton : public QPushButton {
    Q_OBJECT
public:
    enum class Kind { Primary, Secondary, Destructive, Plain };
    PageButton(Kind kind, const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind m_kind;
};

// The ground of a row in a list of rows: the plate, the red bar on the left, a hairline outline
// (raised while pressed). The menu's numbered rows and the devices sheet's device rows share it.
namespace RowGround {
void paint(QPainter& painter, const QRect& rect, bool down = false);
}

// A numbered row that leads to a page or a sheet: plate ground, red bar on the left, hairline outline.
class NavigationRow : public QAbstractButton {
    Q_OBJECT
public:
    NavigationRow(const QString& number, const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {300, 66}; }
    QSize minimumSizeHint() const override { return {200, 66}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_number;
};

// One page entry of the sidebar: a red bar and a raised ground while its page is shown.
class SidebarPageButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SidebarPageButton(const QString& page, QWidget* parent = nullptr);
    void setCurrent(bool current);
    bool isCurrent() const { return m_current; }
    QSize sizeHint() const override { return {138, 48}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_current = false;
};

// The ivory plate with the diamond, the spaced wordmark and the tagline between two red bars.
class BrandPlate : public QWidget {
    Q_OBJECT
public:
    struct Sizes {
        int symbol, wordmark, bar, inset, spacing;
        QFont tagline;
    };
    static Sizes large(); // the home and menu pages
    static Sizes small(); // the sidebar's logo
    explicit BrandPlate(Sizes sizes, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {120, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Sizes m_sizes;
};

// The menu page's red strip: the diamond, then the letters of the name one per line.
class LetterStrip : public QWidget {
    Q_OBJECT
public:
    explicit LetterStrip(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A filled bar of fixed height: the red rules under headers and lists.
class Rule : public QWidget {
    Q_OBJECT
public:
    Rule(const QColor& color, int height, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// Paints its ground colour; the backgrounds of pages, sidebar and sheets.
class Ground : public QWidget {
    Q_OBJECT
public:
    explicit Ground(const QColor& color, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    void setRightEdge(const QColor& color); // a 1-pixel rule along the right edge

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    QColor m_edge = Qt::transparent;
};
