#pragma once

#include <QtGlobal>

// The size limits of one item, each defined here only. Sizes are decimal.
namespace OstrelLimits {
// Text (as UTF-8), rich text and image of one item together.
inline constexpr qint64 itemContentBytes = 32'000'000;
// One request to the service, envelope and token included: an upload must fit.
inline constexpr qint64 requestBytes = 48'000'000;
} // namespace OstrelLimits
