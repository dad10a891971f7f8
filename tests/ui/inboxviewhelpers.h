// What the inbox window's tests share beyond inboxfixture.h: pictures, saved items, the accent
// colour on the screen, sheets and the screenshot folder.

#pragma once

#include "inboxfixture.h"
#include "richtext/richtext.h"
#include "ui/style/style.h"

#include <QDialog>
#include <QDir>

inline QByteArray png(int w, int h, QColor color = Qt::red) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return pngBytes(image);
}

// Items saved the way save() leaves them, plus one from another device.
inline void putItem(TempStorage& storage, const OstrelItem& item) {
    storage.put(HistoryStore::pendingFile(item.id), item.toJson());
}

// The accent colour as the screen shows it (the grab may round a channel).
inline bool isAccent(QRgb pixel) {
    const QColor a = OstrelStyle::red();
    return std::abs(qRed(pixel) - a.red()) < 6 && std::abs(qGreen(pixel) - a.green()) < 6 &&
           std::abs(qBlue(pixel) - a.blue()) < 6;
}

inline bool sheetShown(InboxView& view, const QString& name) {
    auto* sheet = view.findChild<QDialog*>(name);
    return sheet && sheet->isVisible();
}

inline QString screenshotDir() {
    const QString dir = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR",
                                             qEnvironmentVariable("OSTREL_BINARY_DIR") + u"/screenshots"_qs);
    QDir().mkpath(dir);
    return dir;
}
