#pragma once

#include <QList>
#include <QString>

// Finding items by what a person remembers of them: case and accents do not count, so "cafe" finds
// "Café" and "ÉTÉ" finds "été". Pure functions, shared by the command line and the views.
namespace OstrelSearch {
// The text in the form matches compare: compatibility-decomposed (NFKD), non-spacing marks (accents) dropped,
// case folded. Folding one side and not the other finds nothing for an accented query.
QString folded(const QString& text);
// Whether `text` holds `foldedNeedle` (an already folded query); an empty query matches everything.
bool contains(const QString& text, const QString& foldedNeedle);

// One place `foldedNeedle` was found, in positions of the original text (not of its folded form):
// from the first character that folded into the match to the end of the last one, with the accents
// that follow it, so a highlight never splits a letter from its mark.
struct Match {
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const Match&, const Match&) = default;
};
// Every match of `foldedNeedle` in `text`, left to right, not overlapping; none for an empty query.
QList<Match> matches(const QString& text, const QString& foldedNeedle);
} // namespace OstrelSearch
