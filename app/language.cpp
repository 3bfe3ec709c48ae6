#include "app/language.h"

#include <atomic>
#include <string>

namespace {

struct LocaleId {
    std::string_view name;
    uint16_t id;
};

// Windows identifiers of the common locales; a bare language maps to its
// principal country.
constexpr LocaleId kLocales[] = {
    {"zh_CN", 2052}, {"zh_HK", 3076}, {"zh_TW", 1028}, {"zh_SG", 4100}, {"zh_MO", 5124}, {"zh", 2052},
    {"en_US", 1033}, {"en_GB", 2057}, {"en_AU", 3081}, {"en_CA", 4105}, {"en_NZ", 5129}, {"en_IE", 6153},
    {"en_IN", 16393}, {"en", 1033},   {"de_DE", 1031}, {"de_AT", 3079}, {"de_CH", 2055}, {"de", 1031},
    {"fr_FR", 1036}, {"fr_BE", 2060}, {"fr_CA", 3084}, {"fr_CH", 4108}, {"fr", 1036},    {"ja_JP", 1041},
    {"ja", 1041},    {"ko_KR", 1042}, {"ko", 1042},    {"ru_RU", 1049}, {"ru", 1049},    {"es_ES", 3082},
    {"es_MX", 2058}, {"es", 3082},    {"it_IT", 1040}, {"it", 1040},    {"pt_BR", 1046}, {"pt_PT", 2070},
    {"pt", 2070},    {"nl_NL", 1043}, {"nl", 1043},    {"pl_PL", 1045}, {"pl", 1045},    {"sv_SE", 1053},
    {"sv", 1053},    {"tr_TR", 1055}, {"tr", 1055},    {"cs_CZ", 1029}, {"cs", 1029},    {"uk_UA", 1058},
    {"uk", 1058},    {"ar_SA", 1025}, {"ar", 1025},    {"he_IL", 1037}, {"he", 1037},    {"th_TH", 1054},
    {"th", 1054},    {"vi_VN", 1066}, {"vi", 1066},
};

std::atomic<Language> chosenLanguage{Language::English};

}  // namespace

void ChooseLanguage(Language language) { chosenLanguage.store(language, std::memory_order_relaxed); }

Language ChosenLanguage() { return chosenLanguage.load(std::memory_order_relaxed); }

uint16_t LanguageIdFromLocale(std::string_view locale) {
    // Cut the codeset and modifier: "zh_CN.UTF-8@pinyin" -> "zh_CN".
    const size_t cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos) locale = locale.substr(0, cut);
    std::string name(locale);
    // The hyphen spelling is accepted too: "de-AT" is looked up as "de_AT" and gives 3079.
    for (char& c : name)
        if (c == '-') c = '_';
    for (const LocaleId& entry : kLocales)
        if (entry.name == name) return entry.id;
    // A country the table lacks falls back to its language: "de_LU" is cut to "de" and gives 1031.
    // The comparison is case-sensitive, so "DE_de" ends at 1033.
    const size_t underscore = name.find('_');
    if (underscore != std::string::npos) {
        const std::string_view language = std::string_view(name).substr(0, underscore);
        for (const LocaleId& entry : kLocales)
            if (entry.name == language) return entry.id;
    }
    return kLangEnglishUs;
}
