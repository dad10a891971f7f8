// The RTF reader's state and steps, shared by its two halves: rtfreader.cpp reads the bytes
// (groups, control words, destinations), rtfreader_document.cpp builds the document (runs,
// paragraphs, lists, links, pictures).

#pragma once

#include "richtext/attachmentnamer.h"
#include "richtext/richtext.h"

#include <QByteArrayView>
#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextCursor>
#include <QTextListFormat>
#include <memory>

class QImage;
class QTextCharFormat;
class QTextDocument;
class QTextList;

namespace RichText::RtfRead {

constexpr int maxGroupDepth = 200;
constexpr int maxTableEntries = 4096;
constexpr qint64 maxPicturePixels = 40'000'000;
constexpr qint64 maxDocumentPixels = 64'000'000; // all pictures of one document together
constexpr double maxPictureSide = 20000;         // points, for the displayed size

enum class Dest : quint8 { Text, Skip, FontTable, ColourTable, FieldInst, Graphic, Picture, ListText };

struct CharState {
    int font = -1;       // -1: none given
    int halfPoints = -1; // -1: none given
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int colour = 0;
    int href = -1; // index into the reader's link list
    bool operator==(const CharState&) const = default;
};

struct Group {
    CharState cs;
    Dest dest = Dest::Text;
    int uc = 1;
    Qt::Alignment align = Qt::AlignLeft;
    bool star = false;        // "\*" seen: the next control word names an ignorable destination
    bool field = false;       // this group is a \field
    int fieldIndex = -1;      // the \field group this one belongs to (index into fieldInsts)
    bool swallowNext = false; // the character after an attachment group is its placeholder
};

struct Font {
    QString family;
    bool bold = false;
    bool italic = false;
};

// "Helvetica-Bold" and friends: the other platform names fonts by PostScript name.
Font fontFromName(QString name);

// A list paragraph's marker as word processors write it ("•", "1.", "a)", "iv."): the style of a
// list that starts with it.
QTextListFormat::Style styleFromMarker(const QString& marker);

// Letters continue an alphabetical list past "i." and "v.".
bool continuesList(QTextListFormat::Style list, QTextListFormat::Style marker);

class Reader {
public:
    Reader(QByteArrayView in, const RtfdPackage* package) : m_in(in), m_package(package) {}

    std::unique_ptr<QTextDocument> run(QString* error);

private:
    bool fail(const char* why);

    Group& top() { return m_groups.last(); }

    bool parse();

    // Reads one control word or symbol at m_in[i] == '\\' and advances i past it.
    bool controlWord(qsizetype& i);
    static int hexValue(char c);
    void word(QByteArrayView w, bool hasParam, int param);

    // One character of text in the current destination. `countsForSkip`: a literal or \'hh
    // character, which the fallback after \u consumes.
    void text(char16_t ch, bool countsForSkip);
    void appendRun(QStringView s);
    QTextCharFormat charFormat(const CharState& cs);
    void flushRun();
    void finishParagraph(bool startNext);

    // Consecutive paragraphs of one list and level form one QTextList; a deeper level nests under
    // the paragraph before it, and returning to a level continues its list (and its numbering).
    void addToList(const QString& marker);
    int linkFromInstruction(const QString& inst);
    void closeGroup();

    // A file name not yet used in this document.
    QString uniqueName(const QString& wanted) { return m_names.take(wanted); }

    void insertImage(const QImage& image, const QString& name);

    // Decodes a picture within the document's pixel budget: many small files that each expand to a
    // large image must not add up to unbounded memory.
    QImage decode(QByteArrayView bytes);
    void insertGraphic();
    void insertPicture();

    QByteArrayView m_in;
    const RtfdPackage* m_package;
    QTextDocument* m_doc = nullptr;
    QTextCursor m_cursor;
    QList<Group> m_groups;
    QString m_error;
    int m_skipChars = 0;
    bool m_lastWasPar = false;
    bool m_cocoa = false;

    QHash<int, Font> m_fonts;
    int m_fontIndex = -1;
    QString m_fontName;
    int m_defaultFont = -1;
    QList<QColor> m_colours;
    QColor m_colour{0, 0, 0};
    bool m_colourSet = false;
    QStringList m_fieldInsts;
    QStringList m_links;

    QString m_graphicName;
    qint64 m_graphicWidth = 0;
    qint64 m_graphicHeight = 0;
    QByteArray m_picture;
    qint64 m_pixelBudget = maxDocumentPixels;
    AttachmentNamer m_names;
    QByteArray m_pictureHex;

    // Paragraph properties, kept until \pard.
    struct Paragraph {
        int list = 0;   // \ls: 0 for none
        int level = -1; // \ilvl: -1 when not given
        int leftTwips = 0;
        int heading = 0;
    };
    Paragraph m_para;
    QString m_listMarker;
    QHash<std::pair<int, int>, QTextList*> m_lists; // the open lists by (\ls, indent)

    QString m_run;
    CharState m_runState;
    Qt::Alignment m_align = Qt::AlignLeft;
};

} // namespace RichText::RtfRead
