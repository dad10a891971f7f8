#pragma once

#include "core/inbox.h"

#include <QList>
#include <QString>

// How a person names an item or a device on the command line. An item: its id, any unique
// beginning of it (letters in either case, braces and dashes as typed), or `latest`. A device: its
// id, a unique beginning of it, or its name. Nothing, with `error` naming the candidates, when the
// words match no item or more than one.
namespace CliAddress {

// Whether `words` can name an item at all: `latest`, or hex digits with dashes and braces.
bool couldNameItem(const QString& words);

const OstrelItem* item(const QList<OstrelItem>& items, const QString& words, QString* error);
const OstrelDevice* device(const QList<OstrelDevice>& devices, const QString& words, QString* error);

} // namespace CliAddress
