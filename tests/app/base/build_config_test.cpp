/*
 * Checks build configuration from both ends: looking up strings in a compiled table, and the CMake
 * script that generates such a table from configure values. The lookup tests read a fixed test
 * table through one helper and then the application's own table. The script test runs CMake as a
 * child process for each case and judges it by its status and captured output.
 */
#include "app/base/build_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_build_config_values.h"

namespace quenlo::app {
namespace {

QString lookup(std::string_view key) { return buildConfigString(test_config::kBuildConfig, key); }

TEST(BuildConfig, ValuesAreTrimmedOfSpacesAndTabsOnly) {
  struct Case {
    const char* key;
    QString expected;
  };
  // Newlines are not trimmed, so in "lines" they also shield the spaces beside them. Blank and
  // missing keys compare equal to an empty string, and "Plain" shows that keys are case-sensitive.
  const Case cases[] = {
      {"plain", QStringLiteral("1.2.3")},
      {"padded", QStringLiteral("padded value")},
      {"lines", QStringLiteral("\n first line\nsecond line \n")},
      {"quoted", QStringLiteral("say \"hi\" \\ back\\slash \\n \\x41 ;semi")},
      {"unicode", QStringLiteral("Quenlo f\u00fcr Linux")},
      {"empty", QString()},
      {"blank", QString()},
      {"missing", QString()},
      {"Plain", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(lookup(c.key), c.expected);
  }
}

TEST(BuildConfig, ApplicationTableHoldsTheConfiguredValues) {
  EXPECT_EQ(buildConfigString(kVersionKey), QStringLiteral(QUENLO_PROJECT_VERSION));
  EXPECT_TRUE(buildConfigString(kProductPageKey).startsWith(QStringLiteral("https://")));
  EXPECT_TRUE(buildConfigString(kSupportAddressKey).contains(u'@'));
  EXPECT_EQ(buildConfigString("CFBundleShortVersionString"), QString());
}

// Runs the generating script in CMake's script mode; returns its exit
// status and leaves its output in `output`.
int runScript(const std::string& arguments, std::string& output) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("quenlo_build_config_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto log = folder / "log.txt";
  // The shell parses `arguments` as is, so a value with spaces needs its own quotes. The
  // definitions must precede -P for the script to see them.
  const std::string command = std::string("\"") + QUENLO_CMAKE_COMMAND + "\" -DOUTPUT=\"" +
                              (folder / "values.h").string() + "\" " + arguments + " -P \"" +
                              QUENLO_BUILD_CONFIG_SCRIPT + "\" > \"" + log.string() + "\" 2>&1";
  // On POSIX this is a wait status rather than a plain exit code, so compare it only with zero.
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  output = text.str();
  std::filesystem::remove_all(folder);
  return status;
}

TEST(BuildConfig, ConfigureRefusesUnusableUpdateValues) {
  // A real key: base64 of 32 bytes.
  const std::string key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
  struct Case {
    std::string arguments;
    bool accepted;
    const char* message;
  };
  // The cut keys have 40 and 43 characters and the extended one 48, against the valid 44. Ending
  // in "p" instead of "o" turns the last sextet from 101000 into 101001, setting a padding bit
  // that must be zero.
  const Case cases[] = {
      {"", true, ""},
      {"-DQUENLO_UPDATE_FEED=https://quenlo.org/feed.xml -DQUENLO_UPDATE_PUBLIC_KEY=" + key, true, ""},
      {"\"-DQUENLO_UPDATE_FEED= https://quenlo.org/feed.xml\t\"", true, ""},
      {"-DQUENLO_UPDATE_FEED=http://quenlo.org/feed.xml", false, "QUENLO_UPDATE_FEED"},
      {"-DQUENLO_UPDATE_FEED=ftp://quenlo.org/feed.xml", false, "QUENLO_UPDATE_FEED"},
      {"-DQUENLO_UPDATE_FEED=https:", false, "QUENLO_UPDATE_FEED"},
      {"-DQUENLO_UPDATE_PUBLIC_KEY=" + key.substr(4), false, "QUENLO_UPDATE_PUBLIC_KEY"},
      {"-DQUENLO_UPDATE_PUBLIC_KEY=" + key.substr(0, 43), false, "QUENLO_UPDATE_PUBLIC_KEY"},
      {"-DQUENLO_UPDATE_PUBLIC_KEY=" + key + "AAAA", false, "QUENLO_UPDATE_PUBLIC_KEY"},
      // 44 characters but not base64 of 32 bytes (bits in the padding).
      {"-DQUENLO_UPDATE_PUBLIC_KEY=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURp=", false,
       "QUENLO_UPDATE_PUBLIC_KEY"},
      {"-DQUENLO_UPDATE_PUBLIC_KEY=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcH*Ro=", false,
       "QUENLO_UPDATE_PUBLIC_KEY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string output;
    const int status = runScript(c.arguments, output);
    EXPECT_EQ(status == 0, c.accepted) << output;
    // An empty message is found at position 0, so accepted cases pass here whatever the output.
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace quenlo::app
