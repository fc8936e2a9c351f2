// The whole machine's state as bytes, and the file that holds it.
//
// Every part of the machine that changes while it runs (the clock, the
// memories, each device model, the core) walks its state with one function,
// state(StateIo &), that both saves and restores it: a saving StateIo
// appends each value, a restoring one reads it back into the same place, so
// the two directions cannot drift apart. Events are kept as their due time
// and their place in the queue; their handlers are the owners' own and stay.
//
// The file: magic "KUVOSNAP", the format's version, a hash of the board
// image the state belongs to, the state's size, the state, a checksum of it.
// Loading refuses another image, another version or a damaged file.
#pragma once

#include "machine/clock.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace vboard {

class SnapshotError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StateIo {
public:
    // Saving: values are appended to an empty buffer; `reuse`'s room is
    // taken for it (what it held is dropped).
    StateIo() = default;
    explicit StateIo(std::vector<uint8_t> &&reuse) : out_(std::move(reuse)) { out_.clear(); }
    // Restoring from `bytes` (which must outlive it).
    explicit StateIo(std::span<const uint8_t> bytes) : restoring_(true), in_(bytes) {}

    bool restoring() const { return restoring_; }

    // A value whose every byte is its own is taken whole; a struct with
    // padding, or one that holds more than its bytes (strings, vectors), by
    // its fields, through state_fields(StateIo &, T &) beside it (so that
    // equal states are equal bytes).
    template <typename T>
    void operator()(T &value) {
        if constexpr (whole<T>) {
            raw(&value, sizeof value);
        } else {
            state_fields(*this, value);
        }
    }
    template <typename T>
    void operator()(std::deque<T> &values) {
        sequence(values);
    }
    template <typename T>
    void operator()(std::vector<T> &values) {
        sequence(values);
    }
    void operator()(std::string &text) { sequence(text); }
    template <typename K, typename V>
    void operator()(std::map<K, V> &values) {
        uint64_t n = values.size();
        (*this)(n);
        if (!restoring_) {
            for (auto &[key, value] : values) {
                K k = key;
                (*this)(k);
                (*this)(value);
            }
            return;
        }
        values.clear();
        for (uint64_t i = 0; i < n; ++i) {
            K key{};
            (*this)(key);
            (*this)(values[key]);
        }
    }
    template <typename T>
    void operator()(std::optional<T> &value) {
        bool has = value.has_value();
        (*this)(has);
        if (restoring_) {
            if (has)
                (*this)(value.emplace());
            else
                value.reset();
        } else if (has) {
            (*this)(*value);
        }
    }
    // The event's due time and place in the queue; restoring re-arms it.
    void operator()(Event &event);

    // A label that must be met again where it was written: a restore that has
    // lost its place fails at the next one, naming it.
    void mark(const char *part);

    void raw(void *data, size_t size);
    // Saving: the bytes so far. Restoring: throws unless all were read.
    const std::vector<uint8_t> &bytes() const { return out_; }
    std::vector<uint8_t> take_bytes() { return std::move(out_); }
    void finish() const;
    // Restoring: whether every byte has been read.
    bool at_end() const { return pos_ == in_.size(); }
    // Events saved or restored so far.
    size_t events() const { return events_; }
    // What is walked from here on is beyond the machine (a run's script and
    // inputs): its events are not the machine's own (Event::owned()).
    void beyond_the_machine() { machine_ = false; }

private:
    template <typename T>
    static constexpr bool whole = std::is_trivially_copyable_v<T> &&
                                  (std::has_unique_object_representations_v<T> || std::is_floating_point_v<T>);

    template <typename C>
    void sequence(C &values) {
        using T = typename C::value_type;
        uint64_t n = values.size();
        (*this)(n);
        if (restoring_) {
            if (n > in_.size() - pos_) throw SnapshotError("snapshot: the state ends early");
            values.clear();
            values.resize(n);
        }
        if constexpr (whole<T> && !std::is_same_v<C, std::deque<T>>) {
            raw(values.data(), n * sizeof(T));  // contiguous: in one go
        } else {
            for (auto &v : values) (*this)(v);
        }
    }

    bool restoring_ = false;
    std::vector<uint8_t> out_;
    std::span<const uint8_t> in_;
    size_t pos_ = 0;
    size_t events_ = 0;
    bool machine_ = true;
};

// 64-bit FNV-1a of `bytes`, continuing from `hash`.
uint64_t fnv1a(std::span<const uint8_t> bytes, uint64_t hash = 0xcbf29ce484222325ULL);

namespace snapshot_file {
inline constexpr char kMagic[8] = {'K', 'U', 'V', 'O', 'S', 'N', 'A', 'P'};
// Raised with every change to what a state() walk saves: a snapshot of an
// older board is refused by its version, not lost halfway through.
// 2: register files of every device, the script's place, the LCD's refresh.
inline constexpr uint32_t kVersion = 2;

// Writes the state of the machine of image `image_hash` to `path` (a
// temporary beside it, renamed when complete). Throws SnapshotError.
void write(const std::filesystem::path &path, uint64_t image_hash, std::span<const uint8_t> state);
// The state in `path`; throws SnapshotError saying what is wrong with the file.
std::vector<uint8_t> read(const std::filesystem::path &path, uint64_t image_hash);
}  // namespace snapshot_file

}  // namespace vboard
