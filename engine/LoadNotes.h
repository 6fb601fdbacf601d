#pragma once
// What a stored object read in place of a value it could not take (an
// address past the protocol's range, an unknown type, a unit number no
// window would accept). The configuration's reader collects the notes of
// each device while the device reads its element and logs each once, with
// the device's name; elsewhere (templates, clipboard) nobody collects.
#include <string>
#include <vector>

namespace quarn {

// Adds a note for the object being read on this thread, when a reader collects.
void NoteLoadFault(const std::string& text);

// Collects this thread's notes into Notes while it lives.
class TLoadNotesScope {
public:
    explicit TLoadNotesScope(std::vector<std::string>& notes);
    ~TLoadNotesScope();
    TLoadNotesScope(const TLoadNotesScope&) = delete;
    TLoadNotesScope& operator=(const TLoadNotesScope&) = delete;

private:
    std::vector<std::string>* FOuter;
};

} // namespace quarn
