/*
 * Finds a free name by adding -2, -3 and so on before the extension, and remembers the names given
 * out and the next number for each wanted name.
 */
#include "richtext/attachmentnamer.h"

#include "richtext/richtext.h"

#include <QTextDocument>

bool AttachmentNamer::taken(const QString& name) const {
    return m_used.contains(name) ||
           (m_doc && !m_doc->resource(QTextDocument::ImageResource, RichText::attachmentUrl(name)).isNull());
}

QString AttachmentNamer::take(const QString& wanted) {
    const QString first = wanted.isEmpty() ? QStringLiteral("Attachment.png") : wanted;
    // Only the last dot counts, and a leading one does not: "a.tar.gz" becomes "a.tar-2.gz",
    // ".png" becomes ".png-2".
    const qsizetype dot = first.lastIndexOf(u'.');
    const QString base = dot > 0 ? first.left(dot) : first;
    const QString ext = dot > 0 ? first.mid(dot) : QString();
    QString name = first;
    int& next = m_next[first];
    if (next == 0)
        next = 2;
    // The counter alone is not enough, since "a-2.png" may itself have been wanted earlier;
    // "a.png" then goes on to "a-3.png".
    while (taken(name))
        name = base + u'-' + QString::number(next++) + ext;
    m_used.insert(name);
    return name;
}
