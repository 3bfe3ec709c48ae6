// The language the texts are made in, chosen for one test case as a face
// chooses it at its start, and English again when the case ends, so that
// the cases after it see the default.
#pragma once

#include "app/language.h"

class LanguageScope {
public:
    explicit LanguageScope(bool chinese) { ChooseLanguage(chinese ? Language::Chinese : Language::English); }
    ~LanguageScope() { ChooseLanguage(Language::English); }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;
};
