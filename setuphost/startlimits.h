// What a start asks of the limits the system sets on the process (`ulimit -s`, `-n`, `-u`, `-f`,
// `-v`), before anything of the run is made. The soft limit of open files is raised towards the
// hard one, as many programs do at their start, and a write past the limit of file size fails
// with its reason from then on instead of ending the process. A limit that stays below what a
// run needs ends the start at once, with one line that names it: met later, it would end the
// run half way or the process with a signal (the stack, the descriptors of the threads' event
// loops, the script engine, which reserves its address space when it is made), or leave a pool
// of threads waiting for good for a thread the system refused.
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
