#include "app/widgets/shared_text_limit.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <numeric>

namespace quenlo::app {
namespace {

const QChar ellipsis(0x2026);
// Characters kept past the one where a text differs, so it reads as a word.
constexpr qsizetype kContext = 2;

int64_t totalAt(const std::vector<int>& widths, int limit) {
  int64_t sum = 0;
  for (int w : widths) sum += std::min(w, limit);
  return sum;
}

qsizetype commonPrefix(const QString& a, const QString& b) {
  const qsizetype n = std::min(a.size(), b.size());
  qsizetype i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// For every text, the longest beginning it shares with another text (the
// neighbours in sorted order share the most).
std::vector<qsizetype> longestShared(const QStringList& texts, bool fromEnd) {
  const qsizetype count = texts.size();
  std::vector<qsizetype> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  auto key = [&](qsizetype i) {
    if (!fromEnd) return texts[i];
    QString reversed = texts[i];
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
  };
  std::vector<QString> keys;
  keys.reserve(order.size());
  for (qsizetype i = 0; i < count; ++i) keys.push_back(key(i));
  std::sort(order.begin(), order.end(), [&](qsizetype x, qsizetype y) { return keys[x] < keys[y]; });
  std::vector<qsizetype> shared(order.size(), 0);
  for (size_t at = 1; at < order.size(); ++at) {
    const qsizetype x = order[at - 1], y = order[at];
    const qsizetype common = commonPrefix(keys[x], keys[y]);
    shared[x] = std::max(shared[x], common);
    shared[y] = std::max(shared[y], common);
  }
  return shared;
}

// Never cut a surrogate pair in two.
qsizetype headLength(const QString& s, qsizetype h) {
  if (h > 0 && h < s.size() && s[h].isLowSurrogate()) --h;
  return h;
}
qsizetype tailLength(const QString& s, qsizetype k) {
  if (k > 0 && k < s.size() && s[s.size() - k].isLowSurrogate()) --k;
  return k;
}

class Elider {
 public:
  Elider(const QString& text, int limit, const TextWidth& width) : s_(text), limit_(limit), width_(width) {}

  QString cut(qsizetype h, qsizetype k) const {
    return s_.left(headLength(s_, h)) + ellipsis + s_.right(tailLength(s_, k));
  }
  bool fits(const QString& shown) const { return width_(shown) <= limit_; }
  bool fits(qsizetype h, qsizetype k) const { return fits(cut(h, k)); }

  // The most of the rest (tail when `head` is fixed, else head) that fits
  // beside `fixed` characters of the other end; -1 when none does.
  qsizetype mostBeside(qsizetype fixed, bool headFixed) const {
    const qsizetype room = s_.size() - 1 - fixed;
    if (room < 0) return -1;
    auto ok = [&](qsizetype other) { return headFixed ? fits(fixed, other) : fits(other, fixed); };
    if (!ok(0)) return -1;
    qsizetype low = 0, high = room;
    while (low < high) {
      const qsizetype mid = low + (high - low + 1) / 2;
      if (ok(mid)) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    return low;
  }

  // The beginning and end, alike in length, that fit together.
  std::pair<qsizetype, qsizetype> balanced() const {
    auto split = [](qsizetype m) { return std::pair{(m + 1) / 2, m / 2}; };
    qsizetype low = 0, high = s_.size() - 1;
    while (low < high) {
      const qsizetype mid = low + (high - low + 1) / 2;
      const auto [h, k] = split(mid);
      if (fits(h, k)) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    return split(low);
  }

  // "…" + the characters around `at` + "…", as many as fit; empty when not
  // even the one at `at` does.
  QString window(qsizetype at) const {
    const qsizetype start = std::max<qsizetype>(0, at - kContext);
    auto shown = [&](qsizetype length) {
      const QString middle = s_.mid(start, length);
      return (start > 0 ? QString(ellipsis) : QString()) + middle +
             (start + length < s_.size() ? QString(ellipsis) : QString());
    };
    if (!fits(shown(at - start + 1))) return {};
    qsizetype low = at - start + 1, high = s_.size() - start;
    while (low < high) {
      const qsizetype mid = low + (high - low + 1) / 2;
      if (fits(shown(mid))) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    return shown(low);
  }

 private:
  const QString& s_;
  int limit_;
  const TextWidth& width_;
};

QString elideDistinctly(const QString& s, qsizetype sharedHead, qsizetype sharedTail, int limit,
                        const TextWidth& width) {
  const Elider elider(s, limit, width);
  const qsizetype n = s.size();
  // A beginning longer than the longest one shared tells the text apart, and
  // so does an end longer than the longest end shared.
  const bool headTells = sharedHead < n, tailTells = sharedTail < n;
  const auto [h, k] = elider.balanced();
  if ((!headTells || h <= sharedHead) && (!tailTells || k <= sharedTail) && (headTells || tailTells)) {
    struct Candidate {
      qsizetype head, tail;
    };
    std::vector<Candidate> candidates;
    if (headTells) {
      const qsizetype head = std::min(n - 1, sharedHead + 1 + kContext);
      if (const qsizetype tail = elider.mostBeside(head, true); tail >= 0) candidates.push_back({head, tail});
    }
    if (tailTells) {
      const qsizetype tail = std::min(n - 1, sharedTail + 1 + kContext);
      if (const qsizetype head = elider.mostBeside(tail, false); head >= 0) candidates.push_back({head, tail});
    }
    if (!candidates.empty()) {
      const auto best = std::max_element(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
        return x.head + x.tail < y.head + y.tail;
      });
      return elider.cut(best->head, best->tail);
    }
    const QString shown = elider.window(headTells ? sharedHead : n - 1 - sharedTail);
    if (!shown.isEmpty()) return shown;
  }
  return elider.cut(h, k);
}

}  // namespace

int sharedTextLimit(const std::vector<int>& widths, int room, int least, int most) {
  assert(least <= most);
  if (totalAt(widths, most) <= room) return most;
  // The total grows with the limit: halve the range to the widest that fits.
  int low = least, high = most;
  while (low < high) {
    const int mid = low + (high - low + 1) / 2;
    if (totalAt(widths, mid) <= room) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

int rowTextLimit(const std::vector<int>& widths, int room, int least, int most) {
  if (totalAt(widths, least) > room) return most;
  return sharedTextLimit(widths, room, least, most);
}

QStringList distinctElidedTexts(const QStringList& texts, const std::vector<int>& widths, int limit,
                                const TextWidth& width) {
  assert(static_cast<size_t>(texts.size()) == widths.size());
  QStringList shown = texts;
  bool anyTooWide = false;
  for (int w : widths) anyTooWide = anyTooWide || w > limit;
  if (!anyTooWide) return shown;
  const std::vector<qsizetype> heads = longestShared(texts, false);
  const std::vector<qsizetype> tails = longestShared(texts, true);
  for (qsizetype i = 0; i < texts.size(); ++i)
    if (widths[static_cast<size_t>(i)] > limit)
      shown[i] = elideDistinctly(texts[i], heads[static_cast<size_t>(i)], tails[static_cast<size_t>(i)], limit, width);
  return shown;
}

}  // namespace quenlo::app
