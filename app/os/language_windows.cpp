/*
 * Windows supplies the identifier directly, so no locale name is parsed.
 */
#include <windows.h>

#include "app/language.h"

uint16_t SystemDefaultLanguageId() { return GetSystemDefaultLangID(); }
