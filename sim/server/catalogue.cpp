/*
 * Loads firmware builds and device lists from a directory tree, answers lookups on them and
 * produces the packages to send. Load empties everything, checks each build manifest it finds,
 * sorts the builds by id and then reads the optional lists manifest. Images are only measured at
 * that point; their content is read when a package is first asked for, then kept in a cache with
 * its own lock per build. Load itself takes no lock and frees the builds that lookups point to, so
 * it must not run alongside them.
 */
#include "sim/server/catalogue.h"

#include <algorithm>
#include <charconv>
#include <fstream>

#include "cloud/ct_wire.h"
#include "sim/server/host.h"
#include "sim/server/manifest.h"

namespace fs = std::filesystem;

namespace srv {

namespace {

constexpr const char* kBuildManifest = "build.manifest";
constexpr const char* kListsManifest = "catalogue.manifest";

// The whole text must be digits: `12a`, a sign, a blank or an empty text fails, and so does a
// value above `max`. *out is written only on success.
bool ParseUnsigned(std::string_view s, uint64_t max, uint64_t* out) {
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty() || v > max) return false;
    *out = v;
    return true;
}

bool ParseVersion(std::string_view s, uint8_t* major, uint8_t* minor, uint8_t* patch) {
    uint8_t* parts[3] = {major, minor, patch};
    for (int i = 0; i < 3; ++i) {
        const size_t dot = i < 2 ? s.find('.') : s.size();
        uint64_t v = 0;
        if (dot == std::string_view::npos || !ParseUnsigned(s.substr(0, dot), 255, &v)) return false;
        *parts[i] = static_cast<uint8_t>(v);
        s = i < 2 ? s.substr(dot + 1) : std::string_view();
    }
    return true;
}

// A file named by a manifest must stay inside the build's directory: the
// catalogue may come from someone else, and a name like "../../etc/x"
// would otherwise serve any file the service can read.
bool InsideDirectory(const std::string& name, const fs::path& dir, fs::path* out) {
    // Normalising first resolves inner steps, so `a/../b` becomes `b` and is accepted. Any `..`
    // that remains climbs out of the directory. This works on the text of the name alone and does
    // not look at the disk.
    const fs::path rel = fs::path(name).lexically_normal();
    if (name.empty() || rel.is_absolute() || rel.has_root_name() || rel.empty()) return false;
    for (const auto& part : rel)
        if (part == "..") return false;
    *out = dir / rel;
    return true;
}

// Splits "<word> <rest>" at the first run of spaces.
bool SplitWord(std::string_view s, std::string_view* word, std::string_view* rest) {
    // Without a blank the whole text is the word and the rest is empty; a leading blank gives an
    // empty word and so false. `s` is a view passed by value, so a caller may pass the same
    // variable as input and as `rest`.
    const size_t space = s.find_first_of(" \t");
    *word = s.substr(0, space);
    *rest = space == std::string_view::npos ? std::string_view() : s.substr(s.find_first_not_of(" \t", space));
    return !word->empty();
}

// Writes the message and returns false, so a check can end with `return fail(...)`. With an entry
// the text reads `path:12: what`, without one `path: what`. It keeps the caller's error pointer
// and must not outlive it.
class ErrorAt {
public:
    ErrorAt(std::string where, std::string* error) : where_(std::move(where)), error_(error) {}
    bool operator()(const ManifestEntry* e, const std::string& what) const {
        *error_ = where_ + (e ? ":" + std::to_string(e->line) : std::string()) + ": " + what;
        return false;
    }

private:
    std::string where_;
    std::string* error_;
};

bool TextField(const ManifestEntry* e, size_t maxUnits, std::u16string* out, const ErrorAt& fail) {
    if (!DecodeText(e->value, out)) return fail(e, "`" + e->key + "` is not valid UTF-8");
    // Counted after decoding, in UTF-16 units, so a character outside the basic plane uses two.
    if (out->size() > maxUnits) return fail(e, "`" + e->key + "` is longer than " + std::to_string(maxUnits) + " UTF-16 units");
    return true;
}

// Manifests are small; this bounds one that is not a manifest at all.
constexpr uint64_t kMaxManifestBytes = 1 << 20;

// Resolves the name and measures the file without reading it.
bool ImageFile(const ManifestEntry* e, const fs::path& root, const fs::path& dir, fs::path* path, uint32_t* size,
               const ErrorAt& fail) {
    if (!InsideDirectory(e->value, dir, path)) return fail(e, "`" + e->key + "` must name a file inside the build's directory");
    uint64_t bytes = 0;
    std::string why;
    if (!SizeBeneath(root, *path, &bytes, &why)) return fail(e, why);
    // Checked before the cast below, which would otherwise cut a size of 4 GiB or more down to a
    // small number.
    if (bytes > kMaxPackageBytes) return fail(e, path->string() + " is larger than a package may be");
    *size = static_cast<uint32_t>(bytes);
    return true;
}

bool ReadFile(const fs::path& root, const fs::path& path, uint32_t expected, Bytes* out, std::string* error) {
    if (!ReadBeneath(root, path, kMaxPackageBytes, out, error)) return false;
    // The package limits were checked with the size found at load, so a file whose length has
    // changed since is refused, not packed.
    if (out->size() != expected) {
        *error = path.string() + ": no longer has the size it had when the catalogue was loaded";
        return false;
    }
    return true;
}

// A manifest of the catalogue, read by the same rule as the images.
bool LoadManifest(const fs::path& root, const fs::path& path, Manifest* m, std::string* error) {
    Bytes text;
    if (!ReadBeneath(root, path, kMaxManifestBytes, &text, error)) return false;
    if (!m->Parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), error)) {
        *error = path.string() + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace

// A failed load leaves whatever was read up to then, so the catalogue should be used only after
// true.
bool Catalogue::Load(const fs::path& root, std::string* error) {
    builds_.clear();
    caches_.clear();
    details_.clear();
    records_.clear();
    strings_.clear();
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        *error = root.string() + ": not a directory";
        return false;
    }
    // An absolute root keeps later package reads independent of the working directory.
    root_ = fs::absolute(root, ec);
    std::vector<fs::path> manifests;
    // With the error code form, a directory that cannot be read ends the loop instead of throwing;
    // the test of `ec` below tells that apart from a finished walk.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() == kBuildManifest && it->is_regular_file()) manifests.push_back(it->path());
    if (ec) {
        *error = root.string() + ": " + ec.message();
        return false;
    }
    // Directory order is not specified. Sorting the paths makes the same one of two clashing
    // builds be reported on each run.
    std::sort(manifests.begin(), manifests.end());
    for (const auto& m : manifests)
        if (!LoadBuild(m, error)) return false;
    if (builds_.empty()) {
        *error = root.string() + ": no build (no " + kBuildManifest + " below it)";
        return false;
    }
    // From here on, lookups that return several builds give them in order of id. The builds are
    // held by pointer, so sorting does not move them.
    std::sort(builds_.begin(), builds_.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
    if (fs::exists(root / kListsManifest) && !LoadLists(root / kListsManifest, error)) return false;
    return true;
}

// Checks run from the manifest's keys to their values, the image files and finally the other
// builds. The build joins the catalogue only at the end, so a rejected one leaves no trace.
bool Catalogue::LoadBuild(const fs::path& manifestPath, std::string* error) {
    Manifest m;
    if (!LoadManifest(root_, manifestPath, &m, error)) return false;
    const ErrorAt fail(manifestPath.string(), error);
    static const std::vector<std::string_view> kSingle = {"id", "device-type", "hardware-version", "version", "debug",
                                                          "date", "firmware", "resource", "listed-firmware-size"};
    if (const auto dup = m.Duplicate(kSingle); !dup.empty()) return fail(nullptr, "`" + dup + "` is given twice");
    // The lines below use the result of Find() for these keys without a null test, so a key that
    // becomes required must be added here.
    for (const auto key : {"id", "device-type", "hardware-version", "version", "firmware"})
        if (!m.Find(key)) return fail(nullptr, std::string("`") + key + "` is missing");

    auto b = std::make_unique<Build>();
    b->where = manifestPath.string();
    uint64_t v = 0;
    // `v` is reused for each number; the limit passed with it is what makes the narrowing cast
    // after it lossless.
    if (!ParseUnsigned(m.Find("id")->value, UINT32_MAX, &v)) return fail(m.Find("id"), "`id` must be a number up to 4294967295");
    b->id = static_cast<uint32_t>(v);
    if (!ParseUnsigned(m.Find("device-type")->value, UINT16_MAX, &v)) return fail(m.Find("device-type"), "`device-type` must be a number up to 65535");
    b->deviceType = static_cast<uint16_t>(v);
    if (!ParseUnsigned(m.Find("hardware-version")->value, UINT16_MAX, &v))
        return fail(m.Find("hardware-version"), "`hardware-version` must be a number up to 65535");
    b->hardwareVersion = static_cast<uint16_t>(v);
    if (!ParseVersion(m.Find("version")->value, &b->major, &b->minor, &b->patch))
        return fail(m.Find("version"), "`version` must be major.minor.patch, each 0 to 255");
    if (const auto* d = m.Find("debug")) {
        if (d->value != "yes" && d->value != "no") return fail(d, "`debug` must be yes or no");
        b->debug = d->value == "yes";
    }
    if (const auto* d = m.Find("date"); d && !TextField(d, kMaxDateUnits, &b->date, fail)) return false;

    const fs::path dir = manifestPath.parent_path();
    if (!ImageFile(m.Find("firmware"), root_, dir, &b->firmwarePath, &b->firmwareSize, fail)) return false;
    // Only the firmware must have content; a resource may be empty or absent, both giving size 0.
    if (b->firmwareSize == 0) return fail(m.Find("firmware"), "the firmware image is empty");
    if (const auto* r = m.Find("resource"); r && !ImageFile(r, root_, dir, &b->resourcePath, &b->resourceSize, fail))
        return false;
    // Each image has passed the limit alone, but the two together may not: 40 MiB and 30 MiB fail
    // here. Eight bytes beyond the images count towards the package too.
    if (8ull + b->firmwareSize + b->resourceSize > kMaxPackageBytes) return fail(nullptr, "the package is larger than 64 MiB");
    // Kept as given and not compared with the real size of the image, so the two may differ.
    if (const auto* l = m.Find("listed-firmware-size")) {
        if (!ParseUnsigned(l->value, UINT32_MAX, &v)) return fail(l, "`listed-firmware-size` must be a number");
        b->listedFirmwareSize = static_cast<uint32_t>(v);
    }

    for (const auto* t : m.WithPrefix("text.")) {
        // Drops the five characters of `text.` and reads the rest as decimal: `text.1033` is
        // language 1033, while `text.0x409` is refused.
        if (!ParseUnsigned(std::string_view(t->key).substr(5), UINT16_MAX, &v)) return fail(t, "`text.<language identifier>` expected");
        const auto lang = static_cast<uint16_t>(v);
        // Compares numbers, not keys, so `text.9` and `text.09` clash. It must come before the
        // next line, where texts[lang] creates the entry.
        if (b->texts.count(lang)) return fail(t, "`" + t->key + "` is given twice");
        if (!TextField(t, kMaxTextUnits, &b->texts[lang], fail)) return false;
    }
    for (const auto& e : m.Entries()) {
        // Rejecting unknown keys turns a misspelt optional key into an error; otherwise it would
        // just be ignored. A new key has to be added to kSingle to be accepted.
        const bool known = std::find(kSingle.begin(), kSingle.end(), e.key) != kSingle.end() || e.key.starts_with("text.");
        if (!known) return fail(&e, "unknown key `" + e.key + "`");
    }
    for (const auto& other : builds_) {
        if (other->id == b->id) return fail(nullptr, "build id " + std::to_string(b->id) + " is also used by " + other->where);
        // FindVersion returns the first match, so a second build with the same five values could
        // never be reached through it. The debug flag does not tell builds apart here.
        if (other->deviceType == b->deviceType && other->hardwareVersion == b->hardwareVersion &&
            other->major == b->major && other->minor == b->minor && other->patch == b->patch)
            return fail(nullptr, "the same device, hardware and version as " + other->where +
                                     " (a package request names only the version)");
    }
    // Package looks the cache up with at(), which throws for an unknown id, so each build needs
    // its entry from the start.
    caches_[b->id] = std::make_unique<Cache>();
    builds_.push_back(std::move(b));
    return true;
}

// Each entry is `<kind>.<number>` with a value whose layout depends on the kind. Repeated keys are
// not refused here: several `detail.6` lines add one detail each, in file order.
bool Catalogue::LoadLists(const fs::path& path, std::string* error) {
    Manifest m;
    if (!LoadManifest(root_, path, &m, error)) return false;
    const ErrorAt fail(path.string(), error);
    for (const auto& e : m.Entries()) {
        const size_t dot = e.key.find('.');
        const std::string_view kind = std::string_view(e.key).substr(0, dot);
        uint64_t key = 0, code = 0;
        std::string_view word, rest;
        // A detail's number is a device type and so limited to 16 bits; record and string ids may
        // use 32.
        const bool keyOk = dot != std::string::npos && ParseUnsigned(std::string_view(e.key).substr(dot + 1),
                                                                     kind == "detail" ? UINT16_MAX : UINT32_MAX, &key);
        if (!keyOk) return fail(&e, "expected `detail.<device type>`, `record.<id>` or `string.<id>`");
        if (!SplitWord(e.value, &word, &rest)) return fail(&e, "the value is empty");
        // A copy of the entry without its first word, so that TextField measures only the text but
        // still reports the right key and line.
        ManifestEntry text{e.key, std::string(rest), e.line};
        if (kind == "detail") {
            std::string_view second;
            uint64_t secondCode = 0;
            DeviceDetail d;
            // For `5 12 Fan stopped`, `word` is 5, `second` becomes 12 and `rest` is cut down to
            // `Fan stopped`.
            if (!ParseUnsigned(word, UINT16_MAX, &code) || !SplitWord(rest, &second, &rest) ||
                !ParseUnsigned(second, UINT16_MAX, &secondCode))
                return fail(&e, "expected `<first code> <second code> <text>`");
            // Needed because `text` was made while `rest` still began with the second code.
            text.value = rest;
            d.deviceType = static_cast<uint16_t>(key);
            d.codeFirst = static_cast<uint16_t>(code);
            d.codeSecond = static_cast<uint16_t>(secondCode);
            if (!TextField(&text, kMaxTextUnits, &d.text, fail)) return false;
            details_.push_back(std::move(d));
        } else if (kind == "record") {
            DeviceRecord r;
            r.id = static_cast<uint32_t>(key);
            // The record's name is the first word of the value, so it cannot contain a blank; all
            // that follows is its text.
            const ManifestEntry name{e.key, std::string(word), e.line};
            if (!TextField(&name, kMaxRecordNameUnits, &r.name, fail) || !TextField(&text, kMaxRecordTextUnits, &r.text, fail))
                return false;
            records_.push_back(std::move(r));
        } else if (kind == "string") {
            StringEntry s;
            s.id = static_cast<uint32_t>(key);
            if (!ParseUnsigned(word, UINT16_MAX, &code)) return fail(&e, "expected `<code> <text>`");
            s.code = static_cast<uint16_t>(code);
            if (!TextField(&text, kMaxStringUnits, &s.text, fail)) return false;
            strings_.push_back(std::move(s));
        } else {
            return fail(&e, "unknown key `" + e.key + "`");
        }
    }
    return true;
}

// The pointers refer to the catalogue's own builds and end with the next Load.
std::vector<const Build*> Catalogue::BuildsFor(uint16_t deviceType, uint16_t hardwareVersion) const {
    std::vector<const Build*> found;
    for (const auto& b : builds_)
        if (b->deviceType == deviceType && b->hardwareVersion == hardwareVersion) found.push_back(b.get());
    return found;
}

std::vector<const Build*> Catalogue::All() const {
    std::vector<const Build*> all;
    for (const auto& b : builds_) all.push_back(b.get());
    return all;
}

const Build* Catalogue::FindById(uint32_t id) const {
    for (const auto& b : builds_)
        if (b->id == id) return b.get();
    return nullptr;
}

const Build* Catalogue::FindVersion(uint16_t deviceType, uint16_t hardwareVersion, uint8_t major, uint8_t minor,
                                    uint8_t patch) const {
    for (const auto* b : BuildsFor(deviceType, hardwareVersion))
        if (b->major == major && b->minor == minor && b->patch == patch) return b;
    return nullptr;
}

// Tries the exact language, then another with the same primary language, then English, and returns
// null when none is there. *served is set only when a text is found.
const std::u16string* Catalogue::Text(const Build& build, uint16_t languageId, uint16_t* served) const {
    // The low ten bits of a language identifier are its primary language.
    constexpr uint16_t kPrimaryMask = 0x3FF;
    // Reports the language actually found, which may not be the one asked for.
    auto pick = [&](auto it) {
        *served = it->first;
        return &it->second;
    };
    if (auto it = build.texts.find(languageId); it != build.texts.end()) return pick(it);
    // With only 1033 (0x0409) present, a request for 2057 (0x0809) matches here, as both have 9 in
    // the low ten bits; *served becomes 1033.
    for (auto it = build.texts.begin(); it != build.texts.end(); ++it)
        if ((it->first & kPrimaryMask) == (languageId & kPrimaryMask)) return pick(it);
    if (auto it = build.texts.find(kEnglish); it != build.texts.end()) return pick(it);
    return nullptr;
}

std::vector<DeviceDetail> Catalogue::DetailsFor(uint16_t deviceType) const {
    std::vector<DeviceDetail> found;
    for (const auto& d : details_)
        if (d.deviceType == deviceType) found.push_back(d);
    return found;
}

// The build must come from this catalogue. Its lock is held while the files are read, so
// simultaneous first requests read them once and requests for other builds are not held up. A
// failure caches nothing, and the next request tries again. The shared pointer keeps the bytes
// alive for a caller even after Load drops the cache.
SharedBytes Catalogue::Package(const Build& build, std::string* error) const {
    Cache& cache = *caches_.at(build.id);
    std::lock_guard hold(cache.lock);
    if (cache.plain) return cache.plain;
    Bytes firmware, resource;
    if (!ReadFile(root_, build.firmwarePath, build.firmwareSize, &firmware, error)) return nullptr;
    if (!build.resourcePath.empty() && !ReadFile(root_, build.resourcePath, build.resourceSize, &resource, error))
        return nullptr;
    cache.plain = std::make_shared<const Bytes>(ctwire::EncodePackage(firmware, resource));
    return cache.plain;
}

SharedBytes Catalogue::PackedPackage(const Build& build, std::string* error) const {
    // Called before the lock is taken, because Package takes the same lock and would otherwise
    // lock it twice from one thread.
    const SharedBytes plain = Package(build, error);
    if (!plain) return nullptr;
    Cache& cache = *caches_.at(build.id);
    std::lock_guard hold(cache.lock);
    // Another request may have packed it between the two locks. Compressing under the lock makes
    // later callers wait for the result and not repeat the work.
    if (cache.packed) return cache.packed;
    auto packed = ctwire::EncodePackedPackage(*plain);
    if (!packed) {
        *error = build.where + ": the package could not be compressed";
        return nullptr;
    }
    cache.packed = std::make_shared<const Bytes>(std::move(*packed));
    return cache.packed;
}

}  // namespace srv
