// Texts that share a row (the names on a tab bar): how wide each may be,
// and what to show of one that is too wide.
//
// sharedTextLimit: the widest common limit L, from `least` to `most`
// pixels, at which the texts, each shown at most L wide (a narrower one
// whole), take no more than `room` pixels together. Every text longer than
// L is then shortened to the same width, and none is shortened more than
// the row needs. `least` when even that does not fit; `most` when
// everything fits. Widths and room in pixels; least <= most.
//
// rowTextLimit: the same while the texts fit at `least`; once they do not
// (the row scrolls), `most`: a row that scrolls anyway gives every text a
// readable width rather than the least.
//
// distinctElidedTexts: each text as it fits in `limit` pixels: whole when
// it fits, else shortened with "…" so that what is shown still tells it
// apart from the other texts. Names that share a beginning and an end
// (part_00_ply.3mf, part_00_stl.3mf, ...) keep the part where they differ:
// the beginning up to a little past the first character in which the text
// differs from every other, or the end back to a little before the last,
// with as much of the rest as fits; when neither fits, the part where they
// differ between two "…". A text that no other resembles is shortened in
// the middle. `width` measures a text in pixels. Pure; any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace quenlo::app {

int sharedTextLimit(const std::vector<int>& widths, int room, int least, int most);

int rowTextLimit(const std::vector<int>& widths, int room, int least, int most);

using TextWidth = std::function<int(const QString&)>;

QStringList distinctElidedTexts(const QStringList& texts, const std::vector<int>& widths, int limit,
                                const TextWidth& width);

}  // namespace quenlo::app
