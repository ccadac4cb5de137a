// MyApplicationConsole: where a platform without a console attached to graphical programs
// would attach one for the verbose output and the usage and version texts. Standard output is
// always there on this platform, so its streams are never opened and it has no effect.
#ifndef KW_SETUPHOST_MYAPPLICATIONCONSOLE_H
#define KW_SETUPHOST_MYAPPLICATIONCONSOLE_H

#include <fstream>

class MyApplicationConsole
{
public:
    MyApplicationConsole() = default;

private:
    std::ifstream m_in;
    std::ofstream m_out;
    std::ofstream m_err;
};

#endif // KW_SETUPHOST_MYAPPLICATIONCONSOLE_H
