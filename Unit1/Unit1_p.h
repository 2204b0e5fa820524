// Shared by the window's handler files only.
#pragma once

#include "platform/vcl/Vcl.h"

#include <QString>

namespace form1 {

// Lets the queued events run (repaints, the timer's tick) in the middle of a
// handler, where the window's behaviour needs them on purpose.
inline void pump()
{
    vcl::Application()->ProcessMessages();
}

// One of the window's Latin-1 texts (Unit1/Texts.h) as a QString.
inline QString L(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace form1
