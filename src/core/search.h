#pragma once

#include <QString>

// Finding items by what a person remembers of them: case and accents do not count, so "cafe" finds
// "Café" and "ÉTÉ" finds "été". Pure functions, shared by the command line and the views.
namespace OstrelSearch {
// The text in the form matches compare: compatibility-decomposed (NFKD), non-spacing marks (accents) dropped,
// case folded. Folding one side and not the other finds nothing for an accented query.
QString folded(const QString& text);
// Whether `text` holds `foldedNeedle` (an already folded query); an empty query matches everything.
bool contains(const QString& text, const QString& foldedNeedle);
} // namespace OstrelSearch
