/*
 * Moves state bytes through a StateIo and wraps them in a checked file. Saving appends to out_ and
 * restoring advances pos_ through in_, so both walks have to visit the same values in the same
 * order; mark() and finish() catch one that did not. In the file part, write() and read() go
 * through the same sequence of header, state and checksum, with integers in the host's byte order.
 */
#include "machine/snapshot.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace vboard {

void StateIo::raw(void *data, size_t size) {
    if (size == 0) return;  // an empty vector's data() may be null
    if (restoring_) {
        // pos_ never passes the end, so this subtraction cannot wrap, where pos_ + size could for
        // a huge size.
        if (size > in_.size() - pos_) throw SnapshotError("snapshot: the state ends early");
        std::memcpy(data, in_.data() + pos_, size);
        pos_ += size;
    } else {
        const auto *bytes = static_cast<const uint8_t *>(data);
        out_.insert(out_.end(), bytes, bytes + size);
    }
}

void StateIo::operator()(Event &event) {
    // When saving, these locals are what gets written; when restoring, the reads below overwrite
    // them.
    bool pending = event.pending();
    Picos when = event.when();
    uint64_t seq = event.seq_;
    if (machine_) event.owned_ = true;
    (*this)(pending);
    // An idle event is saved as its flag alone, so a stale due time cannot make equal states
    // differ in bytes. Only pending events add to events_.
    if (pending) {
        (*this)(when);
        (*this)(seq);
        ++events_;
    }
    if (restoring_) event.restore(pending, when, seq);
}

void StateIo::mark(const char *part) {
    // A copy, because the call operator takes a reference it can also write to.
    std::string name = part;
    if (!restoring_) {
        (*this)(name);
        return;
    }
    std::string found;
    (*this)(found);
    if (found != name) throw SnapshotError("snapshot: the state of " + name + " is not where it should be");
}

void StateIo::finish() const {
    if (restoring_ && pos_ != in_.size()) throw SnapshotError("snapshot: bytes left over after the machine's state");
}

uint64_t fnv1a(std::span<const uint8_t> bytes, uint64_t hash) {
    // Passing one piece's result in as the next piece's hash gives the same value as hashing both
    // joined.
    for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ULL;
    return hash;
}

namespace snapshot_file {
namespace {

// Copied as bytes because values do not fall on aligned offsets: after the 8-byte magic and 4-byte
// version, the image hash starts at 12.
template <typename T>
void put(std::vector<uint8_t> &out, T v) {
    const size_t at = out.size();
    out.resize(at + sizeof v);
    std::memcpy(out.data() + at, &v, sizeof v);
}

template <typename T>
T take(std::span<const uint8_t> bytes, size_t &pos, const std::string &where) {
    if (sizeof(T) > bytes.size() - pos) throw SnapshotError(where + ": not a whole snapshot (the file ends early)");
    T v;
    std::memcpy(&v, bytes.data() + pos, sizeof v);
    pos += sizeof v;
    return v;
}

}  // namespace

void write(const std::filesystem::path &path, uint64_t image_hash, std::span<const uint8_t> state) {
    std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
    put(out, kVersion);
    put(out, image_hash);
    put(out, static_cast<uint64_t>(state.size()));
    out.insert(out.end(), state.begin(), state.end());
    put(out, fnv1a(state));
    std::filesystem::path temp = path;
    // The target is touched only by the rename, so a write that fails partway leaves an earlier
    // snapshot as it was.
    temp += ".partial";
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(out.data()), static_cast<std::streamsize>(out.size()));
        // Closed before the test, since the last buffered bytes may fail only when flushed here.
        f.close();
        if (!f) {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            throw SnapshotError(path.string() + ": cannot write the snapshot");
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw SnapshotError(path.string() + ": cannot write the snapshot: " + ec.message());
    }
}

std::vector<uint8_t> read(const std::filesystem::path &path, uint64_t image_hash) {
    const std::string where = path.string();
    std::ifstream f(path, std::ios::binary);
    if (!f) throw SnapshotError(where + ": cannot open the snapshot");
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    size_t pos = 0;
    // The size is tested first, so that memcmp never reads past a short file.
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        throw SnapshotError(where + ": not a snapshot of the board (no KUVOSNAP at its start)");
    pos = sizeof kMagic;
    const auto version = take<uint32_t>(bytes, pos, where);
    // Checked before anything further is read, as what follows may be laid out differently in
    // another version.
    if (version != kVersion)
        throw SnapshotError(where + ": a snapshot of format version " + std::to_string(version) +
                            "; this board reads version " + std::to_string(kVersion));
    if (take<uint64_t>(bytes, pos, where) != image_hash)
        throw SnapshotError(where + ": a snapshot of another board image (take it again with this kuvo.elf)");
    const auto size = take<uint64_t>(bytes, pos, where);
    // The first test keeps the second's subtraction from wrapping. A state of 100 bytes must have
    // exactly 108 left here: itself and the 8-byte checksum.
    if (size > bytes.size() - pos || bytes.size() - pos - size != sizeof(uint64_t))
        throw SnapshotError(where + ": not a whole snapshot (its size does not match the file)");
    const std::span<const uint8_t> state(bytes.data() + pos, size);
    pos += size;
    // The checksum covers the state alone; the header fields have their own checks above.
    if (take<uint64_t>(bytes, pos, where) != fnv1a(state))
        throw SnapshotError(where + ": the snapshot is damaged (its checksum does not match)");
    // Copied out, since the span points into bytes, which ends with this call.
    return {state.begin(), state.end()};
}

}  // namespace snapshot_file
}  // namespace vboard
