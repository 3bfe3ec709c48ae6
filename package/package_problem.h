// Why a package file was refused, or could not be written: a code the
// front ends turn into a sentence in the user's language, and a detail
// that names the member, the field or the system's own error text.
#pragma once

#include <string>

enum class PackageError {
    None,
    CannotRead,       // the OS refused to open or read the file (detail: its words)
    MissingFile,      // there is no file at the path (detail: the OS's words)
    FileTooLarge,     // larger than any package can be
    NotAnArchive,     // not a cabinet (nor a zip), or a damaged one (detail: the reader's words)
    ZipNotReadHere,   // a zip package file (version 1.2.16 and earlier) where only cabinets are read
    UnexpectedMember, // a member other than the three of the format (detail: its name)
    DuplicateMember,  // a member twice (detail: its name)
    NotAFile,         // a member that is a folder, a link or a device (detail: its name)
    EncryptedMember,  // a member that needs a password (detail: its name)
    MemberTooLarge,   // a member beyond its bound (detail: its name)
    MissingMember,    // manifest.json or firmware.bin absent (detail: its name)
    BadManifest,      // manifest.json is no JSON object (detail: where)
    NotAPackage,      // the manifest's "format" is not ours
    UnsupportedFormat,// a format version this build cannot read (detail: the version)
    BadField,         // a field missing, of the wrong type or out of range (detail: its name)
    LengthMismatch,   // an image's length differs from the manifest's (detail: member)
    HashMismatch,     // an image's SHA-256 differs from the manifest's (detail: member)
    CannotWrite,      // the OS refused to write the file (detail: its words)
};

struct PackageProblem {
    PackageError code = PackageError::None;
    std::string detail;

    bool Ok() const { return code == PackageError::None; }
};
