/*
 * Checks two functions about locale names: one judges from the text alone whether a name's codeset
 * is UTF-8, the other reads the environment to find which name applies. The second test changes
 * process-wide variables, so a guard object sets them for each case and restores them before the
 * next.
 */
#include "message_output.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets the locale variables for one case and puts back what was there.
class LocaleVariables {
 public:
  LocaleVariables(const char* all, const char* ctype, const char* lang) {
    for (int i = 0; i < 3; ++i) {
      const char* old = std::getenv(NAMES[i]);
      had_[i] = old != nullptr;
      // Copied, since a later setenv may invalidate the pointer getenv gave; a null one must not
      // reach std::string.
      if (had_[i]) saved_[i] = old;
      const char* value = i == 0 ? all : i == 1 ? ctype : lang;
      // Null unsets the variable, while "" leaves it set but empty; the cases need both.
      if (value != nullptr)
        ::setenv(NAMES[i], value, 1);
      else
        ::unsetenv(NAMES[i]);
    }
  }
  ~LocaleVariables() {
    for (int i = 0; i < 3; ++i) {
      if (had_[i])
        ::setenv(NAMES[i], saved_[i].c_str(), 1);
      else
        ::unsetenv(NAMES[i]);
    }
  }
  // A copy would restore the variables a second time.
  LocaleVariables(const LocaleVariables&) = delete;
  LocaleVariables& operator=(const LocaleVariables&) = delete;

 private:
  static constexpr const char* NAMES[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  // Tells a variable that was unset from one that was empty.
  bool had_[3] = {};
  std::string saved_[3];
};

}  // namespace

TEST(LocaleName, TheCodesetAfterTheDotSaysUtf8) {
  // The whole codeset must match, in either case and with or without the hyphen: "@euro" may
  // follow it, but "UTF-8x" fails, as does "UTF-8" with no dot before it.
  const struct {
    const char* name;
    bool utf8;
  } cases[] = {
      {"sv_SE.UTF-8", true},     {"sv_SE.utf8", true},          {"sv_SE.Utf-8", true},
      {"sv_SE.UTF8", true},      {"de_DE.UTF-8@euro", true},    {"C.UTF-8", true},
      {"sv_SE.ISO-8859-1", false}, {"sv_SE", false},            {"", false},
      {"C", false},              {"sv_SE.UTF-16", false},       {"UTF-8", false},
      {"sv_SE.UTF-8x", false},   {"sv_SE.@UTF-8", false},       {"xx.utf-8.UTF-8", false},
  };
  for (const auto& c : cases) EXPECT_EQ(locale_name_says_utf8(c.name), c.utf8) << c.name;
}

TEST(LocaleName, TheVariableIsPickedAsTheCLibraryPicksIt) {
  const struct {
    const char* all;
    const char* ctype;
    const char* lang;
    std::string want;
  } cases[] = {
      {"a.UTF-8", "b", "c", "a.UTF-8"},
      {nullptr, "b", "c", "b"},
      {"", "b", "c", "b"},  // set but empty counts as not set
      {"", "", "c", "c"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    // Named so that it lives until the check is done; a temporary would restore the variables at
    // once.
    const LocaleVariables variables(c.all, c.ctype, c.lang);
    EXPECT_EQ(ctype_locale_name(), c.want);
  }
}
