#pragma once
// The addresses behind the About box's links, read from settings.xml like
// the other settings and edited in the file only. Empty: the text is shown
// without a link.
#include "foundation/AppSettings.h"

namespace quarn {

struct TAboutLinks {
    TTextSetting supportemail;
    TTextSetting supportsite;
    TTextSetting mqttlibrarysite;
};

inline TAboutLinks& AboutLinks()
{
    static TAboutLinks links;
    return links;
}

} // namespace quarn
