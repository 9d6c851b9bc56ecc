// The app's texts in the technician's language, as GNOME apps have them: the
// locale from the environment (LANG, LC_*, LANGUAGE), gettext's text domain
// "lunvo-remote" bound to the locale folder of the install (share/locale beside
// the program's bin/), or to the build's for a program run from the build tree.
// The page's texts reach the page as a catalogue built from the same domain.
#include <clocale>
#include <string>

#include "core/i18n.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

void startTranslations() {
  std::setlocale(LC_ALL, "");
  std::string folder = programFolder(), installed = folder + "/../share/locale";
  bool isInstall = !folder.empty() && g_file_test(installed.c_str(), G_FILE_TEST_IS_DIR);
  bindtextdomain(textDomain, isInstall ? installed.c_str() : LUNVO_LOCALE_BUILD);
  bind_textdomain_codeset(textDomain, "UTF-8");
  textdomain(textDomain);
}

// window.lunvoTexts, set in the app's own page (top frame, lunvo: only) before
// its script runs; the page falls back to its English texts without it.
void handPageTexts(WebKitWebView* view) {
  static const std::string script = "window.lunvoTexts = " + pageCatalogue() + ";";
  const char* onlyApp[] = {"lunvo://*/*", nullptr};
  WebKitUserScript* texts = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, onlyApp, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), texts);
  webkit_user_script_unref(texts);
}

}  // namespace lunvo::desktop
