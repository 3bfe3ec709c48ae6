// Writing a cabinet through libgcab, into memory: one folder compressed
// with MSZIP, each data block with its checksum, so that any reader (the
// Windows cabinet API, libarchive, cabextract) finds a damaged block.
#include <libgcab.h>

#include <memory>

#include "package/package_archive.h"

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct DateTimeUnref {
    void operator()(GDateTime* time) const { g_date_time_unref(time); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

PackageProblem Failed(GError* error) {
    const std::unique_ptr<GError, ErrorFree> owned(error);
    return {PackageError::CannotWrite, error && error->message ? error->message : "cannot write the cabinet"};
}

}  // namespace

PackageProblem WriteCabinetMembers(const std::vector<ArchiveMember>& members, int64_t mtime,
                                   std::vector<uint8_t>* file) {
    file->clear();
    GError* error = nullptr;
    const GObjectPtr<GCabCabinet> cabinet(gcab_cabinet_new());
    // The folder belongs to the cabinet once added; this reference is ours.
    const GObjectPtr<GCabFolder> folder(gcab_folder_new(GCAB_COMPRESSION_MSZIP));
    const std::unique_ptr<GDateTime, DateTimeUnref> date(g_date_time_new_from_unix_utc(mtime));
    for (const ArchiveMember& m : members) {
        // The bytes stay ours and outlive the write: no copy is made.
        const std::unique_ptr<GBytes, BytesUnref> bytes(g_bytes_new_static(m.data.data(), m.data.size()));
        const GObjectPtr<GCabFile> member(gcab_file_new_with_bytes(m.name.c_str(), bytes.get()));
        if (date) gcab_file_set_date_time(member.get(), date.get());
        gcab_file_set_attributes(member.get(), GCAB_FILE_ATTRIBUTE_ARCH);
        if (!gcab_folder_add_file(folder.get(), member.get(), FALSE, nullptr, &error)) return Failed(error);
    }
    if (!gcab_cabinet_add_folder(cabinet.get(), folder.get(), &error)) return Failed(error);
    const GObjectPtr<GOutputStream> out(g_memory_output_stream_new_resizable());
    if (!gcab_cabinet_write_simple(cabinet.get(), out.get(), nullptr, nullptr, nullptr, &error) ||
        !g_output_stream_close(out.get(), nullptr, &error))
        return Failed(error);
    auto* memory = G_MEMORY_OUTPUT_STREAM(out.get());
    const auto* data = static_cast<const uint8_t*>(g_memory_output_stream_get_data(memory));
    file->assign(data, data + g_memory_output_stream_get_data_size(memory));
    return {};
}
