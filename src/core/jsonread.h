#pragma once

// Strict reading of small JSON records on simdjson's DOM: a missing or null required key, or a
// value of the wrong type, fails the whole value with a decoding error that names the key.
// Unknown keys are ignored. Include only from .cpp files: simdjson.h is large.

#include "core/error.h"

#include <QByteArrayView>
#include <QString>
#include <QUuid>
#include <optional>
#include <simdjson.h>

namespace OstrelJsonRead {
using Element = simdjson::dom::element;
using Object = simdjson::dom::object;
using Array = simdjson::dom::array;

// Parses a whole document; trailing garbage, invalid UTF-8 or bad syntax throw.
Element parse(simdjson::dom::parser& parser, QByteArrayView bytes);

Object asObject(Element e, std::string_view what);
Array asArray(Element e, std::string_view what);

// Absent and null are the same for optional keys; required keys throw on either.
std::optional<Element> member(Object o, std::string_view key);
Element required(Object o, std::string_view key);

QString toString(Element e, std::string_view key);
bool toBool(Element e, std::string_view key);
qint64 toInt64(Element e, std::string_view key);
double toDouble(Element e, std::string_view key);
QUuid toUuid(Element e, std::string_view key);

QString requiredString(Object o, std::string_view key);
bool requiredBool(Object o, std::string_view key);
qint64 requiredInt64(Object o, std::string_view key);
QUuid requiredUuid(Object o, std::string_view key);
} // namespace OstrelJsonRead
