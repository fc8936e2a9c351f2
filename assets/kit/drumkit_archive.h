// Drumkits shared as one file: Hydrogen's .h2drumkit, a tar archive
// (gzip-compressed as a rule) of the kit's folder. The archive is read into
// memory whole, nothing is unpacked to disk, so an entry's name can never
// reach outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace kit {

// The regular files of an archive by their names inside it (normalised:
// "Kit/808_Kick.flac"), with their bytes.
using ArchiveFiles = std::map<std::filesystem::path, std::string>;

// What an archive may hold: more than this, unpacked, is refused.
constexpr uint64_t kMaxArchiveBytes = 1ull << 30;
constexpr size_t kMaxArchiveEntries = 10000;

// True for the name of a drumkit archive (".h2drumkit", any case).
bool is_drumkit_archive(const std::filesystem::path &file);

// Every file of the archive `file`. Folders are taken as the paths of their
// files; an entry that is a link, a device or a FIFO, or whose name is
// absolute or climbs out through "..", is refused, as is an archive that
// libarchive cannot read or that unpacks to more than kMaxArchiveBytes or
// kMaxArchiveEntries. Throws assets::InputError "FILE: what is wrong".
ArchiveFiles read_drumkit_archive(const std::filesystem::path &file);

}  // namespace kit
