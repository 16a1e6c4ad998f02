#pragma once
// The program's idea of "now" (local time). Tests replace it to cross midnight on purpose.
#include <QDateTime>
#include <functional>

namespace ov::app {

QDateTime CurrentDateTime();
// An empty function restores the system clock.
void SetClockForTesting(std::function<QDateTime()> clock);

} // namespace ov::app
