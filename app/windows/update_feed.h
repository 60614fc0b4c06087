// The update feed: a small JSON document {"version": "1.2.0",
// "releasePage": "https://…"} beside a detached Ed25519 signature (the
// base64 text of 64 bytes) over its exact bytes.
//
// Everything here is pure: no network, no settings. The signature is checked
// before the feed is parsed, so nothing unsigned is ever looked at.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>
#include <vector>

namespace quenlo::app {

// Largest feed accepted, in bytes.
inline constexpr qint64 kMaxFeedBytes = 64 * 1024;
// Largest signature file accepted: base64 of 64 bytes is 88 characters; the
// rest allows line breaks and spaces around it.
inline constexpr qint64 kMaxSignatureBytes = 1024;
// Lengths of a raw Ed25519 public key and signature.
inline constexpr int kEd25519KeyBytes = 32;
inline constexpr int kEd25519SignatureBytes = 64;

// A dotted numeric version, "1", "1.2" or "1.2.10": groups of 1 to 18 ASCII
// digits separated by single dots. Nothing else (no "v", no "-beta", no
// spaces) is a version.
std::optional<std::vector<quint64>> parseVersion(QStringView text);

// Negative, zero or positive as a is older than, equal to or newer than b.
// Missing groups count as 0, so "1.2" equals "1.2.0".
int compareVersions(const std::vector<quint64>& a, const std::vector<quint64>& b);

// The raw 32-byte key of the base64 text; nothing for any other text.
std::optional<QByteArray> decodePublicKey(const QString& base64);

// The raw 64-byte signature of a signature file: base64 with optional
// surrounding white space (a trailing line break); nothing otherwise.
std::optional<QByteArray> decodeSignature(const QByteArray& fileBytes);

// Whether signature (64 bytes) is a valid Ed25519 signature of message under
// publicKey (32 bytes). False for wrong lengths and every OpenSSL failure.
bool verifyEd25519(const QByteArray& message, const QByteArray& signature,
                   const QByteArray& publicKey);

// What a verified feed says.
struct UpdateFeed {
  QString version;  // dotted numeric, as in the feed
  QUrl releasePage;  // https with a host
};

// Why a feed was not accepted.
enum class UpdateFeedProblem {
  notJson,  // not a JSON object
  badVersion,  // "version" missing, not a string or not dotted numeric
  badReleasePage,  // "releasePage" missing, not a string or not a valid address
  insecureReleasePage,  // "releasePage" is not an https address
};

struct UpdateFeedParse {
  std::optional<UpdateFeed> feed;
  UpdateFeedProblem problem = UpdateFeedProblem::notJson;  // when feed is absent
};

// Parses the bytes of a feed whose signature was verified.
UpdateFeedParse parseUpdateFeed(const QByteArray& bytes);

}  // namespace quenlo::app
