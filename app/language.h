// The language of the user interface.
#pragma once

#include <cstdint>
#include <string_view>

constexpr uint16_t kLangEnglishUs = 1033;

// Windows language identifier of a POSIX locale name ("zh_CN.UTF-8",
// "de_DE@euro", "en"); 1033 for one not in the table.
uint16_t LanguageIdFromLocale(std::string_view locale);
// The system default language identifier (on POSIX from LC_ALL, then
// LC_MESSAGES, then LANG).
uint16_t SystemDefaultLanguageId();
// Chinese texts only for simplified Chinese (2052) and Hong Kong (3076).
inline bool IsChineseLanguage(uint16_t langId) { return langId == 2052 || langId == 3076; }

enum class Language { English, Chinese };

inline Language LanguageOf(uint16_t langId) { return IsChineseLanguage(langId) ? Language::Chinese : Language::English; }

// The language of every text the user sees. Each face chooses it once at
// its start, from the system default language, before it makes any text;
// the catalogues read it, so no call passes a language along. English until
// chosen. Thread-safe: the workers' reports read it.
void ChooseLanguage(Language language);
Language ChosenLanguage();
inline bool ChineseChosen() { return ChosenLanguage() == Language::Chinese; }

// One text in both languages, side by side, as every catalogue keeps it; no
// Chinese (nullptr) where a text is English in both.
struct TextPair {
    const char* english;
    const char* chinese;
};

inline const char* Pick(const TextPair& text, Language language) {
    return language == Language::Chinese && text.chinese ? text.chinese : text.english;
}
inline const char* Pick(const TextPair& text) { return Pick(text, ChosenLanguage()); }
