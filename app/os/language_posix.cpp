#include <cstdlib>

#include "app/language.h"

uint16_t SystemDefaultLanguageId() {
    // The POSIX order of precedence for message texts; an empty variable
    // counts as unset.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return LanguageIdFromLocale(value);
    }
    return kLangEnglishUs;
}
