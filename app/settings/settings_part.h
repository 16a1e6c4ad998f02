#pragma once
// The settings dialog as a part of the main window: "Settings..." and the first start's "Do you
// want to set options now ?" open it; on OK the new settings are taken all at once and saved.
#include "app/prompts.h"
#include "app/services.h"
#include "app/settings/settings_dialog.h"

#include <QObject>

class QWidget;

namespace ov::app {

class TSettingsDialogPart : public QObject, public SettingsDialogService {
    Q_OBJECT
public:
    // `window`: the dialog's owner. The sources list what the system has: the printers from CUPS,
    // the ports, line devices and modems from udev; the window sets the dial-up entries.
    TSettingsDialogPart(Prompts& prompts, QWidget* window);

    // Shows the dialog modally; after OK copies it into the settings and saves them. A save that
    // fails is reported; the new values are in use all the same.
    void ShowSettings() override;

    OptionsSources Sources;

signals:
    // The dialog was confirmed and its values are in the settings (the window enables its
    // "Monitor Virtual Faxes" commands for them).
    void SettingsConfirmed();

private:
    Prompts& prompts_;
    QWidget* window_;
};

} // namespace ov::app
