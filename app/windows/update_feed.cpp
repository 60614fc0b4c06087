/*
 * Turns the raw bytes of an update feed, its signature file and a base64 public key into a version
 * and a web address that can be offered. The key and signature texts are decoded first,
 * verifyEd25519 then checks the feed's exact bytes against them, and only after that may
 * parseUpdateFeed read those same bytes. The parser checks no signature itself, so that order is
 * the caller's to keep. The functions share no state, and bad input comes back as an empty
 * optional, false or a problem code.
 */
#include "app/windows/update_feed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace quenlo::app {

namespace {

constexpr int kMaxVersionGroupDigits = 18;  // 10^18 - 1 fits in 64 bits

// White space is dropped only at the ends; a line break inside the text aborts the decoding. For a
// 32-byte key the one accepted form is 44 characters ending in "=": the same text without the "="
// fails the round trip.
std::optional<QByteArray> decodeBase64Exactly(const QByteArray& text, int length) {
  const QByteArray trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  auto decoded = QByteArray::fromBase64Encoding(
      trimmed, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != length) return std::nullopt;
  // Round trip: refuses missing padding and non-zero padding bits, so one
  // signature has exactly one text.
  if (decoded.decoded.toBase64() != trimmed) return std::nullopt;
  return std::move(decoded.decoded);
}

}  // namespace

// A dot closes the group before it and the end of the text closes the last, so "1.2.10" gives {1,
// 2, 10}. Leading zeros are accepted and count towards the digit limit.
std::optional<std::vector<quint64>> parseVersion(QStringView text) {
  std::vector<quint64> groups;
  quint64 value = 0;
  int digits = 0;
  for (const QChar c : text) {
    if (c == u'.') {
      if (digits == 0) return std::nullopt;
      groups.push_back(value);
      value = 0;
      digits = 0;
      continue;
    }
    if (c < u'0' || c > u'9') return std::nullopt;
    // Counted before the multiplication, so value cannot overflow.
    if (++digits > kMaxVersionGroupDigits) return std::nullopt;
    value = value * 10 + static_cast<quint64>(c.unicode() - u'0');
  }
  // Catches empty text and a trailing dot, as in "1.".
  if (digits == 0) return std::nullopt;
  groups.push_back(value);
  return groups;
}

// Groups compare as numbers, not text: 1.10 is newer than 1.9 because 10 > 9.
int compareVersions(const std::vector<quint64>& a, const std::vector<quint64>& b) {
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const quint64 x = i < a.size() ? a[i] : 0;
    const quint64 y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::optional<QByteArray> decodePublicKey(const QString& base64) {
  return decodeBase64Exactly(base64.toLatin1(), kEd25519KeyBytes);
}

std::optional<QByteArray> decodeSignature(const QByteArray& fileBytes) {
  if (fileBytes.size() > kMaxSignatureBytes) return std::nullopt;
  return decodeBase64Exactly(fileBytes, kEd25519SignatureBytes);
}

bool verifyEd25519(const QByteArray& message, const QByteArray& signature,
                   const QByteArray& publicKey) {
  if (signature.size() != kEd25519SignatureBytes || publicKey.size() != kEd25519KeyBytes) {
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                  static_cast<size_t>(publicKey.size())),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                   &EVP_MD_CTX_free);
  if (!context) return false;
  // Ed25519 signs the message itself: no digest is named.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // The call can return a negative value on errors other than a mismatch, so only exactly 1 counts
  // as verified.
  return EVP_DigestVerify(context.get(),
                          reinterpret_cast<const unsigned char*>(signature.constData()),
                          static_cast<size_t>(signature.size()),
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<size_t>(message.size())) == 1;
}

// The first failed check decides the problem. On success problem keeps its default, notJson, so
// callers must test feed first.
UpdateFeedParse parseUpdateFeed(const QByteArray& bytes) {
  UpdateFeedParse result;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    result.problem = UpdateFeedProblem::notJson;
    return result;
  }
  const QJsonObject object = document.object();
  const QJsonValue version = object.value(QLatin1String("version"));
  if (!version.isString() || !parseVersion(version.toString())) {
    result.problem = UpdateFeedProblem::badVersion;
    return result;
  }
  const QJsonValue page = object.value(QLatin1String("releasePage"));
  if (!page.isString()) {
    result.problem = UpdateFeedProblem::badReleasePage;
    return result;
  }
  const QUrl url(page.toString(), QUrl::StrictMode);
  // An address without a scheme, such as "example.com/x", is relative and ends here, not as
  // insecure.
  if (!url.isValid() || url.isRelative()) {
    result.problem = UpdateFeedProblem::badReleasePage;
    return result;
  }
  // Only a web page over TLS is ever offered: no http, file or script address.
  if (url.scheme() != QLatin1String("https")) {
    result.problem = UpdateFeedProblem::insecureReleasePage;
    return result;
  }
  if (url.host().isEmpty()) {
    result.problem = UpdateFeedProblem::badReleasePage;
    return result;
  }
  result.feed = UpdateFeed{version.toString(), url};
  return result;
}

}  // namespace quenlo::app
