// What a start asks of the limits the system sets on the process (`ulimit -n`, `ulimit -v`),
// before anything of the run is made. The soft limit of open files is raised towards the hard
// one, as many programs do at their start. A limit that stays below what a run needs ends the
// start at once, with one line that names it: met later, it would end the run half way, and
// the script engine, which reserves its address space when it is made, would end the process.
#ifndef KW_SETUPHOST_STARTLIMITS_H
#define KW_SETUPHOST_STARTLIMITS_H

#include <QString>

namespace Pakmor {

// Why no run can start under the limits of the process; empty when one can. scriptEngines:
// the run makes script engines (the wizard's, the components'), as the graphical run and the
// update check do.
QString startLimitProblem(bool scriptEngines);

} // namespace Pakmor

#endif // KW_SETUPHOST_STARTLIMITS_H
