// VexoSelfRestarter: remembers how the process was started (program, arguments, working
// directory) and, when asked to through setRestartOnQuit(), starts the same program again when
// it is destroyed at the end of main(). One instance per process.
#ifndef KW_UPDATER_FILES_VEXOSELFRESTARTER_H
#define KW_UPDATER_FILES_VEXOSELFRESTARTER_H

#include <QtGlobal>

#include <memory>

class VexoSelfRestarter
{
    Q_DISABLE_COPY(VexoSelfRestarter)

public:
    VexoSelfRestarter(int argc, char **argv);
    ~VexoSelfRestarter();

    // Both act on the current instance; without one they do nothing and answer false.
    static bool restartOnQuit();
    static void setRestartOnQuit(bool restart);

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_UPDATER_FILES_VEXOSELFRESTARTER_H
