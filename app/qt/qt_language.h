// The toolkit's own texts (the standard buttons OK, Cancel, Yes, No of the
// message boxes and the settings dialog) in the language of the window.
#pragma once

// Installs the toolkit's Chinese translation when Chinese is chosen; true when
// it was installed (or none is needed), false when the translation files
// are missing (Debian package qt6-translations-l10n): the standard buttons
// then stay English.
bool InstallToolkitTranslation();
