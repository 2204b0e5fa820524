// Nero's NRG images are read by libcdio, whose reader (2.1.0) trusts the
// chunks at the image's end: a length that runs past them, a second table
// of tracks, more than 99 tracks or none, or an odd entry count makes it
// stop the process (an assertion), read or write outside its buffers, or
// free memory twice (a CD-Text chunk it cannot decode). The image's chunks
// are checked here first, as that reader walks them (its CD-Text by
// libcdio's own decoder), and an image that would take it down is refused
// with a text.
#pragma once

#include <QByteArray>
#include <QString>

namespace mci::detail {

// True when libcdio may be given the NRG image at `path`; otherwise `why`
// says what is wrong with it.
bool CheckNrgImage(const QByteArray &path, QString *why);

} // namespace mci::detail
