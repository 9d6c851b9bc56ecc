// Texts in the technician's language: placeholders filled from a translation,
// and the catalogue the app hands its page, from the build's German translation
// and in English.
#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <optional>

#include "core/i18n.hpp"
#include "core/json.hpp"
#include "core/webdownloads.hpp"
#include "fakes/env.hpp"

using namespace lunvo;

TEST(Fill, PlaceholdersTakeTheirArgumentsAndNothingElse) {
  struct row {
    const char* format;
    std::initializer_list<std::string_view> args;
    const char* want;
  } rows[] = {
      {"%s is in your Downloads folder.", {"a.txt"}, "a.txt is in your Downloads folder."},
      {"%d files, %s", {"3", "x"}, "3 files, x"},
      {"%2$s, then %1$s", {"a", "b"}, "b, then a"},  // a translation that turns the order round
      {"100%% of %s", {"x"}, "100% of x"},
      {"%s and %s", {"a"}, "a and %s"},  // past the arguments: left as written
      {"%3$s %0$s", {"a"}, "%3$s %0$s"},
      {"%x 5% %", {"a"}, "%x 5% %"},
      {"%s", {"%s %d %1$s"}, "%s %d %1$s"},  // an argument is never read as a format
      {"", {"a"}, ""},
  };
  for (const row& r : rows) EXPECT_EQ(fill(r.format, r.args), r.want) << r.format;
}

namespace {

// The process's locale as the app sets it for a German technician: the locale
// C.UTF-8 (glibc ignores LANGUAGE under plain C) and LANGUAGE=de, with the text
// domain bound to the build's own .mo files.
struct German : ::testing::Test {
  std::optional<test::scopedEnv> language;
  void SetUp() override {
    language.emplace("LANGUAGE", "de");
    ASSERT_TRUE(std::setlocale(LC_ALL, "C.UTF-8"));
    bindtextdomain(textDomain, LUNVO_LOCALE_BUILD);
    bind_textdomain_codeset(textDomain, "UTF-8");
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    language.reset();
  }
};

}  // namespace

TEST_F(German, TheCoresNotificationsAreTranslatedWithTheirNames) {
  EXPECT_STREQ(tr("Download failed"), "Herunterladen fehlgeschlagen");
  note saved = savedNote("Bericht 100%.pdf");
  EXPECT_EQ(saved.title, "Heruntergeladen");
  EXPECT_EQ(saved.body, "Bericht 100%.pdf liegt in Ihrem Ordner \u201eDownloads\u201c.");
  EXPECT_EQ(failedNote("a.txt").body, "a.txt konnte nicht gespeichert werden.");
}

TEST_F(German, ThePageCatalogueHoldsTheTranslatedTextsAndEachCountsForm) {
  json c = json::parse(pageCatalogue());
  EXPECT_EQ(c["texts"]["Sessions"], "Sitzungen");
  EXPECT_EQ(c["texts"]["Close %s"], "%s schlie\u00dfen");
  EXPECT_FALSE(c["texts"].contains("Version %s"));  // the same in German: left to the page's own
  const json& files = c["plurals"]["%d file downloaded to Downloads"];
  ASSERT_EQ(files["of"].size(), 200u);
  auto form = [&](int n) { return files["forms"][files["of"][n].get<int>()].get<std::string>(); };
  EXPECT_EQ(form(1), "%d Datei nach \u201eDownloads\u201c heruntergeladen");
  for (int n : {0, 2, 5, 101, 199}) EXPECT_EQ(form(n), "%d Dateien nach \u201eDownloads\u201c heruntergeladen") << n;
  EXPECT_EQ(c["plurals"].size(), 4u);
}

TEST(English, ThePageCatalogueIsEmptyAndTheCoreKeepsItsTexts) {
  test::scopedEnv language("LANGUAGE", "de");  // ignored under the C locale, as for the app
  bindtextdomain(textDomain, LUNVO_LOCALE_BUILD);
  EXPECT_EQ(json::parse(pageCatalogue()), json::parse(R"({"texts": {}, "plurals": {}})"));
  note failed = failedNote("a.txt");
  EXPECT_EQ(failed.title, "Download failed");
  EXPECT_EQ(failed.body, "a.txt couldn't be saved.");
}
