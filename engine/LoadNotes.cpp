#include "engine/LoadNotes.h"

namespace quarn {

namespace {

// Loading runs on one worker thread at a time; each thread has its own sink.
thread_local std::vector<std::string>* tNotes = nullptr;

} // namespace

void NoteLoadFault(const std::string& text)
{
    if (tNotes)
        tNotes->push_back(text);
}

TLoadNotesScope::TLoadNotesScope(std::vector<std::string>& notes) : FOuter(tNotes) { tNotes = &notes; }

TLoadNotesScope::~TLoadNotesScope() { tNotes = FOuter; }

} // namespace quarn
