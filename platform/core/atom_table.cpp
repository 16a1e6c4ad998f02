/*
 * Two maps hold the same atoms, number to entry and text to number, behind one mutex in a table
 * built on first use. Adding and deleting change both in step, so a text can be found by either
 * key just as long as its count is above zero.
 */
#include "platform/core/atom_table.h"

#include <map>
#include <mutex>
#include <unordered_map>

namespace ov::platform {
namespace {

struct Entry {
    std::string text;
    std::uint32_t references = 0;
};

struct AtomTable {
    std::mutex mutex;
    std::map<Atom, Entry> by_atom;
    std::unordered_map<std::string, Atom> by_text;
    // Where the search for a free number starts. It moves past each number given out, so a deleted
    // atom's number stays unused until the search has wrapped round.
    Atom next = kFirstTextAtom;
};

AtomTable& Table() {
    static AtomTable table;
    return table;
}

} // namespace

Atom GlobalAddAtom(std::string_view text) {
    if (text.empty() || text.size() > kAtomTextMax) return 0;
    AtomTable& t = Table();
    std::lock_guard lock(t.mutex);
    if (auto found = t.by_text.find(std::string(text)); found != t.by_text.end()) {
        ++t.by_atom[found->second].references;
        return found->second;
    }
    // 0x10000 - 0xC000 = 16384 numbers. Returning when all are taken also guarantees that the
    // search below ends.
    constexpr std::size_t kCapacity = 0x10000 - kFirstTextAtom;
    if (t.by_atom.size() >= kCapacity) return 0;
    // The next free number, wrapping round within the text atoms.
    while (t.by_atom.count(t.next))
        t.next = t.next == 0xFFFF ? kFirstTextAtom : Atom(t.next + 1);
    const Atom atom = t.next;
    t.next = t.next == 0xFFFF ? kFirstTextAtom : Atom(t.next + 1);
    t.by_atom[atom] = Entry{std::string(text), 1};
    t.by_text[std::string(text)] = atom;
    return atom;
}

Atom GlobalDeleteAtom(Atom atom) {
    AtomTable& t = Table();
    std::lock_guard lock(t.mutex);
    auto found = t.by_atom.find(atom);
    if (found == t.by_atom.end()) return atom;
    if (--found->second.references == 0) {
        // The text map goes first: its key is read from the entry that the next line destroys.
        t.by_text.erase(found->second.text);
        t.by_atom.erase(found);
    }
    return 0;
}

std::string GlobalGetAtomName(Atom atom, std::size_t buffer_size) {
    AtomTable& t = Table();
    std::lock_guard lock(t.mutex);
    auto found = t.by_atom.find(atom);
    // With a size of 0, `buffer_size - 1` would wrap to the largest value and return the whole
    // text.
    if (found == t.by_atom.end() || buffer_size == 0) return {};
    return found->second.text.substr(0, buffer_size - 1);
}

} // namespace ov::platform
