/*
 * Builds the support mail link for awkward version texts, parses its encoded text again and
 * compares the subject, then checks the product page's scheme.
 */
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/base/build_config.h"
#include "core/report/product.h"

namespace quenlo::app {
namespace {

TEST(SupportMail, SubjectSurvivesEveryVersionText) {
  // Each text could be misread in a link: a bare "&" would start a second query item, "#" a
  // fragment, and an unescaped "%41" would come back as "A".
  for (const char* version : {"", "1.0 beta", "1.0+5", "a&b=c#d", "50%", "%41", "x%2By"}) {
    const QUrl url = AppDelegate::supportMailUrl(QString::fromUtf8(version));
    const QString text = url.toString(QUrl::FullyEncoded);
    // What a mail program reads back from the link text.
    const QUrl parsed(text, QUrl::StrictMode);
    ASSERT_TRUE(parsed.isValid()) << text.toStdString();
    EXPECT_EQ(parsed.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(parsed.path(), buildConfigString(kSupportAddressKey));
    const QUrlQuery query(parsed);
    EXPECT_EQ(query.queryItems().size(), 1) << text.toStdString();
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QString::fromUtf8(core::Product::name) + QLatin1Char(' ') + QString::fromUtf8(version))
        << text.toStdString();
    // QUrlQuery keeps a plus as it is, but form-style decoders turn it into a space, so "1.0+5"
    // has to travel as "1.0%2B5".
    EXPECT_FALSE(text.contains(QLatin1Char('+'))) << text.toStdString();
  }
  // A null version still leaves the separating space, encoded at the link's very end.
  EXPECT_TRUE(AppDelegate::supportMailUrl(QString())
                  .toString(QUrl::FullyEncoded)
                  .endsWith(QLatin1String("%20")));
}

TEST(SupportMail, ProductPageIsAWebAddress) {
  const QUrl page = AppDelegate::productPageUrl();
  EXPECT_TRUE(page.isValid());
  EXPECT_TRUE(page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http"));
}

}  // namespace
}  // namespace quenlo::app
