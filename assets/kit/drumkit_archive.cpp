/*
 * Loads a drumkit archive through libarchive into a map from normalised entry path to file bytes.
 * read_drumkit_archive makes one forward pass: an entry's place in the count, its name, its type
 * and its declared size are checked in that order before its data is read. The first breach
 * throws, so a caller gets the whole map or nothing. The byte total runs across the archive rather
 * than starting again for each entry.
 */
#include "drumkit_archive.h"

#include "input_error.h"
#include "input_file.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace kit {

namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
    void operator()(archive *a) const { archive_read_free(a); }
};

// The lambda takes unsigned char because std::tolower is undefined for the negative values plain
// char can give.
std::string lowercase(std::string s) {
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

const char *kind_of(mode_t type) {
    switch (type) {
        case AE_IFLNK: return "a symbolic link";
        case AE_IFCHR:
        case AE_IFBLK: return "a device";
        case AE_IFIFO: return "a pipe (FIFO)";
        case AE_IFSOCK: return "a socket";
        default: return "not a file";
    }
}

}  // namespace

bool is_drumkit_archive(const fs::path &file) { return lowercase(file.extension().string()) == ".h2drumkit"; }

ArchiveFiles read_drumkit_archive(const fs::path &file) {
    // Throws, so control never passes a call of it and the checks below need no return.
    const auto fail = [&](const std::string &what) -> void { throw assets::InputError(file.string() + ": " + what); };
    assets::require_regular_file(file);
    const std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    archive_read_support_filter_all(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), file.c_str(), 1 << 16) != ARCHIVE_OK) {
        fail(std::string("cannot read it as an archive: ") + archive_error_string(a.get()));
    }
    ArchiveFiles files;
    uint64_t total = 0;
    size_t entries = 0;
    archive_entry *entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // A warning still leaves a usable header, so reading goes on; any other status ends the
        // load.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            fail(std::string("a broken archive: ") + archive_error_string(a.get()));
        }
        if (++entries > kMaxArchiveEntries) fail("more than " + std::to_string(kMaxArchiveEntries) + " entries");
        const char *raw = archive_entry_pathname(entry);
        const std::string name = raw != nullptr ? raw : "";
        // Normalising gathers a climb at the front: "Kit/../../x.wav" becomes "../x.wav", so
        // testing the first component is enough. The empty name is tested first because an empty
        // path has no component to dereference.
        const fs::path path = fs::path(name).lexically_normal();
        if (name.empty() || path.is_absolute() || *path.begin() == "..") {
            fail("entry '" + name + "' lies outside the kit's folder");
        }
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) continue;
        if (type != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
            fail("entry '" + name + "' is " + (type == AE_IFREG ? "a hard link" : std::string(kind_of(type))) +
                 ": a drumkit archive holds files and folders only");
        }
        // An entry without a declared size counts as 0 here and is limited by the read loop
        // instead. Negative sizes are caught before the cast, which would make them huge.
        const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        if (size < 0 || total + static_cast<uint64_t>(size) > kMaxArchiveBytes) {
            fail("unpacks to more than " + std::to_string(kMaxArchiveBytes >> 20) + " MiB");
        }
        std::string bytes;
        bytes.reserve(static_cast<size_t>(size));
        char block[1 << 16];
        for (;;) {
            const la_ssize_t got = archive_read_data(a.get(), block, sizeof block);
            if (got == 0) break;
            if (got < 0) fail("entry '" + name + "': " + archive_error_string(a.get()));
            total += static_cast<uint64_t>(got);
            if (total > kMaxArchiveBytes) fail("unpacks to more than " + std::to_string(kMaxArchiveBytes >> 20) + " MiB");
            bytes.append(block, static_cast<size_t>(got));
        }
        // Keys are normalised, so "Kit/a.wav" and "./Kit/a.wav" count as the same entry.
        if (!files.emplace(path, std::move(bytes)).second) fail("entry '" + name + "' is in it twice");
    }
    return files;
}

}  // namespace kit
