#pragma once

#include <QHash>
#include <QSet>
#include <QString>

class QTextDocument;

// Hands out attachment file names not yet taken: "name.png", then "name-2.png", "name-3.png"...
// A counter per wanted name keeps a document with many same-named pictures linear. With a
// document, a name is also taken when the document holds an image resource under it.
class AttachmentNamer {
public:
    AttachmentNamer() = default;
    explicit AttachmentNamer(const QTextDocument* doc) : m_doc(doc) {}

    // A free name for `wanted` ("Attachment.png" when empty), now taken.
    QString take(const QString& wanted);

private:
    bool taken(const QString& name) const;

    const QTextDocument* m_doc = nullptr;
    QSet<QString> m_used;
    QHash<QString, int> m_next;
};
