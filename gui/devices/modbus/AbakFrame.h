#pragma once
// The frame of the Abak+ controller: its settings, the choice of the
// parameter-base version, and reading the base out of the controller while
// the dialog waits (the button stops the read; a read that ends by itself
// is reported).
#include "gui/devices/Frames.h"

#include <functional>
#include <memory>

namespace quarn {

class TAbakDevice;
class TChannel;

// What the frame needs of a base read running on its own thread.
class IAbakBaseReader {
public:
    virtual ~IAbakBaseReader() = default;
    virtual void Start(const TChannel& channel, const TAbakDevice& device, bool enableFTP) = 0;
    // Ends the read and waits for it.
    virtual void Stop() = 0;
    virtual bool Finished() const = 0;
    virtual bool Success() const = 0;
    virtual int Position() const = 0;
    virtual int MaxPosition() const = 0;
};
using TAbakReaderFactory = std::function<std::unique_ptr<IAbakBaseReader>()>;
// The reads of every Abak+ frame made from now on (tests); an empty
// factory restores the controller's loader.
void SetAbakReaderFactory(TAbakReaderFactory factory);

void BuildAbakFrame(TFormModel& form, TDevice& device, const TEditContext& context);
// The tag editor: the Abak+ tag name binds the tag to a parameter of the
// device's base at OK (a name the base lacks leaves it unbound).
void BuildAbakTagEditor(TFormModel& form, TTag& tag, const TEditContext& context);

} // namespace quarn
