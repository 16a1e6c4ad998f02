#include "app/shown_times.h"

#include "app_core/data_files.h"

#include <QDateTime>
#include <QLocale>

namespace ov::app {

QString ShownTime(const QTime& time) {
    // The locale's long time format has the seconds the logs keep, and a time zone they do not.
    const QLocale locale;
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString kept;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == '\'') quoted = !quoted;
        if (quoted || c != 't') kept += c;
    }
    return locale.toString(time, kept.simplified());
}

QString ShownDateTime(const QDateTime& when) {
    return QString::fromStdString(LogDate(when)) + " " + ShownTime(when.time());
}

} // namespace ov::app
