// Velotune: tunes the speed parameters of a programming configuration.
// With a configuration file (and a HEX file) as arguments it edits and saves
// that configuration; without arguments it works on a device and HEX file the
// user picks and saves nothing. It never opens the serial port.
#include <QApplication>
#include <QStringList>

#include "main_dialog.h"
#include "velotune_logic.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velotune"));
    velotune::Hooks hooks = velotune::Hooks::Interactive(nullptr);

    velotune::InstanceLock lock;
    if (!velotune::AcquireSingleInstance(lock, hooks)) return 1;

    const QStringList args = QApplication::arguments().mid(1);
    const bool commandLine = !args.isEmpty();
    velotune::MainDialog dialog(commandLine ? args.value(0) : QString(), commandLine ? args.value(1) : QString(),
                                commandLine, hooks);
    dialog.show();
    return app.exec() == 0 ? 0 : 1;
}
