#pragma once
// Times of day as the windows show them (the history lists, the send queue, the listings): one
// format, the locale's, with seconds. Files and peers keep their fixed texts (data_files.h: the
// logs' "hh:mm:ss AM/PM", the queue file, the fax header); dates are shown as the program writes
// them, "mm/dd/yyyy".
#include <QString>

class QDateTime;
class QTime;

namespace ov::app {

// A time of day in the locale's format, with seconds and without a time zone.
QString ShownTime(const QTime& time);
// A moment as a window shows it: its date, a blank and ShownTime.
QString ShownDateTime(const QDateTime& when);

} // namespace ov::app
